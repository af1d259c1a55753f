// Scriptable HTTP/1.1 server for the tests: 127.0.0.1 only, runs in its own thread.
//
// A test routes request targets to ScriptedResponse values, points the code under
// test at url("/path"), and afterwards asserts on what the server saw and sent
// (requests(), requestCount(), bodyBytesSent()). The server never needs the
// caller's event loop: it keeps serving while the test's main thread sits in a
// nested or modal event loop, or even blocks.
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

struct ScriptedResponse {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;   // extra raw headers, sent as given
    QByteArray body;                                 // the body, or
    qint64 generatedSize = -1;                       // >= 0: body of this many bytes from patternBytes()
    bool sendContentLength = true;                   // "Content-Length: <size of the body>"
    QByteArray rawContentLength;                     // non-empty: send this text as the Content-Length value instead
    qint64 closeAfterBytes = -1;                     // >= 0: close the connection after this many body bytes
    qint64 stallAfterBytes = -1;                     // >= 0: send this many body bytes, then nothing more, keeping the connection open
    int headerDelayMs = 0;                           // wait before sending the status line
    qint64 trickleBytes = 0; int trickleIntervalMs = 0; // > 0: send the body in pieces of trickleBytes every trickleIntervalMs

    // Extensions.
    qint64 generatedOffset = 0;  // generated body byte k is patternBytes(generatedOffset + k, 1)
    bool honourRange = false;    // a 200 answer to "Range: bytes=a-b" / "bytes=a-" / "bytes=-n" becomes
                                 // 206 with Content-Range and that slice (416 if unsatisfiable)
};
Q_DECLARE_METATYPE(ScriptedResponse)

struct RecordedRequest {
    QByteArray method;                               // "GET"
    QString target;                                  // "/path?query", as sent
    QList<QPair<QByteArray, QByteArray>> headers;    // as received, in order
    int connection = 0;                              // 1-based number of the connection it came on
    // Value of the first header with that name (case-insensitive); null if absent.
    QByteArray header(const QByteArray &name) const;
};

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;   // stops its thread, closes connections

    bool listen();                // 127.0.0.1, ephemeral port; true if (already) listening
    quint16 port() const;
    QUrl url(const QString &path) const;   // http://127.0.0.1:<port><path>
    QString base() const;                  // "http://127.0.0.1:<port>"

    // Exact match on the request target (path plus query, as the client sent it).
    // Unknown targets get 404 with a small HTML body. Replaces an earlier route.
    void route(const QString &pathWithQuery, const ScriptedResponse &response);
    // The n-th request (counted from this call) gets responses[n]; the last one repeats.
    void routeSequence(const QString &pathWithQuery, const QList<ScriptedResponse> &responses);
    void removeRoute(const QString &pathWithQuery);

    QStringList requests() const;          // request targets in arrival order
    QList<RecordedRequest> recordedRequests() const;   // with method and headers
    int requestCount(const QString &pathWithQuery) const;
    // Body bytes actually written to sockets for that target (bytesWritten sums,
    // headers excluded), over all requests to it.
    qint64 bodyBytesSent(const QString &pathWithQuery) const;
    int connectionCount() const;           // connections accepted so far
    int openConnectionCount() const;       // connections currently open
    void clearRequests();                  // forget requests, counts and byte sums (routes stay)

    // Spins the caller's event loop (QEventLoop, polled every few ms) until that
    // target has been requested at least once / count times since the start or
    // clearRequests(). False on timeout.
    bool waitForRequest(const QString &pathWithQuery, int timeoutMs);
    bool waitForRequestCount(const QString &pathWithQuery, int count, int timeoutMs);

    // Deterministic content: byte i = (i * 131 + (i >> 13)) & 0xff.
    static QByteArray patternBytes(qint64 offset, qint64 size);

    struct Shared;   // implementation detail, shared with the server thread

Q_SIGNALS:
    // Emitted in this object's thread (queued) for each request received.
    void requestReceived(const QString &pathWithQuery);

private:
    std::shared_ptr<Shared> m_shared;
    QThread m_thread;
    QObject *m_worker = nullptr;
};
