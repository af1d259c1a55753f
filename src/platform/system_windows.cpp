#include "platform/system.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <shellapi.h>
#include <wininet.h>

namespace {

// Started the way the shell starts a program a user opens, so an installer that asks for
// elevation gets its prompt; a declined prompt fails here. `arguments` go as written.
bool shellStart(const QString &path, const QString &arguments, SHELLEXECUTEINFOW &info, ULONG mask)
{
    const QString native = QDir::toNativeSeparators(path);
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    info = {};
    info.cbSize = sizeof(info);
    // SEE_MASK_NO_CONSOLE: an installer never shares the program's console, so whoever
    // reads the run's output to its end does not wait for it.
    info.fMask = mask | SEE_MASK_NOASYNC | SEE_MASK_NO_CONSOLE;
    info.lpVerb = L"open";
    info.lpFile = reinterpret_cast<const wchar_t *>(native.utf16());
    info.lpParameters =
        arguments.isEmpty() ? nullptr : reinterpret_cast<const wchar_t *>(arguments.utf16());
    info.lpDirectory = reinterpret_cast<const wchar_t *>(folder.utf16());
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}

class ShellProgramStarter final : public ProgramStarter
{
public:
    StartResult start(const QString &path, const QString &arguments) override
    {
        SHELLEXECUTEINFOW info;
        if (shellStart(path, arguments, info, 0))
            return {true, {}};
        return {false, qt_error_string(int(GetLastError()))};
    }

    RunResult run(const QString &path, const QString &arguments, int timeoutSeconds) override
    {
        RunResult result;
        SHELLEXECUTEINFOW info;
        // Only the process handle lets the wait and the exit code follow a program the
        // shell started.
        if (!shellStart(path, arguments, info, SEE_MASK_NOCLOSEPROCESS)) {
            result.error = qt_error_string(int(GetLastError()));
            return result;
        }
        if (!info.hProcess) {
            // The shell handed the file to a program already running (or to none).
            result.end = RunResult::End::NotAwaitable;
            result.error = QStringLiteral("系统没有交回可等待的进程");
            return result;
        }
        const DWORD waited = WaitForSingleObject(info.hProcess, DWORD(timeoutSeconds) * 1000);
        DWORD code = 0;
        if (waited == WAIT_TIMEOUT) {
            result.end = RunResult::End::TimedOut;
        } else if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code)) {
            result.end = RunResult::End::Exited;
            result.exitCode = int(code);
        } else {
            result.end = RunResult::End::NotAwaitable;
            result.error = qt_error_string(int(GetLastError()));
        }
        CloseHandle(info.hProcess);
        return result;
    }
};

class WinInetConnectivity final : public ConnectivityQuery
{
public:
    std::optional<int> query() override
    {
        DWORD flags = 0;
        char name[513] = {};
        return int(InternetGetConnectedStateExA(&flags, name, 512, 0));
    }
};

} // namespace

std::unique_ptr<ProgramStarter> makeSystemProgramStarter()
{
    return std::make_unique<ShellProgramStarter>();
}

std::unique_ptr<ConnectivityQuery> makeSystemConnectivity()
{
    return std::make_unique<WinInetConnectivity>();
}

bool displayAvailable()
{
    return true;
}
