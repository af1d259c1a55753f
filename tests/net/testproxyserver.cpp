/*
 * Runs a forward HTTP proxy on its own thread. The TestProxyServer methods reach the worker
 * through blocking queued calls for listen and shutdown, and read or reset the records in Shared
 * under its mutex. ProxyWorker accepts client sockets and gives each one a ProxyConnection,
 * parented to a single holder object so that shutdown deletes them all at once. A ProxyConnection
 * reads one request head and checks credentials, method, target and host, then sends the request
 * in origin form over a new socket and relays the answer under a cap on unsent bytes; every path
 * ends with the client connection closed.
 */
#include "testproxyserver.h"

#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <utility>

// Written on the proxy thread and read or reset from the test's thread, so every field is touched
// only under mutex; each connection holds the shared_ptr, so this state outlives the
// TestProxyServer if needed.
struct TestProxyServer::Shared
{
    // Mutable so that the const getters can lock it.
    mutable QMutex mutex;
    QString user;
    QString password;
    QByteArray realm;
    bool authenticate = false;
    // challenges counts 407 answers; tried keeps every decoded Basic pair, wrong ones included,
    // and also those sent while authenticate is false.
    int challenges = 0;
    QList<QPair<QString, QString>> tried;
    QStringList forwarded;
    // Counts accepted client sockets only, not origin sockets.
    int connections = 0;
    // Stays 0 until a listen succeeds.
    quint16 port = 0;
};

namespace {

using Shared = TestProxyServer::Shared;

constexpr qint64 kHighWater = 1024 * 1024; // relay more only below this many unsent bytes
// Largest read from the origin per write to the client, and also the origin socket's read buffer
// size, so an unread origin is held back by TCP.
constexpr qint64 kPiece = 256 * 1024;
// A head still without its blank line past this many buffered bytes gets 431.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

// Builds a whole close-ended reply whose text/plain body repeats the status: answer(403,
// "Forbidden") has the 14-byte body "403 Forbidden\n" and "Content-Length: 14". Each extraHeaders
// line must end in CRLF, since it is spliced in before Content-Type.
QByteArray answer(int status, const QByteArray &reason, const QByteArray &extraHeaders = {})
{
    const QByteArray body = QByteArray::number(status) + ' ' + reason + '\n';
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeaders +
           "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n" + body;
}

bool isLoopback(const QString &host)
{
    return host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost");
}

// Owns the client socket and, once a request has passed every check, one origin socket; it deletes
// itself through end() when the client goes.
class ProxyConnection : public QObject
{
public:
    ProxyConnection(QTcpSocket *client, std::shared_ptr<Shared> shared, QObject *parent)
        : QObject(parent), m_client(client), m_shared(std::move(shared))
    {
        // With this object as the parent, the socket dies with the connection, whether through
        // deleteLater or through deletion of the holder.
        m_client->setParent(this);
        connect(m_client, &QTcpSocket::readyRead, this, &ProxyConnection::onClientData);
        connect(m_client, &QTcpSocket::bytesWritten, this, &ProxyConnection::relay);
        connect(m_client, &QTcpSocket::disconnected, this, &ProxyConnection::end);
        // An error that leaves the socket connected or closing is left to the disconnected signal;
        // only an error that leaves it unconnected ends the connection here.
        connect(m_client, &QTcpSocket::errorOccurred, this, [this] {
            if (m_client->state() != QAbstractSocket::ConnectedState &&
                m_client->state() != QAbstractSocket::ClosingState)
                end();
        });
        // Bytes already buffered before these connections existed bring no new readyRead, so a
        // queued call reads them.
        if (m_client->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &ProxyConnection::onClientData, Qt::QueuedConnection);
    }

    // Disconnecting before abort() keeps the signals that abort emits from calling end() or
    // relay() on an object being destroyed.
    ~ProxyConnection() override
    {
        m_client->disconnect(this);
        m_client->abort();
        if (m_origin) {
            m_origin->disconnect(this);
            m_origin->abort();
        }
    }

private:
    void onClientData()
    {
        if (m_ended || m_headRead)
            return; // requests after the first are not served: every answer ends its connection
        // The head may arrive over several readyRead calls, so it accumulates in m_in and the
        // whole buffer is searched each time.
        m_in.append(m_client->readAll());
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0) {
            // For example 64 KiB plus one byte with no blank line gets 431; anything shorter just
            // waits for more.
            if (m_in.size() > kMaxHeaderBytes)
                reply(answer(431, "Request Header Fields Too Large"));
            return;
        }
        // Set before handle(), so data arriving later is ignored and any body bytes behind the
        // head stay unread.
        m_headRead = true;
        handle(m_in.left(end));
    }

