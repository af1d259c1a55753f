#include "platform/files.h"

#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {

namespace {

bool linkStatus(const QString &path, struct stat &status)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Folders nested deeper than this in a working folder are not the program's: left standing.
constexpr int kRemoveDepth = 32;

// Removes `name` in the folder open as `parent`, whatever it is; a folder through a
// descriptor of its own, so that no link on the way is ever followed.
bool removeAt(int parent, const char *name, int depth)
{
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return true;
    if ((errno != EISDIR && errno != EPERM) || depth > kRemoveDepth)
        return false;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool emptied = true;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            emptied = removeAt(::dirfd(dir), entry->d_name, depth + 1) && emptied;
    }
    ::closedir(dir);
    return emptied && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

int openNoWait(const QByteArray &name, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A regular file, opened as `fd`; with `oneName` also one that has no other name.
bool isRegularDescriptor(int fd, bool oneName)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
           (!oneName || status.st_nlink == 1);
}

} // namespace

std::optional<QString> ensureWorkFolder(const QString &workFolder)
{
    const QByteArray name = QFile::encodeName(workFolder);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0) {
        if (errno != ENOENT || (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST)) {
            const int code = errno;
            const QString why = QStringLiteral("无法建立工作文件夹 %1：%2")
                                    .arg(QDir::toNativeSeparators(workFolder), lastErrorText());
            errno = code;
            return why;
        }
        if (::lstat(name.constData(), &status) != 0)
            status.st_mode = 0;
    }
    if (S_ISDIR(status.st_mode))
        return std::nullopt;
    errno = ENOTDIR;
    return QStringLiteral("无法建立工作文件夹 "
                          "%1：那里已有一个同名的文件或链接，本程序不会动它，请把它移走或改名")
        .arg(QDir::toNativeSeparators(workFolder));
}

bool isFolderNotLink(const QString &path)
{
    struct stat status;
    return linkStatus(path, status) && S_ISDIR(status.st_mode);
}

bool removeEntry(const QString &path)
{
    return !path.isEmpty() && removeAt(AT_FDCWD, QFile::encodeName(path).constData(), 0);
}

Opening openRegular(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    const bool writing = (mode & QIODevice::WriteOnly) != 0;
    struct stat status;
    // A device is not even opened: opening one may do something.
    if (!linkStatus(path, status))
        return errno == ENOENT || errno == ENOTDIR ? Opening::Missing : Opening::Failed;
    if (!S_ISREG(status.st_mode))
        return Opening::NotRegular;
    // O_NONBLOCK: a pipe put there in the meantime answers at once instead of waiting.
    const int access = (mode & QIODevice::ReadWrite) == QIODevice::ReadWrite ? O_RDWR
                       : writing                                             ? O_WRONLY
                                                                             : O_RDONLY;
    const int fd = openNoWait(QFile::encodeName(path), access);
    if (fd < 0) {
        if (errno == ENOENT)
            return Opening::Missing;
        return errno == ELOOP || errno == ENXIO || errno == EISDIR ? Opening::NotRegular
                                                                   : Opening::Failed;
    }
    // Writing through a second name would change another file too.
    if (!isRegularDescriptor(fd, writing)) {
        ::close(fd);
        return Opening::NotRegular;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.setFileName(path);
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Opening::Failed;
    }
    return Opening::Opened;
}

std::optional<qint64> fileLength(const QString &path)
{
    struct stat status;
    if (!linkStatus(path, status) || !S_ISREG(status.st_mode))
        return std::nullopt;
    return qint64(status.st_size);
}

bool isRegularNotLink(const QString &path)
{
    struct stat status;
    return linkStatus(path, status) && S_ISREG(status.st_mode);
}

bool isLink(const QString &path)
{
    struct stat status;
    return linkStatus(path, status) && S_ISLNK(status.st_mode);
}

bool createNew(QFile &file, const QString &path)
{
    // O_EXCL refuses any existing name, a dangling link included; O_NOFOLLOW says so twice.
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

AppendOpen openForAppend(QFile &file, const QString &path)
{
    // A pipe without a reader refuses at once instead of waiting for one.
    const int fd = openNoWait(QFile::encodeName(path), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) {
        return errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == EWOULDBLOCK
                   ? AppendOpen::NotRegular
                   : AppendOpen::Failed;
    }
    if (!isRegularDescriptor(fd, true)) {
        ::close(fd);
        return AppendOpen::NotRegular;
    }
    if (!file.open(fd, QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return AppendOpen::Failed;
    }
    return AppendOpen::Opened;
}

bool replaceFile(const QString &from, const QString &to)
{
    // rename() replaces the name `to`, a link there included, never what a link leads to.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool makeLink(const QString &target, const QString &path)
{
    const QByteArray to = QFile::encodeName(target);
    return ::symlink(to.constData(), QFile::encodeName(path).constData()) == 0;
}

bool renameNew(const QString &from, const QString &to)
{
    // The caller holds the program folder's lock: nothing else makes `to` in between.
    struct stat status;
    if (linkStatus(to, status)) {
        // The reason a caller reports, as on Windows.
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT)
        return false;
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool syncToDisk(QFile &file)
{
    return ::fsync(file.handle()) == 0;
}

bool lastErrorIsDiskFull()
{
    return errno == ENOSPC || errno == EDQUOT;
}

QString lastErrorText()
{
    const int code = errno;
    if (code == 0)
        return {};
    // The user's locale, whatever the program's own: the words a person reads elsewhere.
    const locale_t user = newlocale(LC_MESSAGES_MASK, "", locale_t(0));
    const QString text = QString::fromLocal8Bit(user ? strerror_l(code, user) : strerror(code));
    if (user)
        freelocale(user);
    return text;
}

bool processIsRunning(qint64 pid)
{
    if (pid <= 0 || pid != qint64(pid_t(pid)))
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace Files
