#include "platform/files.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace Files {

namespace {

const wchar_t *native(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

// The attributes of the name itself: a symbolic link or junction is a reparse point.
bool attributesOf(const QString &path, WIN32_FILE_ATTRIBUTE_DATA &data)
{
    const QString nativePath = QDir::toNativeSeparators(path);
    return !path.isEmpty() &&
           GetFileAttributesExW(native(nativePath), GetFileExInfoStandard, &data);
}

constexpr DWORD kNotRegular =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

bool isRegular(const WIN32_FILE_ATTRIBUTE_DATA &data)
{
    return (data.dwFileAttributes & kNotRegular) == 0;
}

// A file on a disk, opened as itself (not a folder, a link or a device); with `oneName`
// also one that has no other name.
bool isRegularHandle(HANDLE handle, bool oneName)
{
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(handle, &information) &&
           (information.dwFileAttributes & kNotRegular) == 0 &&
           (!oneName || information.nNumberOfLinks == 1);
}

bool isMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Folders nested deeper than this in a working folder are not the program's: left standing.
constexpr int kRemoveDepth = 32;

bool removeNative(const QString &nativePath, int depth)
{
    const DWORD attributes = GetFileAttributesW(native(nativePath));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return isMissing(GetLastError());
    // A read-only entry cannot be removed as it is.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(native(nativePath), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return DeleteFileW(native(nativePath)) != 0 || isMissing(GetLastError());
    // A link to a folder or a junction is removed itself, never what it leads to.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        if (depth > kRemoveDepth)
            return false;
        WIN32_FIND_DATAW found;
        const QString pattern = nativePath + QStringLiteral("\\*");
        HANDLE search = FindFirstFileW(native(pattern), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const QString name = QString::fromWCharArray(found.cFileName);
                if (name != QLatin1String(".") && name != QLatin1String(".."))
                    removeNative(nativePath + u'\\' + name, depth + 1);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    return RemoveDirectoryW(native(nativePath)) != 0 || isMissing(GetLastError());
}

} // namespace

std::optional<QString> ensureWorkFolder(const QString &workFolder)
{
    const QString nativePath = QDir::toNativeSeparators(workFolder);
    if (!CreateDirectoryW(native(nativePath), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        const DWORD error = GetLastError();
        const QString why =
            QStringLiteral("无法建立工作文件夹 %1：%2").arg(nativePath, lastErrorText());
        SetLastError(error);
        return why;
    }
    const DWORD attributes = GetFileAttributesW(native(nativePath));
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        SetLastError(ERROR_DIRECTORY);
        return QStringLiteral("无法建立工作文件夹 "
                              "%1：那里已有一个同名的文件或链接，本程序不会动它，请把它移走或改名")
            .arg(nativePath);
    }
    // Hidden, as the folders whose names begin with a dot are elsewhere.
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) == 0)
        SetFileAttributesW(native(nativePath), attributes | FILE_ATTRIBUTE_HIDDEN);
    return std::nullopt;
}

bool isFolderNotLink(const QString &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return attributesOf(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool removeEntry(const QString &path)
{
    return !path.isEmpty() && removeNative(QDir::toNativeSeparators(path), 0);
}

Opening openRegular(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    const bool writing = (mode & QIODevice::WriteOnly) != 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!attributesOf(path, data))
        return isMissing(GetLastError()) ? Opening::Missing : Opening::Failed;
    if (!isRegular(data))
        return Opening::NotRegular;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link put there in the meantime itself, which is
    // then refused below.
    const QString nativePath = QDir::toNativeSeparators(path);
    const DWORD access =
        ((mode & QIODevice::ReadOnly) != 0 ? GENERIC_READ : 0) | (writing ? GENERIC_WRITE : 0);
    HANDLE handle = CreateFileW(
        native(nativePath), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return isMissing(GetLastError()) ? Opening::Missing : Opening::Failed;
    // Writing through a second name would change another file too.
    if (!isRegularHandle(handle, writing)) {
        CloseHandle(handle);
        return Opening::NotRegular;
    }
    const int flags = (mode & QIODevice::ReadWrite) == QIODevice::ReadWrite ? _O_RDWR
                      : writing                                             ? _O_WRONLY
                                                                            : _O_RDONLY;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return Opening::Failed;
    }
    file.setFileName(path);
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return Opening::Failed;
    }
    return Opening::Opened;
}

