/*
 * Gives the POSIX side of SecretIo: key files created owner-only through open flags and mode bits,
 * and hidden line input by switching off terminal echo around one fgets call. The two functions
 * share no state, and readHiddenLine puts back the saved terminal settings before either of its
 * returns.
 */
#include "secretio.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace SecretIo {

bool writeOwnerOnly(const QString &path, const QByteArray &content, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // Owner-only from the moment it exists; O_EXCL and O_NOFOLLOW: never over a file or
    // through a link that is already there.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype written = 0;
    // Loops because write may store fewer bytes than asked; EINTR retries, while any other error
    // or a zero result stops the loop, leaving written short so the check below fails.
    while (written < content.size()) {
        const ssize_t n =
            ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool ok = written == content.size() && ::fsync(fd) == 0;
    // Saved before close, so the message reports the write or fsync failure rather than whatever
    // close sets.
    const int savedErrno = errno;
    ::close(fd);
    // A failed write removes the partly written file so no part of the key stays on disk.
    if (!ok) {
        *error = QString::fromLocal8Bit(std::strerror(savedErrno));
        ::unlink(name.constData());
    }
    return ok;
}

bool inputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<QByteArray> readHiddenLine(const char *prompt)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved;
    // When stdin is not a terminal, tcgetattr fails and the line is read without touching any
    // settings.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still echoes the newline, so the cursor moves on after Enter while the typed
        // characters stay hidden.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    char buffer[1024];
    const bool read = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!read)
        return std::nullopt;
    QByteArray line(buffer);
    // Clears the stack copy of the secret once it is held in line.
    std::memset(buffer, 0, sizeof buffer);
    // Strips any trailing mix of CR and LF, e.g. "pw\r\n" becomes "pw".
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace SecretIo
