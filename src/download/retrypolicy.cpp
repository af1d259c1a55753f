#include "download/retrypolicy.h"

#include "platform/decimal.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace RetryPolicy {

FailureClass classifyHttpStatus(int status)
{
    switch (status) {
    case 408: // Request Timeout
    case 429: // Too Many Requests
    case 500: // Internal Server Error
    case 502: // Bad Gateway
    case 503: // Service Unavailable
    case 504: // Gateway Timeout
        return FailureClass::Transient;
    default:
        return FailureClass::Permanent;
    }
}

FailureClass classifyFailure(const Failure &failure)
{
    switch (failure.kind) {
    case FailureKind::HttpStatus:
        return classifyHttpStatus(int(failure.number));
    case FailureKind::Stalled:
    case FailureKind::TooSlow:
    case FailureKind::BodyShort:
    case FailureKind::HostNotFound: // see classifyNetworkError
    case FailureKind::ConnectionRefused:
    case FailureKind::ConnectionClosed:
    case FailureKind::TimedOut:
        return FailureClass::Transient;
    // Qt's network thread may still be reading that header, without end, and would not
    // even send another request meanwhile.
    case FailureKind::HeaderUnfinished:
    default:
        return FailureClass::Permanent;
    }
}

qint64 backoffDelayMs(int retry, double unitRandom)
{
    const int step = std::clamp(retry, 1, kMaxRetries) - 1;
    const qint64 base = qint64(1000) << step;
    const double spread = std::clamp(unitRandom, 0.0, 1.0) * 0.2 - 0.1;
    return base + qint64(double(base) * spread);
}

namespace {

// The three forms a recipient must accept: IMF-fixdate, RFC 850 and asctime, all in GMT.
std::optional<QDateTime> parseHttpDate(const QByteArray &value)
{
    const QString text = QString::fromLatin1(value).simplified();
    const QLocale c = QLocale::c();
    const QString formats[] = {
        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"),
        QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'"),
        QStringLiteral("ddd MMM d HH:mm:ss yyyy"),
    };
    for (const QString &format : formats) {
        QDateTime parsed = c.toDateTime(text, format);
        if (!parsed.isValid())
            continue;
        parsed.setTimeZone(QTimeZone::utc());
        // Two-digit years of RFC 850 dates: read as the most recent fitting century.
        if (parsed.date().year() < 1970)
            parsed = parsed.addYears(100);
        return parsed;
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> parseRetryAfterMs(const QByteArray &value, const QDateTime &now)
{
    const QByteArray trimmed = value.trimmed();
    if (Decimal::isDigits(trimmed)) {
        // More seconds than this could overflow; every such wait is past the cap.
        const std::optional<quint64> seconds = Decimal::parse(trimmed, 999999999);
        return seconds ? std::min(qint64(*seconds) * 1000, kMaxRetryAfterMs) : kMaxRetryAfterMs;
    }
    const std::optional<QDateTime> at = parseHttpDate(trimmed);
    if (!at)
        return std::nullopt;
    return std::clamp(now.msecsTo(*at), qint64(0), kMaxRetryAfterMs);
}

std::optional<qint64> nextRetryDelayMs(FailureClass failure, int retriesDone,
                                       std::optional<qint64> retryAfterMs, double unitRandom,
                                       const Schedule &schedule)
{
    if (failure == FailureClass::Permanent || retriesDone < 0 || retriesDone >= schedule.maxRetries)
        return std::nullopt;
    if (retryAfterMs)
        return std::clamp(*retryAfterMs, qint64(0), schedule.retryAfterCapMs);
    return backoffDelayMs(retriesDone + 1, unitRandom) * schedule.backoffUnitMs / 1000;
}

} // namespace RetryPolicy
