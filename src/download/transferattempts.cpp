#include "download/transferattempts.h"

#include "download/networkfailure.h"
#include "download/retrypolicy.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>

using namespace RetryPolicy;

TransferAttempts::TransferAttempts(const HttpTransfer::Limits &limits, QObject *parent)
    : QObject(parent), m_limits(limits)
{
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &TransferAttempts::onTick);
}

void TransferAttempts::reset()
{
    stop();
    m_retriesDone = 0;
}

std::optional<qint64> TransferAttempts::waitAfter(const Failure &failure,
                                                  QNetworkReply::NetworkError networkError,
                                                  const QByteArray &retryAfter)
{
    // A network or proxy failure is worth another attempt only for some of the network
    // layer's errors.
    const bool byNetwork =
        networkError != QNetworkReply::NoError &&
        (failure.kind == FailureKind::Network || failure.kind == FailureKind::Proxy);
    const FailureClass failureClass =
        byNetwork ? classifyNetworkError(networkError) : classifyFailure(failure);
    const std::optional<qint64> waitMs = nextRetryDelayMs(
        failureClass, m_retriesDone, parseRetryAfterMs(retryAfter, QDateTime::currentDateTimeUtc()),
        QRandomGenerator::global()->generateDouble(),
        {m_limits.maxRetries, m_limits.retryAfterCapMs, m_limits.retryBaseDelayMs});
    if (!waitMs)
        return std::nullopt;
    ++m_retriesDone;
    m_deadline.setRemainingTime(*waitMs);
    // Counted down from the event loop, never inside the caller's handling of the failure.
    m_tick.start(0);
    return waitMs;
}

void TransferAttempts::stop()
{
    m_tick.stop();
}

void TransferAttempts::onTick()
{
    const qint64 left = m_deadline.remainingTime();
    if (left <= 0) {
        m_tick.stop();
        Q_EMIT due();
        return;
    }
    Q_EMIT countdown(int((left + 999) / 1000));
    // Wakes at each whole second left and at the end.
    const qint64 toNextSecond = left % 1000 == 0 ? 1000 : left % 1000;
    m_tick.start(int(std::min(left, toNextSecond)));
}
