#include "download/httptransfer.h"

#include "download/proxyaccess.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QSslError>

#include <algorithm>

namespace {

// The header clock a request ahead carries while it waits for its turn.
const QString kAheadClock = QStringLiteral("orvelle-ahead-header-clock");

} // namespace

HttpTransfer::HttpTransfer(QNetworkAccessManager &network, const Limits &limits, QObject *parent)
    : QObject(parent), m_network(network), m_limits(limits)
{
    m_watchdog.setInterval(
        std::clamp(std::min(m_limits.stallTimeoutMs, m_limits.headerTimeoutMs) / 4, 10, 1000));
    connect(&m_watchdog, &QTimer::timeout, this, &HttpTransfer::checkPace);
    // States are reported from a timer rather than a queued call: a handler that runs
    // nested event loops from inside a queued call can leave network data undelivered.
    m_reportTimer.setSingleShot(true);
    m_reportTimer.setInterval(0);
    connect(&m_reportTimer, &QTimer::timeout, this,
            [this] { Q_EMIT StateChanged(m_pendingState); });
}

HttpTransfer::~HttpTransfer()
{
    dropReplies();
    m_reportTimer.stop();
}

void HttpTransfer::Execute(const QString &url, const QString &operation, Body body)
{
    Execute(url, operation, body, Options());
}

void HttpTransfer::Execute(const QString &url, const QString &operation, Body body,
                           const Options &options)
{
    dropReplies();
    m_options = options;
    m_retryAfter.clear();
    m_networkError = QNetworkReply::NoError;
    m_reportTimer.stop();
    ++m_serial;
    m_requestClock.start();
    m_redirects = 0;
    m_phase = Phase::Idle;
    m_headersReported = false;
    m_failure.reset();
    m_status = 0;
    m_received = 0;
    m_windowStartReceived = 0;
    m_probedHeaders.reset();
    m_probedLength = -1;
    m_tlsComplaint.clear();
    m_awaitingHeader = false;
    m_requestSent = false;

    m_url = QUrl(url, QUrl::StrictMode);
    const QString scheme = m_url.scheme();
    const bool usable = operation.compare(u"get", Qt::CaseInsensitive) == 0 && m_url.isValid() &&
                        (scheme == u"http" || scheme == u"https") && !m_url.host().isEmpty();
    if (!usable) {
        // A request that cannot even be started fails like any other, later.
        finish(Failure::of(FailureKind::Network, url,
                           QStringLiteral("不是可用的 http 或 https 地址")));
        return;
    }

    // A request ahead asked for the whole file; one that asks for the rest of a kept part
    // is asked afresh.
    if (m_options.headers.isEmpty() && takeRequestAhead(url))
        return;
    if (body == Body::Deferred) {
        enter(Phase::Probing);
        watchPace();
        m_probe.reset(m_network.head(request()));
        watchHeader(m_probe.get());
        connect(m_probe.get(), &QNetworkReply::finished, this, &HttpTransfer::onProbeFinished);
        return;
    }
    requestBody();
}

QNetworkRequest HttpTransfer::request() const
{
    return request(m_url);
}

QNetworkRequest HttpTransfer::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_limits.maxRedirects);
    // The body must arrive as the server counted it in Content-Length.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!m_userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    for (const auto &[name, value] : m_options.headers)
        request.setRawHeader(name, value);
    return request;
}

void HttpTransfer::requestBody()
{
    Reply reply(m_network.get(request()));
    // Unbounded by default: the whole body would pile up in memory.
    reply->setReadBufferSize(m_limits.readBufferBytes);
    follow(std::move(reply));
}

void HttpTransfer::askAhead(const QStringList &urls)
{
    for (auto it = m_ahead.begin(); it != m_ahead.end();) {
        if (urls.contains(it->first)) {
            ++it;
            continue;
        }
        it = m_ahead.erase(it);
    }
    for (const QString &text : urls) {
        if (m_ahead.count(text))
            continue;
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
            continue;
        QNetworkReply *reply = m_network.get(request(url));
        reply->setReadBufferSize(m_limits.readBufferBytes);
        watchAheadHeader(text, reply);
        m_ahead.emplace(text, Reply(reply));
    }
}