std::optional<qint64> fileLength(const QString &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!attributesOf(path, data) || !isRegular(data))
        return std::nullopt;
    return (qint64(data.nFileSizeHigh) << 32) | qint64(data.nFileSizeLow);
}

bool isRegularNotLink(const QString &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return attributesOf(path, data) && isRegular(data);
}

bool isLink(const QString &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return attributesOf(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool createNew(QFile &file, const QString &path)
{
    // CREATE_NEW fails on any existing name, a link included, and never creates through one.
    const QString nativePath = QDir::toNativeSeparators(path);
    HANDLE handle = CreateFileW(native(nativePath), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(native(nativePath));
        return false;
    }
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        DeleteFileW(native(nativePath));
        return false;
    }
    return true;
}

AppendOpen openForAppend(QFile &file, const QString &path)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused below.
    const QString nativePath = QDir::toNativeSeparators(path);
    HANDLE handle =
        CreateFileW(native(nativePath), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened for appending at all: say what it is.
        WIN32_FILE_ATTRIBUTE_DATA data;
        return attributesOf(path, data) && !isRegular(data) ? AppendOpen::NotRegular
                                                            : AppendOpen::Failed;
    }
    if (!isRegularHandle(handle, true)) {
        CloseHandle(handle);
        return AppendOpen::NotRegular;
    }
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return AppendOpen::Failed;
    }
    if (!file.open(fd, QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return AppendOpen::Failed;
    }
    return AppendOpen::Opened;
}

bool replaceFile(const QString &from, const QString &to)
{
    // MoveFileEx replaces the name `to`, a link there included, not what it leads to.
    // A virus scanner opens a new program file the moment it is written, and holds it (or
    // the one it replaces) for a moment: the move is refused with "access denied" or a
    // sharing violation meanwhile, so those two are tried again for a few seconds.
    const QString fromPath = QDir::toNativeSeparators(from);
    const QString toPath = QDir::toNativeSeparators(to);
    DWORD waitedMs = 0;
    DWORD pauseMs = 10;
    for (;;) {
        if (MoveFileExW(native(fromPath), native(toPath),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        const DWORD error = GetLastError();
        // A folder or a read-only file in the way is refused as "access denied" too, and
        // stays: no use waiting.
        const DWORD target = GetFileAttributesW(native(toPath));
        const bool staysInTheWay =
            target != INVALID_FILE_ATTRIBUTES &&
            (target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || staysInTheWay ||
            waitedMs >= DWORD(kReplaceRetryMs)) {
            SetLastError(error);
            return false;
        }
        Sleep(pauseMs);
        waitedMs += pauseMs;
        pauseMs = qMin<DWORD>(pauseMs * 2, 250);
    }
}

bool makeLink(const QString &target, const QString &path)
{
    // Unprivileged links need Windows 10's developer mode; elsewhere an administrator.
    const QString nativeTarget = QDir::toNativeSeparators(target);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    const DWORD attributes = GetFileAttributesW(native(nativeTarget));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    const QString nativePath = QDir::toNativeSeparators(path);
    // Before Windows 10 1703 the unprivileged flag is refused as unknown.
    const bool made = CreateSymbolicLinkW(native(nativePath), native(nativeTarget), flags) ||
                      (GetLastError() == ERROR_INVALID_PARAMETER &&
                       CreateSymbolicLinkW(native(nativePath), native(nativeTarget),
                                           flags & ~SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
    // Some systems (Wine) answer success and make nothing.
    if (made && !isLink(path)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    return made;
}

bool renameNew(const QString &from, const QString &to)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing `to` makes it fail.
    return MoveFileExW(native(QDir::toNativeSeparators(from)), native(QDir::toNativeSeparators(to)),
                       MOVEFILE_WRITE_THROUGH) != 0;
}

bool syncToDisk(QFile &file)
{
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool lastErrorIsDiskFull()
{
    // The C runtime's write sets errno; a Win32 call sets only the last error.
    const DWORD error = GetLastError();
    return errno == ENOSPC || error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

QString lastErrorText()
{
    const DWORD code = GetLastError();
    if (code == ERROR_SUCCESS)
        return {};
    wchar_t *buffer = nullptr;
    // Language 0: the user's language where the system has the message in it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const QString text =
        length > 0 ? QString::fromWCharArray(buffer, int(length)).trimmed() : QString();
    LocalFree(buffer);
    return text;
}

bool processIsRunning(qint64 pid)
{
    if (pid <= 0 || pid > qint64(MAXDWORD))
        return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

} // namespace Files
