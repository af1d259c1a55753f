#pragma once

#include "failure.h"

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

// Failures found by the program itself rather than reported by the network layer.
enum class LocalFailure
{
    Stalled,           // no byte for the stall time
    TooSlow,           // under the slow-rate limit for its whole window
    ShortBody,         // the connection ended before the announced length
    PinMismatch,       // sha256 pin of the list or manifest
    SignatureMismatch, // signature of the manifest or list
    NameRefused,       // a file name that may not become a file here
    DiskFull,
    WriteFailed,
    Cancelled, // the window closed, the file was skipped
};

// Attempts after the first one.
constexpr int kMaxRetries = 3;
// A server's Retry-After is followed up to this long.
constexpr qint64 kMaxRetryAfterMs = 60 * 1000;

// 408, 429, 500, 502, 503 and 504 are worth asking again; every other status is final.
FailureClass classifyHttpStatus(int status);
FailureClass classifyLocalFailure(LocalFailure failure);
// A failure as the program reports it: by its status, or as the local failure or the
// connection failure it is. Network and Proxy failures cover errors of either class, so
// they are Permanent here; the network layer's error tells them apart
// (classifyNetworkError).
FailureClass classifyFailure(const Failure &failure);

// Wait before retry number `retry` (1 for the first): about 1, 2 and 4 s, each spread
// by up to 10 % either way so that many clients cut off at once do not come back at
// once. `unitRandom` in [0, 1) picks the point in that spread.
qint64 backoffDelayMs(int retry, double unitRandom);

// The value of a Retry-After header, in delta-seconds or as an HTTP date (read against
// `now`), as a wait of 0 to kMaxRetryAfterMs; nothing when it is malformed.
std::optional<qint64> parseRetryAfterMs(const QByteArray &value, const QDateTime &now);

// The wait before asking again after `retriesDone` retries have already failed, or
// nothing when the failure is permanent or the retries are used up. The server's
// Retry-After, when given, takes the place of the backoff.
std::optional<qint64> nextRetryDelayMs(FailureClass failure, int retriesDone,
                                       std::optional<qint64> retryAfterMs, double unitRandom);

} // namespace RetryPolicy