void HttpTransfer::dropRequestsAhead()
{
    m_ahead.clear();
}

QStringList HttpTransfer::askedAhead() const
{
    QStringList urls;
    for (const auto &ahead : m_ahead)
        urls.append(ahead.first);
    return urls;
}

bool HttpTransfer::takeRequestAhead(const QString &url)
{
    const auto found = m_ahead.find(url);
    if (found == m_ahead.end())
        return false;
    Reply reply = std::move(found->second);
    m_ahead.erase(found);
    if (!reply)
        return false;
    // An answer is kept, whatever its status; a connection that failed or closed before
    // the whole body came is asked again, as if it had never been asked ahead.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Errors below ContentAccessDenied are the connection's, not the server's answer.
    const bool connectionFailed = reply->error() != QNetworkReply::NoError &&
                                  reply->error() < QNetworkReply::ContentAccessDenied;
    const bool bodyCut = reply->isFinished() && reply->error() == QNetworkReply::NoError &&
                         length.isValid() && reply->bytesAvailable() < length.toLongLong();
    if ((reply->isFinished() && !answered) || connectionFailed || bodyCut)
        return false;
    // The time its header has had so far counts.
    QTimer *clock = reply->findChild<QTimer *>(kAheadClock, Qt::FindDirectChildrenOnly);
    // A clock held while a person is asked for the proxy's password starts again whole.
    const int headerLeftMs = !clock                              ? -1
                             : m_heldAheadClocks.contains(clock) ? clock->interval()
                             : clock->isActive()                 ? clock->remainingTime()
                                                                 : -1;
    delete clock;
    follow(std::move(reply));
    if (headerLeftMs >= 0) {
        m_awaitingHeader = true;
        m_requestSent = true;
        m_headerDeadline.setRemainingTime(headerLeftMs);
    }
    // What already happened to it is handled as if it happened now.
    onMetaData();
    if (m_reply && m_reply->isFinished())
        onFinished();
    return true;
}

void HttpTransfer::follow(Reply reply)
{
    enter(Phase::Requested);
    m_reply = std::move(reply);
    m_awaitingHeader = false;
    m_requestSent = false;
    watchHeader(m_reply.get());
    connect(m_reply.get(), &QNetworkReply::metaDataChanged, this, &HttpTransfer::onMetaData);
    connect(m_reply.get(), &QNetworkReply::downloadProgress, this, &HttpTransfer::onProgress);
    connect(m_reply.get(), &QNetworkReply::finished, this, &HttpTransfer::onFinished);
    connect(m_reply.get(), &QNetworkReply::redirected, this, [this](const QUrl &to) {
        ++m_redirects;
        if (m_trace)
            m_trace(QStringLiteral("redirected to %1").arg(to.toString(QUrl::RemoveUserInfo)));
    });
    connect(m_reply.get(), &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList complaints;
        for (const QSslError &error : errors)
            complaints.append(error.errorString());
        m_tlsComplaint = complaints.join(QStringLiteral("; "));
    });
    watchPace();
}

void HttpTransfer::watchPace()
{
    m_sinceByte.start();
    m_window.start();
    m_windowStartReceived = m_received;
    if (m_awaitingHeader)
        m_headerDeadline.setRemainingTime(m_limits.headerTimeoutMs);
    if (!m_clocksHeld)
        m_watchdog.start();
}

