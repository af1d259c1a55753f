#include "httptransfer.h"

#include <QEventLoop>

#include <algorithm>

HttpTransfer::HttpTransfer(QObject *parent) : HttpTransfer(Limits{}, parent) {}

HttpTransfer::HttpTransfer(const Limits &limits, QObject *parent)
    : QObject(parent), m_limits(limits)
{
    m_watchdog.setInterval(std::clamp(m_limits.stallTimeoutMs / 4, 10, 1000));
    connect(&m_watchdog, &QTimer::timeout, this, &HttpTransfer::checkPace);
    // States are reported from a timer rather than a queued call: a handler that runs
    // nested event loops from inside a queued call can leave network data undelivered.
    m_reportTimer.setSingleShot(true);
    m_reportTimer.setInterval(0);
    connect(&m_reportTimer, &QTimer::timeout, this, [this] { Q_EMIT StateChanged(m_pendingState); });
}

HttpTransfer::~HttpTransfer()
{
    dropReply();
}

void HttpTransfer::Execute(const QString &url, const QString &operation, Body body)
{
    dropReply();
    ++m_serial;
    m_reported = false;
    m_finished = false;
    m_failed = false;
    m_received = 0;
    m_windowStartReceived = 0;
    m_probedHeaders.reset();
    m_probedLength = -1;

    m_url = QUrl(url, QUrl::StrictMode);
    const QString scheme = m_url.scheme();
    const bool usable = operation.compare(u"get", Qt::CaseInsensitive) == 0 && m_url.isValid()
                        && (scheme == u"http" || scheme == u"https") && !m_url.host().isEmpty();
    if (!usable) {
        // A request that cannot even be started fails like any other, later.
        fail();
        return;
    }

    if (body == Body::Deferred) {
        watchPace();
        m_probe = m_network.head(request());
        connect(m_probe, &QNetworkReply::finished, this, &HttpTransfer::onProbeFinished);
        return;
    }
    requestBody();
}

QNetworkRequest HttpTransfer::request() const
{
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_limits.maxRedirects);
    // The body must arrive as the server counted it in Content-Length.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

void HttpTransfer::requestBody()
{
    m_reply = m_network.get(request());
    // Unbounded by default: the whole body would pile up in memory.
    m_reply->setReadBufferSize(m_limits.readBufferBytes);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpTransfer::onMetaData);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &HttpTransfer::onProgress);
    connect(m_reply, &QNetworkReply::finished, this, &HttpTransfer::onFinished);
    watchPace();
}

void HttpTransfer::watchPace()
{
    m_sinceByte.start();
    m_window.start();
    m_watchdog.start();
}

void HttpTransfer::onProbeFinished()
{
    QNetworkReply *probe = m_probe;
    m_probe = nullptr;
    if (!probe)
        return;
    probe->deleteLater();
    const int code = probe->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = probe->header(QNetworkRequest::ContentLengthHeader);
    if (probe->error() != QNetworkReply::NoError || code < 200 || code > 299 || !length.isValid()) {
        requestBody();
        return;
    }
    m_probedHeaders = probe->rawHeaderPairs();
    m_probedLength = length.toLongLong();
    m_watchdog.stop();
    m_reported = true;
    report(icResponseCompleted);
}

QByteArray HttpTransfer::GetChunk(int size, int dataType)
{
    Q_UNUSED(dataType); // always the byte-array form
    const quint64 serial = m_serial;
    if (m_probedHeaders && !m_reply && !m_finished)
        requestBody();
    for (;;) {
        if (!m_reply || serial != m_serial)
            return {};
        if (m_reply->bytesAvailable() > 0)
            return m_reply->read(size);
        if (m_finished || m_reply->isFinished())
            return {};

        QEventLoop wait;
        bool woken = false;
        const auto wake = [&] {
            woken = true;
            wait.quit();
        };
        const auto onData = connect(m_reply, &QNetworkReply::readyRead, &wait, wake);
        const auto onEnd = connect(m_reply, &QNetworkReply::finished, &wait, wake);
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
            m_failed = true;
            return {};
        }
    }
}

QString HttpTransfer::GetHeader(const QString &name) const
{
    if (!m_probedHeaders && !m_reply)
        return {};
    QByteArrayList values;
    const QByteArray wanted = name.toLatin1();
    for (const auto &[key, value] : m_probedHeaders ? *m_probedHeaders : m_reply->rawHeaderPairs()) {
        if (key.compare(wanted, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return QString::fromLatin1(values.join(", "));
}

std::optional<QByteArray> HttpTransfer::fetchWhole(const QString &url, qint64 limit,
                                                   const Limits &limits)
{
    HttpTransfer transfer(limits);
    QEventLoop wait;
    qint16 state = 0;
    connect(&transfer, &HttpTransfer::StateChanged, &wait, [&](qint16 reported) {
        state = reported;
        wait.quit();
    });
    transfer.Execute(url, QStringLiteral("get"));
    wait.exec();
    if (state != icResponseCompleted)
        return std::nullopt;
    QByteArray body;
    for (QByteArray chunk; !(chunk = transfer.GetChunk(64 * 1024, 1)).isEmpty();) {
        body += chunk;
        if (body.size() > limit) {
            transfer.Cancel();
            return std::nullopt;
        }
    }
    if (transfer.transferFailed())
        return std::nullopt;
    return body;
}

void HttpTransfer::Cancel()
{
    dropReply();
    m_finished = true;
}

void HttpTransfer::onMetaData()
{
    if (!m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    if (code >= 300 && code < 400 && m_reply->hasRawHeader("Location"))
        return; // followed by the network layer, or failed there
    if (m_probedHeaders) {
        // The body must be the one whose length the transfer was decided on.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (code < 200 || code > 299 || !length.isValid() || length.toLongLong() != m_probedLength)
            fail();
        return;
    }
    if (m_reported)
        return;
    if (code < 200 || code > 299) {
        fail();
        return;
    }
    m_reported = true;
    report(icResponseCompleted);
}

void HttpTransfer::onProgress(qint64 received)
{
    m_received = received;
    m_sinceByte.restart();
}

void HttpTransfer::onFinished()
{
    if (!m_reply)
        return;
    m_finished = true;
    m_watchdog.stop();
    const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_reply->error() != QNetworkReply::NoError || code < 200 || code > 299)
        m_failed = true;
    if (!m_reported) {
        m_reported = true;
        report(m_failed ? icError : icResponseCompleted);
    }
}

void HttpTransfer::checkPace()
{
    if (m_finished) {
        m_watchdog.stop();
        return;
    }
    if (m_sinceByte.elapsed() >= m_limits.stallTimeoutMs) {
        fail();
        return;
    }
    if (m_window.elapsed() >= m_limits.slowWindowMs) {
        const qint64 floor = qint64(m_limits.slowWindowMs) * 1024 / 1000;
        if (m_received - m_windowStartReceived < floor) {
            fail();
            return;
        }
        m_windowStartReceived = m_received;
        m_window.restart();
    }
}

void HttpTransfer::fail()
{
    dropReply();
    m_finished = true;
    m_failed = true;
    if (!m_reported) {
        m_reported = true;
        report(icError);
    }
}

void HttpTransfer::report(qint16 state)
{
    m_pendingState = state;
    m_reportTimer.start();
}

void HttpTransfer::dropReply()
{
    m_watchdog.stop();
    m_reportTimer.stop();
    if (m_waiting)
        m_wake();
    if (QNetworkReply *probe = m_probe) {
        m_probe = nullptr;
        disconnect(probe, nullptr, this, nullptr);
        probe->abort();
        probe->deleteLater();
    }
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}
