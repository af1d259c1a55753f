/*
 * Gives the Windows side of SecretIo: key files created with an explicit security descriptor whose
 * access list grants only the current user, and hidden line input by clearing console echo around
 * one ReadConsoleW call. lastError turns the thread's last Win32 error into text and is called on
 * each failure path, so it has to run before later calls can change that error. currentUser
 * supplies the token user record from which writeOwnerOnly takes the security id.
 */
#include "secretio.h"

#include <QDir>

#include <windows.h>

#include <cstdio>
#include <iterator>
#include <vector>

namespace SecretIo {

namespace {

// Lets FormatMessageW allocate the text; when the system has no message for the code, text stays
// null and an empty string comes back.
QString lastError()
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, GetLastError(), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QString();
    LocalFree(text);
    return message;
}

// The current user's security id, in a buffer that holds it.
std::vector<BYTE> currentUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // This first call has no buffer and only reports the needed size; the second call fills a
    // buffer of that size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    // An empty vector on any failure is the signal writeOwnerOnly checks for.
    return ok ? buffer : std::vector<BYTE>();
}

} // namespace

bool writeOwnerOnly(const QString &path, const QByteArray &content, QString *error)
{
    // An access list with one entry, the current user, protected from what the folder
    // would pass on: no other account, not even the administrators' group, may read it.
    const std::vector<BYTE> user = currentUser();
    if (user.empty()) {
        *error = lastError();
        return false;
    }
    PSID sid = reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid;
    // Sized for the ACL header plus exactly one access-allowed entry holding this security id.
    const DWORD aclSize = DWORD(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    std::vector<BYTE> aclBuffer(aclSize);
    PACL acl = reinterpret_cast<PACL>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        *error = lastError();
        return false;
    }
    // The descriptor and the ACL buffer live in this stack frame and must stay alive until
    // CreateFileW has used them.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // Share mode 0 in the call below keeps other handles off the file while it is written.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // CREATE_NEW: never over a file that is already there.
    HANDLE file = CreateFileW(native.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = lastError();
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, content.constData(), DWORD(content.size()), &written, nullptr) &&
        written == DWORD(content.size()) && FlushFileBuffers(file);
    // The error text is taken before CloseHandle and DeleteFileW, which could replace the last
    // error.
    if (!ok)
        *error = lastError();
    CloseHandle(file);
    if (!ok)
        DeleteFileW(native.c_str());
    return ok;
}

bool inputIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<QByteArray> readHiddenLine(const char *prompt)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    // Input that is not a console yields no value here, unlike the POSIX side, which still reads
    // it.
    if (!GetConsoleMode(input, &saved))
        return std::nullopt;
    SetConsoleMode(input, saved & ~DWORD(ENABLE_ECHO_INPUT));
    wchar_t buffer[1024];
    DWORD read = 0;
    // Reads at most 1023 UTF-16 units; read counts what arrived, including the line end typed with
    // Enter.
    const bool ok = ReadConsoleW(input, buffer, DWORD(std::size(buffer) - 1), &read, nullptr) != 0;
    SetConsoleMode(input, saved);
    // Echo was off, so Enter left no visible newline; this writes one.
    std::fputs("\n", stderr);
    if (!ok)
        return std::nullopt;
    QString line = QString::fromWCharArray(buffer, int(read));
    // Wipes the wide copy of the secret from the stack; SecureZeroMemory is not removed by the
    // optimizer the way a plain fill may be.
    SecureZeroMemory(buffer, sizeof buffer);
    while (line.endsWith(u'\n') || line.endsWith(u'\r'))
        line.chop(1);
    // Converted to UTF-8 so the caller gets bytes, as on the POSIX side.
    return line.toUtf8();
}

} // namespace SecretIo