    void handle(const QByteArray &head)
    {
        // Split on LF only; trimmed() removes the CR. The request line needs exactly three
        // space-separated parts, so a missing version or a doubled space gives 400.
        QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> parts = lines.takeFirst().trimmed().split(' ');
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) {
            reply(answer(400, "Bad Request"));
            return;
        }
        QByteArray authorization;
        QByteArray forwardedHeaders;
        for (const QByteArray &raw : std::as_const(lines)) {
            const QByteArray line = raw.trimmed();
            const qsizetype colon = line.indexOf(':');
            // A line with no colon or a leading colon is malformed; blank lines cannot occur,
            // since the head ends before the first one.
            if (colon <= 0) {
                reply(answer(400, "Bad Request"));
                return;
            }
            // Names are compared in lower case but forwarded in their original spelling;
            // Connection and Keep-Alive are dropped because the forwarded request adds its own
            // "Connection: close".
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "proxy-authorization")
                authorization = line.mid(colon + 1).trimmed();
            else if (!name.startsWith("proxy-") && name != "connection" && name != "keep-alive")
                forwardedHeaders += line + "\r\n";
        }

        // Credentials are checked before the method and target, so an unauthorised CONNECT gets
        // 407 rather than 501.
        if (!authorized(authorization))
            return;
        const QByteArray method = parts[0];
        if (method != "GET" && method != "HEAD") {
            reply(answer(501, "Not Implemented"));
            return;
        }
        const QUrl target = QUrl::fromEncoded(parts[1], QUrl::StrictMode);
        if (!target.isValid() || target.scheme() != QStringLiteral("http") || target.port() <= 0) {
            reply(answer(400, "Bad Request"));
            return;
        }
        if (!isLoopback(target.host())) {
            reply(answer(403, "Forbidden"));
            return;
        }
        {
            // Recorded only after every check has passed but before connecting, so a target that
            // then gets 502 is still listed.
            QMutexLocker lock(&m_shared->mutex);
            m_shared->forwarded.append(target.toString(QUrl::FullyEncoded));
        }
        QByteArray pathAndQuery = target.path(QUrl::FullyEncoded).toLatin1();
        if (pathAndQuery.isEmpty())
            pathAndQuery = "/";
        if (target.hasQuery())
            pathAndQuery += '?' + target.query(QUrl::FullyEncoded).toLatin1();
        const QByteArray request = method + ' ' + pathAndQuery + " HTTP/1.1\r\n" +
                                   forwardedHeaders + "Connection: close\r\n\r\n";

        m_origin = new QTcpSocket(this);
        // With a small read buffer, a slow client leaves the origin's data in the kernel instead
        // of in this process.
        m_origin->setReadBufferSize(kPiece);
        // The request is captured by value and written only once the socket has connected.
        connect(m_origin, &QTcpSocket::connected, this,
                [this, request] { m_origin->write(request); });
        connect(m_origin, &QTcpSocket::readyRead, this, &ProxyConnection::relay);
        connect(m_origin, &QTcpSocket::disconnected, this, &ProxyConnection::originEnded);
        // If nothing has reached the client yet, an unconnected origin (refused, for example)
        // gives 502; once relaying has begun, the error is treated as the origin's end so that
        // buffered bytes still go out.
        connect(m_origin, &QTcpSocket::errorOccurred, this, [this] {
            if (!m_relayed && m_origin->state() == QAbstractSocket::UnconnectedState)
                reply(answer(502, "Bad Gateway"));
            else if (m_origin->state() == QAbstractSocket::UnconnectedState)
                originEnded();
        });
        m_origin->connectToHost(QHostAddress::LocalHost, quint16(target.port()));
    }

    // Answers 407 and returns false unless no password is asked or the right one came.
    bool authorized(const QByteArray &authorization)
    {
        // One lock covers both tried and challenges. The "Basic " prefix is matched
        // case-sensitively.
        QMutexLocker lock(&m_shared->mutex);
        bool right = false;
        if (authorization.startsWith("Basic ")) {
            const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6).trimmed());
            // Splitting at the first colon lets passwords contain colons. With no colon, left(-1)
            // makes the whole text the user, and the pair can never be right.
            const qsizetype colon = decoded.indexOf(':');
            const QString user = QString::fromUtf8(decoded.left(colon));
            const QString password =
                colon < 0 ? QString() : QString::fromUtf8(decoded.mid(colon + 1));
            m_shared->tried.append({user, password});
            right = colon >= 0 && user == m_shared->user && password == m_shared->password;
        }
        if (!m_shared->authenticate || right)
            return true;
        ++m_shared->challenges;
        const QByteArray challenge =
            "Proxy-Authenticate: Basic realm=\"" + m_shared->realm + "\"\r\n";
        // Released before reply() so that no socket write happens under the mutex.
        lock.unlock();
        reply(answer(407, "Proxy Authentication Required", challenge));
        return false;
    }

    // Setting m_relayed keeps a later origin error from adding a 502; disconnectFromHost closes
    // only after the queued bytes have gone.
    void reply(const QByteArray &bytes)
    {
        if (m_ended)
            return;
        m_relayed = true;
        m_client->write(bytes);
        m_client->disconnectFromHost();
    }

    // Runs on the origin's readyRead and on the client's bytesWritten. The loop stops once 1 MiB
    // is unsent (900 KiB plus one 256 KiB piece stops it at 1156 KiB) and resumes as the client
    // drains.
    void relay()
    {
        if (m_ended || !m_origin)
            return;
        while (m_origin->bytesAvailable() > 0 && m_client->bytesToWrite() < kHighWater) {
            m_relayed = true;
            m_client->write(m_origin->read(kPiece));
        }
        if (m_originEnded && m_origin->bytesAvailable() == 0)
            m_client->disconnectFromHost(); // after what is queued has gone out
    }

    void originEnded()
    {
        // Relays what remains, then closes through the check at the end of relay().
        m_originEnded = true;
        relay();
    }

    void end()
    {
        // Idempotent, because disconnected and errorOccurred can both call it; deleteLater is used
        // because it runs inside a socket's signal.
        if (m_ended)
            return;
        m_ended = true;
        if (m_origin)
            m_origin->abort(); // a client that goes stops the origin too
        deleteLater();
    }

    QTcpSocket *m_client;
    std::shared_ptr<Shared> m_shared;
    QTcpSocket *m_origin = nullptr;
    QByteArray m_in;
    bool m_headRead = false;
    bool m_relayed = false; // something has gone to the client
    bool m_originEnded = false;
    bool m_ended = false;
};

