#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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

} // namespace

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
    // O_NONBLOCK: a pipe without a reader refuses at once instead of waiting for one.
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == EWOULDBLOCK
                   ? AppendOpen::NotRegular
                   : AppendOpen::Failed;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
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
    if (linkStatus(to, status) || errno != ENOENT)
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