void HttpTransfer::holdClocks(bool held)
{
    if (held == m_clocksHeld)
        return;
    m_clocksHeld = held;
    if (held) {
        m_watchdog.stop();
        for (const auto &[url, reply] : m_ahead) {
            QTimer *clock =
                reply ? reply->findChild<QTimer *>(kAheadClock, Qt::FindDirectChildrenOnly)
                      : nullptr;
            if (clock && clock->isActive()) {
                clock->stop();
                m_heldAheadClocks.append(clock);
            }
        }
        return;
    }
    // The time the person took counts for no transfer: each starts its limits again.
    for (const QPointer<QTimer> &clock : std::as_const(m_heldAheadClocks)) {
        if (clock)
            clock->start();
    }
    m_heldAheadClocks.clear();
    if (m_phase == Phase::Probing || m_phase == Phase::Requested || m_phase == Phase::Reading)
        watchPace();
}

void HttpTransfer::followAsking(const ProxyAccess &proxy)
{
    holdClocks(proxy.asking());
    connect(&proxy, &ProxyAccess::askingChanged, this, &HttpTransfer::holdClocks);
}

void HttpTransfer::watchHeader(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::requestSent, this, &HttpTransfer::headerSent);
    // A redirect's hop ends with its header; the next hop's request starts the clock again.
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpTransfer::headerArrived);
    connect(reply, &QNetworkReply::redirected, this, &HttpTransfer::headerArrived);
}

void HttpTransfer::headerSent()
{
    m_requestSent = true;
    m_awaitingHeader = true;
    m_headerDeadline.setRemainingTime(m_limits.headerTimeoutMs);
}

void HttpTransfer::headerArrived()
{
    if (!m_awaitingHeader)
        return;
    m_awaitingHeader = false;
    // The header's bytes were the last to arrive.
    m_sinceByte.restart();
}

void HttpTransfer::watchAheadHeader(const QString &url, QNetworkReply *reply)
{
    // Its connection is closed with it, and with that whatever of the header Qt holds; at
    // its turn it is asked for again, watched as the current transfer is.
    auto *clock = new QTimer(reply);
    clock->setObjectName(kAheadClock);
    clock->setSingleShot(true);
    clock->setInterval(m_limits.headerTimeoutMs);
    connect(reply, &QNetworkReply::requestSent, clock, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::metaDataChanged, clock, &QTimer::stop);
    connect(reply, &QNetworkReply::redirected, clock, &QTimer::stop);
    connect(reply, &QNetworkReply::finished, clock, &QTimer::stop);
    connect(clock, &QTimer::timeout, this, [this, url, reply] {
        const auto found = m_ahead.find(url);
        if (found != m_ahead.end() && found->second.get() == reply)
            m_ahead.erase(found);
    });
}

bool HttpTransfer::answeredWithoutFields() const
{
    return !m_probedHeaders && m_reply &&
           m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
           m_reply->rawHeaderPairs().isEmpty();
}

void HttpTransfer::onProbeFinished()
{
    const Reply probe = std::move(m_probe);
    if (!probe)
        return;
    traceAnswer(*probe, "HEAD");
    const int code = probe->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = probe->header(QNetworkRequest::ContentLengthHeader);
    if (probe->error() != QNetworkReply::NoError || code != 200 || !length.isValid()) {
        requestBody();
        return;
    }
    m_probedHeaders = probe->rawHeaderPairs();
    m_probedLength = length.toLongLong();
    m_status = code;
    m_watchdog.stop();
    enter(Phase::Probed);
    m_headersReported = true;
    report(icResponseCompleted);
}

QByteArray HttpTransfer::GetChunk(int size)
{
    QByteArray chunk;
    GetChunkInto(chunk, size);
    return chunk;
}