// Lives on the proxy thread, where listen() and shutdown() are invoked by blocking queued calls.
class ProxyWorker : public QObject
{
public:
    explicit ProxyWorker(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    bool listen()
    {
        // A repeated call reports the current state and creates no second server.
        if (m_server)
            return m_server->isListening();
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &ProxyWorker::accept);
        // Port 0 lets the system choose a free port.
        if (!m_server->listen(QHostAddress::LocalHost, 0)) {
            qWarning("TestProxyServer: listen failed: %s", qPrintable(m_server->errorString()));
            delete m_server;
            m_server = nullptr;
            return false;
        }
        QMutexLocker lock(&m_shared->mutex);
        m_shared->port = m_server->serverPort();
        return true;
    }

    void shutdown()
    {
        // Deleting the holder destroys every ProxyConnection right away, on the thread that owns
        // their sockets.
        delete m_connections; // each ProxyConnection aborts its sockets
        m_connections = nullptr;
        delete m_server;
        m_server = nullptr;
    }

private:
    void accept()
    {
        // Takes every pending socket, since one newConnection signal may stand for several.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            {
                QMutexLocker lock(&m_shared->mutex);
                ++m_shared->connections;
            }
            // The holder is created on first use, so a shutdown before any connection deletes
            // nothing.
            if (!m_connections)
                m_connections = new QObject(this);
            new ProxyConnection(socket, m_shared, m_connections);
        }
    }

    std::shared_ptr<Shared> m_shared;
    QTcpServer *m_server = nullptr;
    QObject *m_connections = nullptr;
};

} // namespace

// The worker moves to the thread before it starts; nothing listens until listen().
TestProxyServer::TestProxyServer(QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_worker = new ProxyWorker(m_shared);
    m_worker->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("TestProxyServer"));
    m_thread.start();
}

TestProxyServer::~TestProxyServer()
{
    // The blocking call runs shutdown on the worker's own thread while this destructor waits; only
    // after quit and wait is the worker deleted from here.
    if (m_thread.isRunning()) {
        auto *worker = static_cast<ProxyWorker *>(m_worker);
        QMetaObject::invokeMethod(
            worker, [worker] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    delete m_worker;
}

bool TestProxyServer::listen()
{
    bool ok = false;
    auto *worker = static_cast<ProxyWorker *>(m_worker);
    // Capturing ok by reference is sound because the blocking call returns only after the lambda
    // has run.
    QMetaObject::invokeMethod(
        worker, [worker, &ok] { ok = worker->listen(); }, Qt::BlockingQueuedConnection);
    return ok;
}

quint16 TestProxyServer::port() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->port;
}

// Nothing turns authentication off again, and clear() keeps these credentials.
void TestProxyServer::requireCredentials(const QString &user, const QString &password,
                                         const QByteArray &realm)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->user = user;
    m_shared->password = password;
    m_shared->realm = realm;
    m_shared->authenticate = true;
}

int TestProxyServer::challengeCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->challenges;
}

QList<QPair<QString, QString>> TestProxyServer::credentialsTried() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->tried;
}

QStringList TestProxyServer::forwarded() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->forwarded;
}

int TestProxyServer::connectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->connections;
}

// The port and the credentials stay; only the records and counts are reset.
void TestProxyServer::clear()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->challenges = 0;
    m_shared->tried.clear();
    m_shared->forwarded.clear();
    m_shared->connections = 0;
}
