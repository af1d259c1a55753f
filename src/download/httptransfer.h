#pragma once

#include "download/failure.h"
#include "download/transferlimits.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class ProxyAccess;
class QEventLoop;

// The window's HTTP transfer component. Execute starts a GET (or, for a body that may not
// be wanted, a HEAD first) and returns at once, dropping the transfer before it; requests
// asked for ahead run beside it. StateChanged reports, always later through the event
// loop, either 11 (the transfer failed: failure() says why) or 12 (the status and headers
// of an answer that is the file, a 200 or an asked-for 206, have arrived and the body can
// be read). After 12 the body is read with GetChunk, which hands it out as it arrives, so
// no layer holds a whole body.
class HttpTransfer final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint16 icError = 11;
    static constexpr qint16 icResponseCompleted = 12;

    using Limits = TransferLimits;

    // When the body is asked for. Deferred: StateChanged(12) reports the headers of a HEAD
    // request and the first GetChunk asks for the body, so a transfer decided against on
    // its headers alone costs the server no body. A body whose Content-Length differs from
    // the one announced by HEAD fails the transfer. A server that does not answer HEAD
    // with a 200 and a length is asked with GET straight away, as if Immediate.
    enum class Body
    {
        Immediate,
        Deferred
    };

    // Every transfer of the program goes through the one `network`, which must outlive
    // the component: the replies it holds are the network's.
    HttpTransfer(QNetworkAccessManager &network, const Limits &limits, QObject *parent = nullptr);
    ~HttpTransfer() override;

    // How every request names the program; empty: the network layer's own name.
    void setUserAgent(const QByteArray &userAgent) { m_userAgent = userAgent; }
    // Told, in one line each, what a request asked and was answered (method, address,
    // status, the headers that decide, redirects, proxy, time) and how it ended.
    using Trace = std::function<void(const QString &line)>;
    void setTrace(Trace trace) { m_trace = std::move(trace); }

    // What a request adds to a plain GET.
    struct Options
    {
        QList<QPair<QByteArray, QByteArray>> headers; // e.g. Range and If-Range
        // A 206 is an answer (to a request that asked for a range); otherwise it fails
        // like any other status but 200.
        bool acceptPartial = false;
    };

    void Execute(const QString &url, const QString &operation, Body body = Body::Immediate);
    void Execute(const QString &url, const QString &operation, Body body, const Options &options);
    // At most `size` bytes of the body; waits for them when none are buffered.
    // Empty once the body has ended, whether complete or not: see failure().
    QByteArray GetChunk(int size);
    // The same, into `buffer`: a loop that reads into one buffer allocates nothing per read.
    void GetChunkInto(QByteArray &buffer, int size);
    // The header's raw text as received; several headers of the name are joined by ", ".
    QString GetHeader(const QString &name) const;
    // Drops the current transfer; the rest of its body is never sent.
    void Cancel();
    // While `held`, the stall and slow-rate limits do not count: nothing can arrive while
    // a person is asked for the proxy's password. Once released they count afresh.
    void holdClocks(bool held);
    // Holds the clocks whenever `proxy` asks a person.
    void followAsking(const ProxyAccess &proxy);

    // Asks for these URLs now, each with a GET, so their answers are on their way when
    // Execute() comes to them; each answer waits, bounded by the read buffer, until then.
    // Requests ahead no longer among `urls` are dropped. Execute() takes over the request
    // ahead for its URL, unless it failed or its connection closed before its turn: then it
    // asks again. Its stall clock starts with its turn.
    void askAhead(const QStringList &urls);
    void dropRequestsAhead();
    // The URLs asked for ahead and not yet taken or dropped.
    QStringList askedAhead() const;

    // Why the current transfer ended short of a complete body (error, abort, stall);
    // nothing while it runs or once it ended well.
    const std::optional<Failure> &failure() const { return m_failure; }
    // The HTTP status of the current transfer's answer; 0 before one arrived.
    int status() const { return m_status; }
    // The Retry-After of the current transfer's answer as sent, also of one that failed.
    QByteArray retryAfter() const { return m_retryAfter; }
    // The network layer's error, when the transfer failed with one.
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    // Counts the transfers started, so a caller can tell that its transfer was replaced.
    quint64 transferSerial() const { return m_serial; }
    // The answer came with a status line but not one header field. The network layer drops
    // every field of a header beyond its limits (a field over 100 KiB, more than 100 fields,
    // over 256 KiB in all), so this is what such a header looks like.
    bool answeredWithoutFields() const;

    struct Whole
    {
        std::optional<QByteArray> body;
        std::optional<Failure> failure;
        // As networkError() and retryAfter() tell them of the fetch that failed.
        QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
        QByteArray retryAfter;
    };
    // Fetches a small file whole, waiting for it in a nested event loop; a failure when it
    // cannot be had or is larger than `limit`. With `proxy`, as followAsking().
    static Whole fetchWhole(QNetworkAccessManager &network, const QString &url, qint64 limit,
                            const Limits &limits, const ProxyAccess *proxy = nullptr);

