/*
 * Starts and awaits installers on POSIX systems and says whether the machine looks connected.
 * `start` hands a program to QProcess detached, with all three standard streams on the null
 * device. `run` forks and execs the program itself: a close-on-exec pipe tells the parent whether
 * the exec failed, and the parent then polls `waitpid` until the child ends or the time limit
 * passes. The connectivity query asks Qt's network information backend first and scans the
 * interfaces only when that gives no answer.
 */
#include "platform/system.h"

#include "platform/arguments.h"

#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace {

// Only the error is set; `end` keeps its default, for failures before any child exists.
RunResult notStarted(const QString &error)
{
    RunResult result;
    result.error = error;
    return result;
}

class PosixProgramStarter final : public ProgramStarter
{
public:
    // Fire and forget: nothing is awaited, and only a failure to start is reported.
    StartResult start(const QString &path, const QString &arguments) override
    {
        const QFileInfo info(path);
        if (!info.isFile())
            return {false, QStringLiteral("文件不存在")};
        makeRunnable(path);
        QProcess process;
        process.setProgram(info.absoluteFilePath());
        process.setArguments(Arguments::split(arguments));
        process.setWorkingDirectory(info.absolutePath());
        // None of the program's standard streams: whoever reads the run's output to its end
        // must not wait for the installers it started.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        if (!process.startDetached())
            return {false, process.errorString()};
        return {true, {}};
    }

    RunResult run(const QString &path, const QString &arguments, int timeoutSeconds) override
    {
        const QFileInfo info(path);
        if (!info.isFile())
            return notStarted(QStringLiteral("文件不存在"));
        makeRunnable(path);
        const QByteArray program = QFile::encodeName(info.absoluteFilePath());
        const QByteArray folder = QFile::encodeName(info.absolutePath());
        // The encoded program path is the first word, so the child sees its own path as argv[0].
        QByteArrayList words{program};
        for (const QString &word : Arguments::split(arguments))
            words.append(word.toLocal8Bit());
        std::vector<char *> argv;
        // `argv` points into the buffers of `words`, so `words` must outlive the exec.
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        // The child tells through this pipe why it could not become the program; a
        // successful exec closes it.
        int report[2];
        // With O_CLOEXEC a successful exec closes the child's write end. The parent's read then
        // sees end of file; after a failed exec it gets the child's errno.
        if (pipe2(report, O_CLOEXEC) != 0)
            return notStarted(qt_error_string(errno));
        // No terminal and no pipe of ours: a tool that reads this program's output until it
        // ends must not wait for an installer left running past its limit.
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid = fork();
        if (pid < 0) {
            const int error = errno;
            close(report[0]);
            close(report[1]);
            // When /dev/null could not be opened, `nothing` is negative and the child keeps the
            // streams it inherited.
            if (nothing >= 0)
                close(nothing);
            return notStarted(qt_error_string(error));
        }
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (nothing >= 0) {
                dup2(nothing, STDIN_FILENO);
                dup2(nothing, STDOUT_FILENO);
                dup2(nothing, STDERR_FILENO);
            }
            // A failed chdir reports its own errno through the pipe, and the program is never
            // started outside its folder.
            if (chdir(folder.constData()) == 0)
                execv(program.constData(), argv.data());
            const int error = errno;
            [[maybe_unused]] const ssize_t written = write(report[1], &error, sizeof error);
            // `_exit`, not `exit`: the child runs no atexit handlers and flushes none of the stdio
            // buffers copied from the parent.
            _exit(127);
        }
        // The parent must close its copy of the write end; otherwise the read below would never
        // see end of file after a successful exec.
        close(report[1]);
        if (nothing >= 0)
            close(nothing);
        int childError = 0;
        ssize_t got = 0;
        do {
            got = read(report[0], &childError, sizeof childError);
        } while (got < 0 && errno == EINTR);
        close(report[0]);
        // A whole int means the exec failed, and the child leaves at once with 127. It is reaped
        // here so no zombie stays behind. Anything else counts as started.
        if (got == ssize_t(sizeof childError)) {
            waitpid(pid, nullptr, 0);
            return notStarted(qt_error_string(childError));
        }
        return awaitChild(pid, timeoutSeconds);
    }

private:
    static void makeRunnable(const QString &path)
    {
        // Downloads arrive without an execute bit; a user who opens them expects them to run.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ReadOwner);
    }

    static RunResult awaitChild(pid_t pid, int timeoutSeconds)
    {
        RunResult result;
        // The qint64 product keeps large limits from overflowing: 3,000,000 s gives 3,000,000,000
        // ms.
        const QDeadlineTimer deadline(qint64(timeoutSeconds) * 1000);
        for (;;) {
            int status = 0;
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid) {
                result.end = RunResult::End::Exited;
                if (WIFEXITED(status)) {
                    result.exitCode = WEXITSTATUS(status);
                } else {
                    // As a shell reports it: 128 and the signal's number.
                    result.exitCode = 128 + WTERMSIG(status);
                    result.error = QStringLiteral("被信号 %1 终止").arg(WTERMSIG(status));
                }
                return result;
            }
            // EINTR simply polls again; any other failure, such as ECHILD, means the child can no
            // longer be awaited.
            if (ended < 0 && errno != EINTR) {
                result.end = RunResult::End::NotAwaitable;
                result.error = qt_error_string(errno);
                return result;
            }
            // The child is left running, and the result carries no exit code.
            if (deadline.hasExpired()) {
                result.end = RunResult::End::TimedOut;
                return result;
            }
            // The child's end is seen at most about 50 ms late.
            QThread::msleep(50);
        }
    }
};

// Where the system offers no connectivity query, an interface other than loopback
// that is up and has an address counts as a connection.
std::optional<int> interfacesOnline()
{
    ifaddrs *list = nullptr;
    // No list at all means no answer (nullopt), not offline.
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    int online = 0;
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        // Some entries carry no address, so `ifa_addr` is checked before it is read.
        if (!it->ifa_addr || (it->ifa_flags & IFF_LOOPBACK) || !(it->ifa_flags & IFF_UP))
            continue;
        const auto family = it->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6) {
            online = 1;
            break;
        }
    }
    // Reached on both the break and the full scan, so the list is always freed.
    freeifaddrs(list);
    return online;
}

class PosixConnectivity final : public ConnectivityQuery
{
public:
    std::optional<int> query() override
    {
        // When no backend loads, or it reports Unknown, the interface scan decides.
        if (QNetworkInformation::loadBackendByFeatures(
                QNetworkInformation::Feature::Reachability)) {
            const auto reachability = QNetworkInformation::instance()->reachability();
            if (reachability != QNetworkInformation::Reachability::Unknown)
                return reachability == QNetworkInformation::Reachability::Online ? 1 : 0;
        }
        return interfacesOnline();
    }
};

} // namespace

std::unique_ptr<ProgramStarter> makeSystemProgramStarter()
{
    return std::make_unique<PosixProgramStarter>();
}

std::unique_ptr<ConnectivityQuery> makeSystemConnectivity()
{
    return std::make_unique<PosixConnectivity>();
}

bool displayAvailable()
{
    // An offscreen platform named by prefix counts as available, because its windows need no
    // display.
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qgetenv("QT_QPA_PLATFORM").startsWith("offscreen");
}
