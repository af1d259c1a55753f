// Scriptable HTTP/1.1 server for the tests: 127.0.0.1 only, runs in its own thread.
//
// A test routes request targets to ScriptedResponse values, points the code under
// test at url("/path"), and afterwards asserts on what the server saw and sent
// (requests(), requestCount(), bodyBytesSent()). The server never needs the
// caller's event loop: it keeps serving while the test's main thread sits in a
// nested or modal event loop, or even blocks (e.g. QTcpSocket::waitForReadyRead).
//
// Behaviour in short:
// - Keep-alive: several requests per connection (also pipelined, answered in
//   order) and several connections at once. Request bodies are skipped. HEAD gets
//   the GET headers (with the GET Content-Length) and no body.
// - The connection is closed after the response (and "Connection: close" sent,
//   unless the route's own headers carry a Connection header) when the request
//   asked for it, or when the response has no trustworthy length: sendContentLength
//   false, a rawContentLength, or a Content-Length among the route's headers.
// - closeAfterBytes >= 0: the connection is closed after min(closeAfterBytes, body
//   size) body bytes, right behind them. stallAfterBytes >= 0 and smaller than that
//   point: that many body bytes, then silence with the connection open until the
//   client closes it or the server is destroyed.
// - trickleBytes > 0: the first piece goes out right after the headers, then one
//   piece every trickleIntervalMs.
// - Generated bodies are produced piece by piece (256 KiB) while the socket's
//   buffer holds less than 1 MiB; a client that stops reading stops the server.
//   A client that closes the socket stops the transfer; bodyBytesSent() counts
//   only bytes the socket reported written (bytesWritten), headers excluded.
// - Unknown targets get 404 with a small HTML body; malformed requests get 400 and
//   a closed connection and are not recorded.
//
// QNetworkAccessManager (Qt 6.4) quirks this server makes visible; write the tests
// of the code under test with them in mind:
// - When the server closes a connection (no/raw Content-Length, closeAfterBytes,
//   the server being destroyed), QNAM at times silently re-sends the same GET on a
//   new connection, after or while finishing the reply (seen when the answer was cut
//   and Qt finished the reply short with NoError). The repeat carries the same headers
//   and nobody reads its answer. So for such routes expect requestCount() >= 1, give
//   routeSequence() a last entry that is harmless to serve twice, and count the bytes
//   sent for the requests that matter (RecordedRequest::bodyBytesSent) rather than
//   the target's sum.
// - When the server closes in the middle of a body with a Content-Length, QNAM at
//   times finishes the reply with NoError and a short body. Code that downloads must
//   compare the bytes it got with Content-Length / the expected size itself.
// - Set QNetworkProxy::NoProxy on the test's QNetworkAccessManager (or make sure no
//   proxy environment applies to 127.0.0.1).

#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <memory>

struct ScriptedResponse
{
    int status = 200;
    QByteArray reason = "OK";
    // Extra raw headers, sent as given (after the status line, before our own).
    QList<QPair<QByteArray, QByteArray>> headers;
    // The body, or ...
    QByteArray body;
    // ... >= 0: a body of this many bytes from patternBytes(generatedOffset, ...).
    qint64 generatedSize = -1;
    // "Content-Length: <size of the body>"; false: none, and the connection is
    // closed after the body (HTTP/1.0-style end of body, "Connection: close").
    bool sendContentLength = true;
    // Non-empty: send this text as the Content-Length value instead (may be
    // malformed, may be a list "5, 6"); the connection is closed after the body.
    QByteArray rawContentLength;
    // >= 0: close the connection after this many body bytes.
    qint64 closeAfterBytes = -1;
    // >= 0: send this many body bytes, then nothing more, keeping the connection open.
    qint64 stallAfterBytes = -1;
    // Wait before sending the status line.
    int headerDelayMs = 0;
    // > 0: send the body in pieces of trickleBytes, one every trickleIntervalMs.
    qint64 trickleBytes = 0;
    int trickleIntervalMs = 0;

