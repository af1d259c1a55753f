#include "download/proxyaccess.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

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
    // A new connection gets the answer already given; a person is asked again only when
    // the proxy turned that answer down.
    if (m_given && authenticator->user() != m_given->user) {
        authenticator->setUser(m_given->user);
        authenticator->setPassword(m_given->password);
        return;
    }
    // Left unanswered, the transfer fails with the proxy's reason.
    if (!m_prompt || m_declined || m_stopped)
        return;
    const std::optional<Credentials> given = m_prompt->ask(
        QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port()), m_given.has_value());
    if (!given) {
        m_declined = true;
        return;
    }
    m_given = given;
    authenticator->setUser(given->user);
    authenticator->setPassword(given->password);
}
