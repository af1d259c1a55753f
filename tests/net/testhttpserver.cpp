#include "testhttpserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <utility>

struct TestHttpServer::Shared
{
    struct Route
    {
        QList<ScriptedResponse> responses;
        int next = 0;
    };
    mutable QMutex mutex;
    QHash<QString, Route> routes;
    QList<RecordedRequest> records;
    QHash<QString, int> counts;
    QHash<QString, qint64> bodyBytes;
    // Body bytes by RecordedRequest::serial.
    QHash<quint64, qint64> bodyBytesByRequest;
    quint64 lastSerial = 0;
    int connections = 0;
    int openConnections = 0;
    quint16 port = 0;
};

namespace {

using Shared = TestHttpServer::Shared;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

constexpr qint64 kHighWater = 1024 * 1024; // refill the socket buffer below this
constexpr qint64 kChunk = 256 * 1024;      // piece written per refill step
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

bool hasHeader(const HeaderList &headers, const char *name)
{
    for (const auto &h : headers) {
        if (h.first.trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray headerValue(const HeaderList &headers, const char *name)
{
    for (const auto &h : headers) {
        if (h.first.trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool hasToken(const QByteArray &list, const char *token)
{
    const QList<QByteArray> parts = list.split(',');
    for (const QByteArray &p : parts) {
        if (p.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

ScriptedResponse notFoundResponse()
{
    ScriptedResponse r;
    r.status = 404;
    r.reason = "Not Found";
    r.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/html")});
    r.body = QByteArrayLiteral("<html><head><title>404 Not Found</title></head>"
                               "<body><h1>404 Not Found</h1></body></html>\n");
    return r;
}

// Parses a single byte range "bytes=a-b", "bytes=a-" or "bytes=-n" against a body
// of size total. Returns false if the header is not a single byte range (then it
// is ignored); otherwise sets satisfiable and, if so, first/last.
bool parseRange(const QByteArray &header, qint64 total, bool *satisfiable, qint64 *first,
                qint64 *last)
{
    const QByteArray h = header.trimmed();
    if (!h.startsWith("bytes="))
        return false;
    const QByteArray spec = h.mid(6).trimmed();
    if (spec.contains(','))
        return false;
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0)
        return false;
    const QByteArray a = spec.left(dash).trimmed();
    const QByteArray b = spec.mid(dash + 1).trimmed();
    bool okA = false, okB = false;
    if (a.isEmpty()) {
        const qint64 n = b.toLongLong(&okB);
        if (!okB || n < 0)
            return false;
        *satisfiable = n > 0 && total > 0;
        *first = qMax<qint64>(0, total - n);
        *last = total - 1;
        return true;
    }
    const qint64 from = a.toLongLong(&okA);
    if (!okA || from < 0)
        return false;
    qint64 to = total - 1;
    if (!b.isEmpty()) {
        to = b.toLongLong(&okB);
        if (!okB || to < from)
            return false;
        to = qMin(to, total - 1);
    }
    *satisfiable = from < total;
    *first = from;
    *last = to;
    return true;
}

// If-Range: absent, or the route's own strong ETag, or its exact Last-Modified. A weak
// ETag never matches, and a route that sends neither validator matches nothing.
bool ifRangeHolds(const QByteArray &ifRange, const HeaderList &responseHeaders)
{
    if (ifRange.isNull())
        return true;
    const QByteArray wanted = ifRange.trimmed();
    if (wanted.startsWith('"')) {
        const QByteArray etag = headerValue(responseHeaders, "ETag").trimmed();
        return !etag.isEmpty() && etag == wanted;
    }
    const QByteArray lastModified = headerValue(responseHeaders, "Last-Modified").trimmed();
    return !lastModified.isEmpty() && lastModified == wanted;
}

class Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, std::shared_ptr<Shared> shared, TestHttpServer *owner,
               int number, QObject *parent)
        : QObject(parent), m_socket(socket), m_shared(std::move(shared)), m_owner(owner),
          m_number(number)
    {
        m_socket->setParent(this);
        m_trickle = new QTimer(this);
        m_trickle->setTimerType(Qt::PreciseTimer);
        connect(m_trickle, &QTimer::timeout, this, &Connection::trickleTick);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::onBytesWritten);
        connect(m_socket, &QTcpSocket::disconnected, this, &Connection::onGone);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            const auto s = m_socket->state();
            if (s != QAbstractSocket::ConnectedState && s != QAbstractSocket::ClosingState)
                onGone();
        });
        if (m_socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &Connection::onReadyRead, Qt::QueuedConnection);
    }

    ~Connection() override
    {
        m_socket->disconnect(this);
        m_socket->abort();
        uncount();
    }

private:
    enum class State
    {
        Idle,
        Delaying,
        Sending,
        Stalled,
        Endless, // a header without end: see ScriptedResponse::endlessHeader
        Closing,
        Dead
    };
    enum class AtLimit
    {
        Complete,
        Stall,
        Close
    };
    struct Segment
    {
        QString target;
        quint64 request; // its RecordedRequest::serial; 0 for an answer to no recorded request
        qint64 bytes;
        bool body;
    };

    void uncount()
    {
        if (m_counted) {
            m_counted = false;
            QMutexLocker lock(&m_shared->mutex);
            --m_shared->openConnections;
        }
    }

    void onGone()
    {
        if (m_state == State::Dead)
            return;
        m_state = State::Dead;
        m_trickle->stop();
        uncount();
        deleteLater();
    }

    void onReadyRead()
    {
        if (m_state == State::Dead)
            return;
        m_in.append(m_socket->readAll());
        processBuffer();
    }

    void processBuffer()
    {
        while (m_state == State::Idle) {
            if (m_skip > 0) {
                const qint64 n = qMin<qint64>(m_skip, m_in.size());
                m_in.remove(0, n);
                m_skip -= n;
                if (m_skip > 0)
                    return;
            }
            while (m_in.startsWith("\r\n"))
                m_in.remove(0, 2);
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_in.size() > kMaxHeaderBytes)
                    failRequest(431, "Request Header Fields Too Large");
                return;
            }
            const QByteArray head = m_in.left(end);
            m_in.remove(0, end + 4);
            handleRequest(head);
        }
    }

    void failRequest(int status, const QByteArray &reason)
    {
        ScriptedResponse r;
        r.status = status;
        r.reason = reason;
        r.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain")});
        r.body = QByteArray::number(status) + ' ' + reason + '\n';
        m_in.clear();
        startResponse(r, RecordedRequest(), /*head=*/false, /*closeRequested=*/true);
    }

    void handleRequest(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> parts = lines.value(0).trimmed().split(' ');
        if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/') ||
            !parts[2].startsWith("HTTP/1.")) {
            failRequest(400, "Bad Request");
            return;
        }
        RecordedRequest rec;
        rec.method = parts[0];
        rec.target = QString::fromLatin1(parts[1]);
        rec.connection = m_number;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.isEmpty())
                continue;
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                failRequest(400, "Bad Request");
                return;
            }
            rec.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        if (hasHeader(rec.headers, "Transfer-Encoding")) {
            failRequest(501, "Not Implemented");
            return;
        }
        const QByteArray requestLength = rec.header("Content-Length");
        if (!requestLength.isNull()) {
            bool ok = false;
            const qint64 n = requestLength.trimmed().toLongLong(&ok);
            if (!ok || n < 0) {
                failRequest(400, "Bad Request");
                return;
            }
            m_skip = n; // request bodies are read and ignored
        }
        const QByteArray connectionHeader = rec.header("Connection");
        bool closeRequested = hasToken(connectionHeader, "close");
        if (parts[2] == "HTTP/1.0" && !hasToken(connectionHeader, "keep-alive"))
            closeRequested = true;

