#include "download/proxyaccess.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

namespace {

// More connections to the proxy than the network layer opens: past this many, a refusal
// asks the person rather than sending the answer once more.
constexpr std::size_t kMostConnections = 32;

} // namespace

ProxyAccess::ProxyAccess(QNetworkAccessManager &network, const ProxySetting::Choice &choice,
                         QObject *parent)
    : QObject(parent), m_choice(choice)
{
    using Kind = ProxySetting::Choice::Kind;
    switch (choice.kind) {
    case Kind::System:
        break; // the network layer's own choice, as always
    case Kind::Direct:
        network.setProxy(QNetworkProxy::NoProxy);
        break;
    case Kind::Http:
    case Kind::Socks5:
        network.setProxy(QNetworkProxy(choice.kind == Kind::Http ? QNetworkProxy::HttpProxy
                                                                 : QNetworkProxy::Socks5Proxy,
                                       choice.host, choice.port, choice.user, choice.password));
        break;
    }
    connect(&network, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &ProxyAccess::answer);
}

QString ProxyAccess::description() const
{
    using Kind = ProxySetting::Choice::Kind;
    switch (m_choice.kind) {
    case Kind::System:
        return {};
    case Kind::Direct:
        return QStringLiteral("不使用代理");
    case Kind::Http:
    case Kind::Socks5:
        break;
    }
    return QStringLiteral("代理：%1:%2").arg(m_choice.host).arg(m_choice.port);
}

void ProxyAccess::answer(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (m_stopped)
        return;
    // A connection that has not yet tried the answer already given tries it first: it was
    // turned down with an older one (sent before the person answered), or the network
    // layer copied the answer to it. Only a refusal of the answer itself asks again.
    if (m_given && m_triedGiven.count(authenticator) == 0 &&
        m_triedGiven.size() < kMostConnections) {
        give(authenticator);
        return;
    }
    // Left unanswered, the transfer fails with the proxy's reason. Never a second dialog
    // while one is open.
    if (!m_prompt || m_declined || m_asking)
        return;
    m_asking = true;
    Q_EMIT askingChanged(true);
    const std::optional<Credentials> given = m_prompt->ask(
        QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port()), m_given.has_value());
    m_asking = false;
    m_declined = !given;
    m_given = given;
    m_triedGiven.clear();
    Q_EMIT askingChanged(false);
    // The window closed or the run ended while the person typed.
    if (m_declined || m_stopped)
        return;
    give(authenticator);
}

void ProxyAccess::give(QAuthenticator *authenticator)
{
    m_triedGiven.insert(authenticator);
    // The network layer takes an authenticator left as it was as no answer, and gives up:
    // one that already holds these credentials is changed and changed back, so that they
    // are sent again.
    if (authenticator->user() == m_given->user && authenticator->password() == m_given->password)
        authenticator->setPassword(m_given->password + QLatin1Char('\n'));
    authenticator->setUser(m_given->user);
    authenticator->setPassword(m_given->password);
}
