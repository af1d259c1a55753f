#include "platform/instancelock.h"

#include <QDir>

#include <windows.h>

InstanceLock::InstanceLock(const QString &folder) : m_path(folder + u'/' + fileName()) {}

InstanceLock::~InstanceLock()
{
    // Closing the handle ends the exclusive open; the file stays for the next instance.
    if (isHeld())
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

bool InstanceLock::acquire()
{
    if (isHeld())
        return true;
    // No sharing: while this handle is open no other process can open the file. The
    // system closes it when the process ends, however it ends. FILE_FLAG_OPEN_REPARSE_POINT
    // opens a planted link itself, which is then refused below, rather than its target.
    const QString nativePath = QDir::toNativeSeparators(m_path);
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(nativePath.utf16()),
                                GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        m_failure = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                        ? Failure::HeldByAnother
                        : Failure::CannotOpen;
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(handle);
        m_failure = Failure::CannotOpen;
        return false;
    }
    m_handle = reinterpret_cast<qintptr>(handle);
    m_failure.reset();
    return true;
}
