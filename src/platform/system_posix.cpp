#include "platform/system.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QProcess>

#include <ifaddrs.h>
#include <net/if.h>

#include <optional>

namespace {

class PosixProgramStarter final : public ProgramStarter
{
public:
    StartResult start(const QString &path) override
    {
        const QFileInfo info(path);
        if (!info.isFile())
            return {false, QStringLiteral("文件不存在")};
        // Downloads arrive without an execute bit; a user who opens them expects them to run.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ReadOwner);
        QProcess process;
        process.setProgram(info.absoluteFilePath());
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
};

// Where the system offers no connectivity query, an interface other than loopback
// that is up and has an address counts as a connection.
std::optional<int> interfacesOnline()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    int online = 0;
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || (it->ifa_flags & IFF_LOOPBACK) || !(it->ifa_flags & IFF_UP))
            continue;
        const auto family = it->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6) {
            online = 1;
            break;
        }
    }
    freeifaddrs(list);
    return online;
}

class PosixConnectivity final : public ConnectivityQuery
{
public:
    std::optional<int> query() override
    {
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
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qgetenv("QT_QPA_PLATFORM").startsWith("offscreen");
}