        ScriptedResponse response;
        {
            QMutexLocker lock(&m_shared->mutex);
            rec.serial = ++m_shared->lastSerial;
            m_shared->records.append(rec);
            ++m_shared->counts[rec.target];
            auto it = m_shared->routes.find(rec.target);
            if (it != m_shared->routes.end() && !it->responses.isEmpty()) {
                response = it->responses.at(qMin<qsizetype>(it->next, it->responses.size() - 1));
                ++it->next;
            } else {
                response = notFoundResponse();
            }
        }
        TestHttpServer *owner = m_owner;
        const QString target = rec.target;
        QMetaObject::invokeMethod(
            owner, [owner, target] { Q_EMIT owner->requestReceived(target); },
            Qt::QueuedConnection);

        startResponse(response, rec, rec.method == "HEAD", closeRequested);
    }

    void startResponse(const ScriptedResponse &resp, const RecordedRequest &rec, bool head,
                       bool closeRequested)
    {
        m_resp = resp;
        m_target = rec.target;
        m_request = rec.serial;
        if (!resp.endlessHeader.isEmpty()) {
            m_state = State::Endless;
            writeTracked(resp.endlessHeader, false);
            if (trickling())
                m_trickle->start(qMax(0, m_resp.trickleIntervalMs));
            else
                pump();
            return;
        }
        m_generated = resp.generatedSize >= 0;
        m_literal = m_generated ? QByteArray() : resp.body;
        const qint64 total = m_generated ? resp.generatedSize : resp.body.size();
        m_start = 0;
        qint64 size = total;
        int status = resp.status;
        QByteArray reason = resp.reason;
        HeaderList extra;

        if (resp.honourRange && status == 200) {
            if (!hasHeader(resp.headers, "Accept-Ranges"))
                extra.append({QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes")});
            const QByteArray range = rec.header("Range");
            bool satisfiable = false;
            qint64 first = 0, last = -1;
            if (!range.isNull() &&
                (resp.ignoreIfRange || ifRangeHolds(rec.header("If-Range"), resp.headers)) &&
                parseRange(range, total, &satisfiable, &first, &last)) {
                if (satisfiable) {
                    status = 206;
                    reason = "Partial Content";
                    m_start = first;
                    size = last - first + 1;
                    extra.append({QByteArrayLiteral("Content-Range"),
                                  "bytes " + QByteArray::number(first) + '-' +
                                      QByteArray::number(last) + '/' + QByteArray::number(total)});
                } else {
                    status = 416;
                    reason = "Range Not Satisfiable";
                    m_generated = false;
                    m_literal.clear();
                    size = 0;
                    m_resp.closeAfterBytes = -1;
                    m_resp.stallAfterBytes = -1;
                    m_resp.trickleBytes = 0;
                    extra.append({QByteArrayLiteral("Content-Range"),
                                  "bytes */" + QByteArray::number(total)});
                }
            }
        }

        const bool userLength = hasHeader(resp.headers, "Content-Length");
        const bool userConnection = hasHeader(resp.headers, "Connection");
        m_closeAfter = closeRequested;
        if (userConnection && hasToken(headerValue(resp.headers, "Connection"), "close"))
            m_closeAfter = true;
        QByteArray lengthValue;
        if (!userLength) {
            if (!resp.rawContentLength.isEmpty())
                lengthValue = resp.rawContentLength;
            else if (resp.sendContentLength)
                lengthValue = QByteArray::number(size);
        }
        // Without a trustworthy length the end of the body is the end of the connection.
        if (userLength || !resp.rawContentLength.isEmpty() || lengthValue.isEmpty())
            m_closeAfter = true;

        QByteArray header = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        for (const auto &h : resp.headers)
            header += h.first + ": " + h.second + "\r\n";
        for (const auto &h : extra) {
            if (!hasHeader(resp.headers, h.first.constData()))
                header += h.first + ": " + h.second + "\r\n";
        }
        if (!lengthValue.isEmpty())
            header += "Content-Length: " + lengthValue + "\r\n";
        if (m_closeAfter && !userConnection)
            header += "Connection: close\r\n";
        header += "\r\n";
        m_header = header;

        m_size = head ? 0 : size;
        m_queued = 0;
        m_limit = m_size;
        m_atLimit = AtLimit::Complete;
        if (m_resp.closeAfterBytes >= 0) {
            m_limit = qMin(m_resp.closeAfterBytes, m_size);
            m_atLimit = AtLimit::Close;
        }
        if (m_resp.stallAfterBytes >= 0 && m_resp.stallAfterBytes < m_limit) {
            m_limit = m_resp.stallAfterBytes;
            m_atLimit = AtLimit::Stall;
        }

        if (m_resp.headerDelayMs > 0) {
            m_state = State::Delaying;
            QTimer::singleShot(m_resp.headerDelayMs, Qt::PreciseTimer, this, [this] {
                if (m_state == State::Delaying)
                    sendHeaders();
            });
        } else {
            sendHeaders();
        }
    }

    void writeTracked(const QByteArray &data, bool body)
    {
        if (data.isEmpty() || m_state == State::Dead)
            return;
        const qint64 written = m_socket->write(data);
        if (written > 0)
            m_inFlight.push_back({m_target, m_request, written, body});
    }

    void writeBody(qint64 n)
    {
        const qint64 pos = m_start + m_queued;
        const QByteArray data = m_generated
                                    ? TestHttpServer::patternBytes(m_resp.generatedOffset + pos, n)
                                    : m_literal.mid(pos, n);
        m_queued += n;
        writeTracked(data, true);
    }

    bool trickling() const { return m_resp.trickleBytes > 0; }

    void sendHeaders()
    {
        m_state = State::Sending;
        writeTracked(m_header, false);
        m_header.clear();
        if (m_state != State::Sending)
            return;
        if (m_queued >= m_limit) {
            reachedLimit();
        } else if (trickling()) {
            trickleTick();
            if (m_state == State::Sending)
                m_trickle->start(qMax(0, m_resp.trickleIntervalMs));
        } else {
            pump();
        }
    }

    void pump()
    {
        if (m_state == State::Endless && !trickling()) {
            static const QByteArray filler(kChunk, 'x');
            while (m_state == State::Endless && m_socket->bytesToWrite() < kHighWater)
                writeTracked(filler, false);
            return;
        }
        if (m_state != State::Sending || trickling())
            return;
        while (m_queued < m_limit && m_socket->bytesToWrite() < kHighWater &&
               m_state == State::Sending)
            writeBody(qMin(kChunk, m_limit - m_queued));
        if (m_state == State::Sending && m_queued >= m_limit)
            reachedLimit();
    }

    void trickleTick()
    {
        if (m_state == State::Endless) {
            if (m_socket->bytesToWrite() < kHighWater)
                writeTracked(QByteArray(m_resp.trickleBytes, 'x'), false);
            return;
        }
        if (m_state != State::Sending) {
            m_trickle->stop();
            return;
        }
        if (m_socket->bytesToWrite() >= kHighWater)
            return;
        writeBody(qMin(m_resp.trickleBytes, m_limit - m_queued));
        if (m_state == State::Sending && m_queued >= m_limit) {
            m_trickle->stop();
            reachedLimit();
        }
    }

    void reachedLimit()
    {
        switch (m_atLimit) {
        case AtLimit::Complete:
            if (m_closeAfter) {
                beginClose();
            } else {
                m_state = State::Idle;
                QMetaObject::invokeMethod(this, &Connection::processBuffer, Qt::QueuedConnection);
            }
            break;
        case AtLimit::Stall:
            m_state = State::Stalled;
            break;
        case AtLimit::Close:
            beginClose();
            break;
        }
    }

    // Closes right behind the queued data: QAbstractSocket flushes its buffer, then
    // sends FIN, so the client gets the last bytes and the close back to back.
    // (A pause before the FIN makes QNetworkAccessManager 6.4 misbehave more often,
    // see the notes in testhttpserver.h.)
    void beginClose()
    {
        m_state = State::Closing;
        m_trickle->stop();
        m_socket->disconnectFromHost();
    }

    void onBytesWritten(qint64 n)
    {
        struct Sent
        {
            QString target;
            quint64 request;
            qint64 bytes;
        };
        QList<Sent> sent; // more than one only when one notification spans answers
        while (n > 0 && !m_inFlight.empty()) {
            Segment &s = m_inFlight.front();
            const qint64 take = qMin(n, s.bytes);
            if (s.body) {
                if (!sent.isEmpty() && sent.constLast().request == s.request &&
                    sent.constLast().target == s.target)
                    sent.last().bytes += take;
                else
                    sent.append({s.target, s.request, take});
            }
            s.bytes -= take;
            n -= take;
            if (s.bytes == 0)
                m_inFlight.pop_front();
        }
        if (!sent.isEmpty()) {
            QMutexLocker lock(&m_shared->mutex);
            for (const Sent &piece : std::as_const(sent)) {
                m_shared->bodyBytes[piece.target] += piece.bytes;
                if (piece.request != 0)
                    m_shared->bodyBytesByRequest[piece.request] += piece.bytes;
            }
        }
        pump();
    }

    QTcpSocket *m_socket;
    std::shared_ptr<Shared> m_shared;
    TestHttpServer *m_owner;
    int m_number;
    bool m_counted = true;
    QTimer *m_trickle = nullptr;
    QByteArray m_in;
    qint64 m_skip = 0;
    State m_state = State::Idle;
    std::deque<Segment> m_inFlight;

    // The response being sent.
    ScriptedResponse m_resp;
    QString m_target;
    quint64 m_request = 0;
    QByteArray m_header;
    bool m_generated = false;
    QByteArray m_literal;
    qint64 m_start = 0;  // offset of the first body byte within the full body (ranges)
    qint64 m_size = 0;   // body bytes this response should carry
    qint64 m_limit = 0;  // body bytes to send before m_atLimit applies
    qint64 m_queued = 0; // body bytes handed to the socket
    AtLimit m_atLimit = AtLimit::Complete;
    bool m_closeAfter = false;
};

class Worker : public QObject
{
public:
    Worker(std::shared_ptr<Shared> shared, TestHttpServer *owner)
        : m_shared(std::move(shared)), m_owner(owner)
    {
    }

    bool listen()
    {
        if (m_server)
            return m_server->isListening();
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &Worker::accept);
        if (!m_server->listen(QHostAddress::LocalHost, 0)) {
            qWarning("TestHttpServer: listen failed: %s", qPrintable(m_server->errorString()));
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
        if (m_server)
            m_server->close();
        delete m_connections; // each Connection aborts its socket
        m_connections = nullptr;
        delete m_server;
        m_server = nullptr;
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            int number = 0;
            {
                QMutexLocker lock(&m_shared->mutex);
                number = ++m_shared->connections;
                ++m_shared->openConnections;
            }
            if (!m_connections)
                m_connections = new QObject(this);
            new Connection(socket, m_shared, m_owner, number, m_connections);
        }
    }

    std::shared_ptr<Shared> m_shared;
    TestHttpServer *m_owner;
    QTcpServer *m_server = nullptr;
    QObject *m_connections = nullptr; // parent of the live Connection objects
};

} // namespace

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_worker = new Worker(m_shared, this);
    m_worker->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("TestHttpServer"));
    m_thread.start();
}