Q_SIGNALS:
    void StateChanged(qint16 State);

private:
    // Idle before the transfer's request; Probing while a HEAD runs; Probed once its
    // headers were reported and until the body is first read; Requested until a GET's
    // headers are in; Reading while its body may still come; Ended once the transfer has
    // gone through finish(), the one way every transfer ends. Only ever forward.
    enum class Phase
    {
        Idle,
        Probing,
        Probed,
        Requested,
        Reading,
        Ended
    };
    void enter(Phase phase);

    QNetworkRequest request() const;
    QNetworkRequest request(const QUrl &url) const;
    void requestBody();
    // Takes the request ahead for `url`, as it was asked for, when it is still good.
    bool takeRequestAhead(const QString &url);
    // Every reply is owned by one of these; it is deleted from the event loop (see
    // LaterDelete).
    struct LaterDelete
    {
        void operator()(QNetworkReply *reply) const;
    };
    using Reply = std::unique_ptr<QNetworkReply, LaterDelete>;

    void follow(Reply reply);
    // Stall and slow-rate limits count from now; so does the header limit of a request
    // whose answer's header is awaited.
    void watchPace();
    // The header limit counts from the request sent until its answer's header is whole
    // (of each hop of a redirect); meanwhile no byte can be counted, so the stall limit
    // waits. What is watched is the current request, or its probe.
    void watchHeader(QNetworkReply *reply);
    void headerSent();
    void headerArrived();
    // A request ahead whose answer's header does not end within the limit is dropped.
    void watchAheadHeader(const QString &url, QNetworkReply *reply);
    void onProbeFinished();
    void traceAnswer(const QNetworkReply &reply, const char *method) const;
    void onMetaData();
    void onFinished();
    bool acceptable(int status) const;
    Failure statusFailure(int status, const QString &reason) const;
    void onProgress(qint64 received);
    void checkPace();
    // The one way a transfer ends: with a failure, or (nothing) with its whole body
    // delivered by the network layer.
    enum ReplyAfter
    {
        DropReply,
        KeepReply
    };
    void finish(const std::optional<Failure> &failure, ReplyAfter after = DropReply);
    Failure failureOf(QNetworkReply *reply) const;
    void report(qint16 state);
    void dropReplies();

    QNetworkAccessManager &m_network;
    Limits m_limits;
    QByteArray m_userAgent;
    Trace m_trace;
    QElapsedTimer m_requestClock;
    int m_redirects = 0;
    Phase m_phase = Phase::Idle;
    QUrl m_url;
    Options m_options;
    QByteArray m_retryAfter;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
    Reply m_reply;
    Reply m_probe;
    std::map<QString, Reply> m_ahead;
    // Set while the headers handed out are those of a HEAD answer.
    std::optional<QList<QNetworkReply::RawHeaderPair>> m_probedHeaders;
    qint64 m_probedLength = -1;
    QString m_tlsComplaint;
    std::optional<Failure> m_failure;
    int m_status = 0;
    QEventLoop *m_waiting = nullptr;
    std::function<void()> m_wake;
    QTimer m_watchdog;
    QTimer m_reportTimer;
    qint16 m_pendingState = 0;
    QElapsedTimer m_sinceByte;
    bool m_awaitingHeader = false;
    bool m_requestSent = false; // of the reply watched, since it was made
    QDeadlineTimer m_headerDeadline;
    QElapsedTimer m_window;
    qint64 m_received = 0;
    qint64 m_windowStartReceived = 0;
    quint64 m_serial = 0;
    bool m_headersReported = false;
    bool m_clocksHeld = false;
    QList<QPointer<QTimer>> m_heldAheadClocks; // stopped while the clocks are held
};
