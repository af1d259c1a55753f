// A forward HTTP proxy for the tests: 127.0.0.1 only, runs in its own thread.
//
// It takes absolute-form GET and HEAD requests ("GET http://127.0.0.1:<port>/path"),
// sends them on to that address over a new connection and relays the answer byte for
// byte, stopping the origin when the client goes. Only loopback origins are reached
// (others get 403); an origin that cannot be reached gives 502; CONNECT and other
// methods give 501. Every answer ends its connection.
//
// After requireCredentials(), a request without the right "Proxy-Authorization: Basic"
// gets 407 with "Proxy-Authenticate: Basic realm=...". The proxy counts the 407s and
// keeps the user names and passwords it was sent, so a test can show which credentials
// were tried; the Proxy-* headers are never passed on to the origin.

#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

class TestProxyServer : public QObject
{
    Q_OBJECT
public:
    explicit TestProxyServer(QObject *parent = nullptr);
    ~TestProxyServer() override; // stops its thread, closes connections

    bool listen(); // 127.0.0.1, ephemeral port; true if (already) listening
    quint16 port() const;

    // From now on, only requests carrying these credentials are forwarded.
    void requireCredentials(const QString &user, const QString &password,
                            const QByteArray &realm = QByteArrayLiteral("Orvelle test proxy"));

    int challengeCount() const; // 407 answers sent
    // User name and password of every Proxy-Authorization received, in arrival order.
    QList<QPair<QString, QString>> credentialsTried() const;
    // Absolute targets sent on to an origin, in arrival order.
    QStringList forwarded() const;
    int connectionCount() const; // client connections accepted so far
    void clear();                // forget counts and records (the credentials stay)

    struct Shared; // implementation detail, shared with the proxy thread

private:
    std::shared_ptr<Shared> m_shared;
    QThread m_thread;
    QObject *m_worker = nullptr;
};
