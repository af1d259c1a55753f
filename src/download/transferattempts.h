#pragma once

#include "download/failure.h"
#include "download/httptransfer.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>

#include <optional>

// The attempts at one transfer: whether a failed one is worth another, when, and the wait
// before it. The wait runs on a timer, so the window stays live and can be closed at once.
class TransferAttempts final : public QObject
{
    Q_OBJECT

public:
    explicit TransferAttempts(const HttpTransfer::Limits &limits, QObject *parent = nullptr);

    // A new transfer: no attempt of it has failed yet.
    void reset();
    // After a failed attempt: starts the wait before the next one and returns its length,
    // or nothing when the failure is final or the retries are used up. `networkError` and
    // `retryAfter` are the transfer's own (HttpTransfer::networkError, retryAfter).
    std::optional<qint64> waitAfter(const Failure &failure,
                                    QNetworkReply::NetworkError networkError,
                                    const QByteArray &retryAfter);
    void stop();

    // The retry being waited for or under way: 1 for the first.
    int retry() const { return m_retriesDone; }
    int maxRetries() const { return m_limits.maxRetries; }

Q_SIGNALS:
    // About once a second while waiting, with the whole seconds left (rounded up).
    void countdown(int secondsLeft);
    // The wait is over: the transfer is to be asked for again.
    void due();

private:
    void onTick();

    HttpTransfer::Limits m_limits;
    int m_retriesDone = 0;
    QDeadlineTimer m_deadline;
    QTimer m_tick;
};
