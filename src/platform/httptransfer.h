#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

class QEventLoop;

// The window's HTTP transfer component. One request at a time: Execute starts a GET
// and returns at once; StateChanged reports, always later through the event loop,
// either 11 (the transfer failed) or 12 (the status and headers of a 2xx response
// have arrived and the body can be read). After 12 the body is read with GetChunk,
// which hands it out as it arrives, so no layer holds a whole body.
class HttpTransfer final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint16 icError = 11;
    static constexpr qint16 icResponseCompleted = 12;

    struct Limits
    {
        int stallTimeoutMs = 30000;      // no byte for this long: failed
        int slowWindowMs = 60000;        // under 1 KiB/s over this long: failed
        qint64 readBufferBytes = 1 << 20;
        int maxRedirects = 10;
    };

    // When the body is asked for. Deferred: StateChanged(12) reports the headers of a HEAD
    // request and the first GetChunk asks for the body, so a transfer decided against on
    // its headers alone costs the server no body. A body whose Content-Length differs from
    // the one announced by HEAD fails the transfer. A server that does not answer HEAD
    // with a 2xx and a length is asked with GET straight away, as if Immediate.
    enum class Body { Immediate, Deferred };

    explicit HttpTransfer(QObject *parent = nullptr);
    HttpTransfer(const Limits &limits, QObject *parent = nullptr);
    ~HttpTransfer() override;

    void Execute(const QString &url, const QString &operation, Body body = Body::Immediate);
    // At most `size` bytes of the body; waits for them when none are buffered.
    // Empty once the body has ended, whether complete or not: see transferFailed().
    QByteArray GetChunk(int size, int dataType);
    // The header's raw text as received; several headers of the name are joined by ", ".
    QString GetHeader(const QString &name) const;
    // Drops the current transfer; the rest of its body is never sent.
    void Cancel();

    // Fetches a small file whole, waiting for it in a nested event loop; nothing when it
    // fails or is larger than `limit`.
    static std::optional<QByteArray> fetchWhole(const QString &url, qint64 limit,
                                                const Limits &limits);

    // The current transfer has ended short of a complete body (error, abort, stall).
    bool transferFailed() const { return m_failed; }
    // Counts the transfers started, so a caller can tell that its transfer was replaced.
    quint64 transferSerial() const { return m_serial; }

Q_SIGNALS:
    void StateChanged(qint16 State);

private:
    QNetworkRequest request() const;
    void requestBody();
    // Stall and slow-rate limits count from now.
    void watchPace();
    void onProbeFinished();
    void onMetaData();
    void onFinished();
    void onProgress(qint64 received);
    void checkPace();
    void fail();
    void report(qint16 state);
    void dropReply();

    Limits m_limits;
    QNetworkAccessManager m_network;
    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    QPointer<QNetworkReply> m_probe;
    // Set while the headers handed out are those of a HEAD answer.
    std::optional<QList<QNetworkReply::RawHeaderPair>> m_probedHeaders;
    qint64 m_probedLength = -1;
    QEventLoop *m_waiting = nullptr;
    std::function<void()> m_wake;
    QTimer m_watchdog;
    QTimer m_reportTimer;
    qint16 m_pendingState = 0;
    QElapsedTimer m_sinceByte;
    QElapsedTimer m_window;
    qint64 m_received = 0;
    qint64 m_windowStartReceived = 0;
    quint64 m_serial = 0;
    bool m_reported = false;
    bool m_finished = false;
    bool m_failed = false;
};