void HttpTransfer::GetChunkInto(QByteArray &buffer, int size)
{
    const quint64 serial = m_serial;
    if (m_phase == Phase::Probed)
        requestBody();
    buffer.resize(0);
    for (;;) {
        if (!m_reply || serial != m_serial)
            return;
        if (m_reply->bytesAvailable() > 0) {
            // Only what is there, into the caller's buffer, whose room is kept between reads.
            const qint64 wanted = std::min<qint64>(size, m_reply->bytesAvailable());
            buffer.resize(wanted);
            buffer.resize(std::max<qint64>(m_reply->read(buffer.data(), wanted), 0));
            return;
        }
        if (m_phase == Phase::Ended || m_reply->isFinished())
            return;

        QEventLoop wait;
        bool woken = false;
        const auto wake = [&] {
            woken = true;
            wait.quit();
        };
        const auto onData = connect(m_reply.get(), &QNetworkReply::readyRead, &wait, wake);
        const auto onEnd = connect(m_reply.get(), &QNetworkReply::finished, &wait, wake);
        m_waiting = &wait;
        m_wake = wake;
        wait.exec();
        m_waiting = nullptr;
        m_wake = nullptr;
        disconnect(onData);
        disconnect(onEnd);
        if (!woken) {
            // The application is quitting and no longer runs nested loops.
            Cancel();
            return;
        }
    }
}