    // Extensions.
    // Generated body byte k is patternBytes(generatedOffset + k, 1).
    qint64 generatedOffset = 0;
    // A 200 answer to "Range: bytes=a-b" / "bytes=a-" / "bytes=-n" becomes 206 with
    // Content-Range and that slice (416 with "Content-Range: bytes */size" if
    // unsatisfiable); "Accept-Ranges: bytes" is sent. Other Range forms are ignored.
    // A request with If-Range gets the slice only when that value is the strong ETag or
    // the Last-Modified among `headers` (compared as text); otherwise the whole body
    // with 200, as a server answers when the file has changed.
    // ETag, Last-Modified and Retry-After are sent through `headers`.
    bool honourRange = false;
    // With honourRange: If-Range is ignored, as some servers do; a Range always gets its slice.
    bool ignoreIfRange = false;
    // Non-empty: the answer is these bytes and then 'x' without end, until the client closes:
    // "HTTP/1.1 200 " gives an endless status line, "HTTP/1.1 200 OK\r\nX-Endless: " an
    // endless header field. Nothing else is sent. As fast as the client reads, or with
    // trickleBytes, that many every trickleIntervalMs. (Qt 6.4 reads a header one system
    // call per byte on a direct connection and does not return to its thread's event loop
    // while more is there: a server faster than that holds Qt's network thread, and what it
    // holds, until the server stops.)
    QByteArray endlessHeader;
};
Q_DECLARE_METATYPE(ScriptedResponse)

struct RecordedRequest
{
    QByteArray method;                            // "GET"
    QString target;                               // "/path?query", as sent
    QList<QPair<QByteArray, QByteArray>> headers; // as received, in order
    int connection = 0;                           // 1-based number of the connection it came on
    // Body bytes written to the socket in answer to this request (as bodyBytesSent()
    // counts them), as far as sent when recordedRequests() was called.
    qint64 bodyBytesSent = 0;
    quint64 serial = 0; // 1-based, in arrival order over the server's life
    // Value of the first header with that name (case-insensitive); null if absent.
    QByteArray header(const QByteArray &name) const;
};

class TestHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override; // stops its thread, closes connections

    bool listen(); // 127.0.0.1, ephemeral port; true if (already) listening
    quint16 port() const;
    QUrl url(const QString &path) const; // http://127.0.0.1:<port><path>
    QString base() const;                // "http://127.0.0.1:<port>"

    // Exact match on the request target (path plus query, as the client sent it).
    // Unknown targets get 404 with a small HTML body. Replaces an earlier route.
    void route(const QString &pathWithQuery, const ScriptedResponse &response);
    // The n-th request (counted from this call) gets responses[n]; the last one repeats.
    void routeSequence(const QString &pathWithQuery, const QList<ScriptedResponse> &responses);
    void removeRoute(const QString &pathWithQuery);

    QStringList requests() const;                    // request targets in arrival order
    QList<RecordedRequest> recordedRequests() const; // with method and headers
    int requestCount(const QString &pathWithQuery) const;
    // Body bytes actually written to sockets for that target (bytesWritten sums,
    // headers excluded), over all requests to it.
    qint64 bodyBytesSent(const QString &pathWithQuery) const;
    int connectionCount() const;     // connections accepted so far
    int openConnectionCount() const; // connections currently open
    void clearRequests();            // forget requests, counts and byte sums (routes stay)

    // Spins the caller's event loop (QEventLoop, polled every few ms) until that
    // target has been requested at least once / count times since the start or
    // clearRequests(). False on timeout.
    bool waitForRequest(const QString &pathWithQuery, int timeoutMs);
    bool waitForRequestCount(const QString &pathWithQuery, int count, int timeoutMs);

    // Deterministic content: byte i = (i * 131 + (i >> 13)) & 0xff.
    static QByteArray patternBytes(qint64 offset, qint64 size);

    struct Shared; // implementation detail, shared with the server thread

Q_SIGNALS:
    // Emitted in this object's thread (queued) for each request received.
    void requestReceived(const QString &pathWithQuery);

private:
    std::shared_ptr<Shared> m_shared;
    QThread m_thread;
    QObject *m_worker = nullptr;
};
