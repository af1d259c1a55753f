#include "platform/system.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <shellapi.h>
#include <wininet.h>

namespace {

class ShellProgramStarter final : public ProgramStarter
{
public:
    StartResult start(const QString &path) override
    {
        // Started the way the shell starts a program a user opens, so an installer that
        // asks for elevation gets its prompt; a declined prompt fails here.
        const QString native = QDir::toNativeSeparators(path);
        const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof(info);
        // SEE_MASK_NO_CONSOLE: an installer never shares the program's console, so whoever
        // reads the run's output to its end does not wait for it.
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_NO_CONSOLE;
        info.lpVerb = L"open";
        info.lpFile = reinterpret_cast<const wchar_t *>(native.utf16());
        info.lpDirectory = reinterpret_cast<const wchar_t *>(folder.utf16());
        info.nShow = SW_SHOWNORMAL;
        if (ShellExecuteExW(&info) != FALSE)
            return {true, {}};
        return {false, qt_error_string(int(GetLastError()))};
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