QString HttpTransfer::GetHeader(const QString &name) const
{
    if (!m_probedHeaders && !m_reply)
        return {};
    QByteArrayList values;
    const QByteArray wanted = name.toLatin1();
    for (const auto &[key, value] :
         m_probedHeaders ? *m_probedHeaders : m_reply->rawHeaderPairs()) {
        if (key.compare(wanted, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return QString::fromLatin1(values.join(", "));
}

HttpTransfer::Whole HttpTransfer::fetchWhole(QNetworkAccessManager &network, const QString &url,
                                             qint64 limit, const Limits &limits,
                                             const ProxyAccess *proxy)
{
    HttpTransfer transfer(network, limits);
    if (proxy)
        transfer.followAsking(*proxy);
    QEventLoop wait;
    qint16 state = 0;
    connect(&transfer, &HttpTransfer::StateChanged, &wait, [&](qint16 reported) {
        state = reported;
        wait.quit();
    });
    transfer.Execute(url, QStringLiteral("get"));
    wait.exec();
    if (state != icResponseCompleted)
        return {std::nullopt, transfer.failure().value_or(Failure::of(FailureKind::Cancelled)),
                transfer.networkError(), transfer.retryAfter()};
    QByteArray body;
    for (QByteArray chunk; !(chunk = transfer.GetChunk(64 * 1024)).isEmpty();) {
        body += chunk;
        if (body.size() > limit) {
            transfer.Cancel();
            return {std::nullopt,
                    Failure::lengths(FailureKind::TooLarge, body.size(), limit),
                    QNetworkReply::NoError,
                    {}};
        }
    }
    if (transfer.failure())
        return {std::nullopt, transfer.failure(), transfer.networkError(), transfer.retryAfter()};
    return {body, std::nullopt, QNetworkReply::NoError, {}};
}

void HttpTransfer::Cancel()
{
    // The caller gave the transfer up: nobody is told of it any more, and what is left of
    // its body is never read.
    m_reportTimer.stop();
    m_headersReported = true;
    if (m_phase != Phase::Ended)
        finish(Failure::of(FailureKind::Cancelled));
    dropReplies();
}

void HttpTransfer::traceAnswer(const QNetworkReply &reply, const char *method) const
{
    if (!m_trace)
        return;
    QStringList parts{QString::fromLatin1(method) + u' ' +
                      reply.url().toString(QUrl::RemoveUserInfo)};
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    parts.append(status.isValid() ? QStringLiteral("HTTP %1").arg(status.toInt())
                                  : QStringLiteral("no answer: %1").arg(reply.errorString()));
    for (const char *name : {"Content-Length", "Content-Type", "Content-Range", "ETag",
                             "Last-Modified", "Retry-After"}) {
        if (reply.hasRawHeader(name))
            parts.append(QString::fromLatin1(name) + QStringLiteral(": ") +
                         QString::fromLatin1(reply.rawHeader(name)));
    }
    if (m_redirects > 0)
        parts.append(QStringLiteral("%1 redirects").arg(m_redirects));
    const QNetworkProxy proxy = m_network.proxy();
    switch (proxy.type()) {
    case QNetworkProxy::DefaultProxy:
        parts.append(QStringLiteral("proxy: system settings"));
        break;
    case QNetworkProxy::NoProxy:
        parts.append(QStringLiteral("proxy: none"));
        break;
    default:
        parts.append(QStringLiteral("proxy: %1:%2").arg(proxy.hostName()).arg(proxy.port()));
        break;
    }
    parts.append(QStringLiteral("%1 ms").arg(m_requestClock.elapsed()));
    m_trace(parts.join(QStringLiteral(" | ")));
}

void HttpTransfer::onMetaData()
{
    if (!m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    // A redirect followed is never the answer: the network layer follows it (or fails there),
    // and only the final response counts. While it follows a hop it may already have
    // cleared that hop's headers, Location included, so the status alone decides; a
    // redirect it does not follow ends the reply and is judged in onFinished().
    if (code >= 300 && code < 400 && !m_reply->isFinished())
        return;
    traceAnswer(*m_reply, "GET");
    m_status = code;
    m_retryAfter = m_reply->rawHeader("Retry-After");
    // Only the whole file is wanted, or the rest of it when that was asked for: a partial
    // or empty answer is no file.
    if (!acceptable(code)) {
        const QString reason = QString::fromLatin1(
            m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        finish(statusFailure(code, reason));
        return;
    }
    if (m_probedHeaders && code == 200) {
        // The body must be the one whose length the transfer was decided on.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid() || length.toLongLong() != m_probedLength) {
            finish(
                Failure::lengths(FailureKind::LengthChanged, length.toLongLong(), m_probedLength));
            return;
        }
    }
    if (m_phase != Phase::Requested)
        return;
    enter(Phase::Reading);
    if (!m_headersReported) {
        m_headersReported = true;
        report(icResponseCompleted);
    }
}

Failure HttpTransfer::statusFailure(int status, const QString &reason) const
{
    // The proxy's answer, not the server's: no user name and password it accepts.
    if (status == 407) {
        return Failure::of(FailureKind::Proxy, m_url.host(),
                           QStringLiteral("代理服务器要求用户名和密码，但没有得到它接受的"));
    }
    return Failure::httpStatus(status, reason);
}

bool HttpTransfer::acceptable(int status) const
{
    return status == 200 || (status == 206 && m_options.acceptPartial);
}

void HttpTransfer::onProgress(qint64 received)
{
    m_received = received;
    m_sinceByte.restart();
}

void HttpTransfer::onFinished()
{
    if (!m_reply || m_phase == Phase::Ended)
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        m_networkError = m_reply->error();
        // What arrived before the error stays readable: the reader sees how far it got.
        finish(failureOf(m_reply.get()), KeepReply);
        return;
    }
    const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!acceptable(code)) {
        finish(statusFailure(
            code,
            QString::fromLatin1(
                m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray())));
        return;
    }
    finish(std::nullopt);
}

Failure HttpTransfer::failureOf(QNetworkReply *reply) const
{
    const QString host = m_url.port() < 0
                             ? m_url.host()
                             : QStringLiteral("%1:%2").arg(m_url.host()).arg(m_url.port());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    switch (reply->error()) {
    case QNetworkReply::HostNotFoundError:
        return Failure::of(FailureKind::HostNotFound, m_url.host());
    case QNetworkReply::ConnectionRefusedError:
        return Failure::of(FailureKind::ConnectionRefused, host);
    case QNetworkReply::RemoteHostClosedError:
        return Failure::of(FailureKind::ConnectionClosed, host);
    case QNetworkReply::TimeoutError:
        return Failure::of(FailureKind::TimedOut, host);
    case QNetworkReply::SslHandshakeFailedError:
        return Failure::of(FailureKind::Tls, host,
                           m_tlsComplaint.isEmpty() ? reply->errorString() : m_tlsComplaint);
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return statusFailure(407, {});
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return Failure::of(FailureKind::Proxy, host, reply->errorString());
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return Failure::of(FailureKind::Redirect, host, reply->errorString());
    case QNetworkReply::OperationCanceledError:
        return Failure::of(FailureKind::Cancelled);
    default:
        break;
    }
    if (status.isValid() && status.toInt() >= 300) {
        return Failure::httpStatus(
            status.toInt(),
            QString::fromLatin1(
                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()));
    }
    return Failure::of(FailureKind::Network, host, reply->errorString());
}

void HttpTransfer::checkPace()
{
    if (m_phase == Phase::Ended || m_clocksHeld) {
        m_watchdog.stop();
        return;
    }
    if (m_awaitingHeader) {
        // Qt counts no byte of a header, and holds all of an unfinished one.
        if (m_headerDeadline.hasExpired()) {
            finish(Failure::of(FailureKind::HeaderUnfinished,
                               QString::number(m_limits.headerTimeoutMs / 1000.0)));
        }
        return;
    }
    if (m_sinceByte.elapsed() >= m_limits.stallTimeoutMs) {
        // Not even sent: no connection, or Qt's network thread still held by another answer.
        const bool unsent =
            !m_requestSent && (m_phase == Phase::Probing || m_phase == Phase::Requested);
        finish(Failure::of(
            FailureKind::Stalled, QString::number(m_limits.stallTimeoutMs / 1000.0),
            unsent ? QStringLiteral("请求没能发出（连接没有建立，或网络层仍被别的回答占住）")
                   : QString()));
        return;
    }
    if (m_window.elapsed() >= m_limits.slowWindowMs) {
        const qint64 floor = qint64(m_limits.slowWindowMs) * 1024 / 1000;
        if (m_received - m_windowStartReceived < floor) {
            finish(
                Failure::of(FailureKind::TooSlow, QString::number(m_limits.slowWindowMs / 1000.0)));
            return;
        }
        m_windowStartReceived = m_received;
        m_window.restart();
    }
}

void HttpTransfer::enter(Phase phase)
{
    // A transfer's phase only goes forward; a new transfer starts again from Idle.
    Q_ASSERT(phase > m_phase);
    m_phase = phase;
}

void HttpTransfer::finish(const std::optional<Failure> &failure, ReplyAfter after)
{
    m_phase = Phase::Ended;
    m_watchdog.stop();
    m_failure = failure;
    if (m_trace)
        m_trace(QStringLiteral("%1 | %2 | %3 ms")
                    .arg(m_url.toString(QUrl::RemoveUserInfo),
                         failure ? describe(*failure) : QStringLiteral("body complete"))
                    .arg(m_requestClock.elapsed()));
    // A body given up is no longer wanted; a whole one stays readable.
    if (failure && after == DropReply)
        dropReplies();
    if (!m_headersReported) {
        m_headersReported = true;
        report(failure ? icError : icResponseCompleted);
    }
}

void HttpTransfer::report(qint16 state)
{
    m_pendingState = state;
    m_reportTimer.start();
}

void HttpTransfer::dropReplies()
{
    m_watchdog.stop();
    if (m_waiting)
        m_wake();
    for (Reply *slot : {&m_probe, &m_reply}) {
        if (!*slot)
            continue;
        disconnect(slot->get(), nullptr, this, nullptr);
        slot->reset();
    }
}

void HttpTransfer::LaterDelete::operator()(QNetworkReply *reply) const
{
    if (!reply)
        return;
    // Not aborted: news already on its way from the network thread (a 404, the server
    // closing) would then be a second error, which Qt reports on standard error. Deleting
    // the reply drops its connection all the same. From a timer rather than deleteLater():
    // a deferred delete waits until the event loop this runs in returns, and that may be
    // only after the last message box.
    QTimer::singleShot(0, reply, [reply] { delete reply; });
}
