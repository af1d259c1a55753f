#include "system.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QProcess>

#include <ifaddrs.h>
#include <net/if.h>

namespace {

class PosixProgramStarter final : public ProgramStarter
{
public:
    bool start(const QString &path) override
    {
        const QFileInfo info(path);
        if (!info.isFile())
            return false;
        // Downloads arrive without an execute bit; a user who opens them expects them to run.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ReadOwner);
        return QProcess::startDetached(info.absoluteFilePath(), {}, info.absolutePath());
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
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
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

std::unique_ptr<QApplication> makeApplication(int &argc, char **argv)
{
    const bool choose = !qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (choose)
        qputenv("QT_NO_GLIB", "1");
    auto app = std::make_unique<QApplication>(argc, argv);
    if (choose)
        qunsetenv("QT_NO_GLIB");
    return app;
}