TestHttpServer::~TestHttpServer()
{
    if (m_thread.isRunning()) {
        auto *worker = static_cast<Worker *>(m_worker);
        QMetaObject::invokeMethod(
            worker, [worker] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    delete m_worker; // its thread has finished; it has no children left
}

bool TestHttpServer::listen()
{
    bool ok = false;
    auto *worker = static_cast<Worker *>(m_worker);
    QMetaObject::invokeMethod(
        worker, [worker, &ok] { ok = worker->listen(); }, Qt::BlockingQueuedConnection);
    return ok;
}

quint16 TestHttpServer::port() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->port;
}

QString TestHttpServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl TestHttpServer::url(const QString &path) const
{
    return QUrl(base() + path);
}

void TestHttpServer::route(const QString &pathWithQuery, const ScriptedResponse &response)
{
    routeSequence(pathWithQuery, {response});
}

void TestHttpServer::routeSequence(const QString &pathWithQuery,
                                   const QList<ScriptedResponse> &responses)
{
    QMutexLocker lock(&m_shared->mutex);
    Shared::Route &r = m_shared->routes[pathWithQuery];
    r.responses = responses;
    r.next = 0;
}

void TestHttpServer::removeRoute(const QString &pathWithQuery)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.remove(pathWithQuery);
}

