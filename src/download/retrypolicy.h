#pragma once

#include "download/failure.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>

// When a failed transfer is asked for again, and how long to wait first.
namespace RetryPolicy {

enum class FailureClass
{
    Transient,
    Permanent
};

// Attempts after the first one.
constexpr int kMaxRetries = 3;
// A server's Retry-After is followed up to this long.
constexpr qint64 kMaxRetryAfterMs = 60 * 1000;

// 408, 429, 500, 502, 503 and 504 are worth asking again; every other status is final.
FailureClass classifyHttpStatus(int status);
// A failure as the program reports it: by its status; the pace faults (a stall, the
// slow-rate limit, a body cut short) and a refused or dropped connection are transient,
// whatever the file or the disk said is final, and so is a header not finished in time.
// Network and Proxy failures cover errors of either class, so they are Permanent here; the
// network layer's error tells them apart (classifyNetworkError).
FailureClass classifyFailure(const Failure &failure);

// Wait before retry number `retry` (1 for the first): about 1, 2 and 4 s, each spread
// by up to 10 % either way so that many clients cut off at once do not come back at
// once. `unitRandom` in [0, 1) picks the point in that spread.
qint64 backoffDelayMs(int retry, double unitRandom);

// The value of a Retry-After header, in delta-seconds or as an HTTP date (read against
// `now`), as a wait of 0 to kMaxRetryAfterMs; nothing when it is malformed.
std::optional<qint64> parseRetryAfterMs(const QByteArray &value, const QDateTime &now);

// How many retries, how long a server may ask to wait, and the unit of the backoff
// (about 1, 2 and 4 of it).
struct Schedule
{
    int maxRetries = kMaxRetries;
    qint64 retryAfterCapMs = kMaxRetryAfterMs;
    qint64 backoffUnitMs = 1000;
};

// The wait before asking again after `retriesDone` retries have already failed, or
// nothing when the failure is permanent or the retries are used up. The server's
// Retry-After, when given, takes the place of the backoff.
std::optional<qint64> nextRetryDelayMs(FailureClass failure, int retriesDone,
                                       std::optional<qint64> retryAfterMs, double unitRandom,
                                       const Schedule &schedule = {});

} // namespace RetryPolicy