QStringList TestHttpServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    QStringList out;
    out.reserve(m_shared->records.size());
    for (const RecordedRequest &r : std::as_const(m_shared->records))
        out.append(r.target);
    return out;
}

QList<RecordedRequest> TestHttpServer::recordedRequests() const
{
    QMutexLocker lock(&m_shared->mutex);
    QList<RecordedRequest> records = m_shared->records;
    for (RecordedRequest &record : records)
        record.bodyBytesSent = m_shared->bodyBytesByRequest.value(record.serial, 0);
    return records;
}

int TestHttpServer::requestCount(const QString &pathWithQuery) const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->counts.value(pathWithQuery, 0);
}

qint64 TestHttpServer::bodyBytesSent(const QString &pathWithQuery) const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->bodyBytes.value(pathWithQuery, 0);
}

int TestHttpServer::connectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->connections;
}

int TestHttpServer::openConnectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->openConnections;
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->records.clear();
    m_shared->counts.clear();
    m_shared->bodyBytes.clear();
    m_shared->bodyBytesByRequest.clear();
}

bool TestHttpServer::waitForRequest(const QString &pathWithQuery, int timeoutMs)
{
    return waitForRequestCount(pathWithQuery, 1, timeoutMs);
}

bool TestHttpServer::waitForRequestCount(const QString &pathWithQuery, int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (requestCount(pathWithQuery) >= count)
            return true;
        const qint64 remaining = timeoutMs - timer.elapsed();
        if (remaining <= 0)
            return false;
        QEventLoop loop;
        QTimer::singleShot(int(qMin<qint64>(remaining, 5)), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QByteArray TestHttpServer::patternBytes(qint64 offset, qint64 size)
{
    if (size <= 0)
        return QByteArray();
    QByteArray out(size, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(out.data());
    quint64 i = quint64(offset);
    qint64 k = 0;
    while (k < size) {
        // Within one 8 KiB block (i >> 13) is constant: byte = (i * 131 + block) & 0xff.
        const quint64 block = i >> 13;
        const qint64 run = qMin<qint64>(size - k, qint64(((block + 1) << 13) - i));
        unsigned char v = static_cast<unsigned char>((i * 131u + block) & 0xffu);
        for (qint64 j = 0; j < run; ++j) {
            p[k + j] = v;
            v = static_cast<unsigned char>(v + 131u);
        }
        k += run;
        i += quint64(run);
    }
    return out;
}
