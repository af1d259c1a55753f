#pragma once

#include "download/retrypolicy.h"

// How long and how slowly a transfer may go, how far it is redirected, and how often a
// failed one is asked for again.
struct TransferLimits
{
    int stallTimeoutMs = 30000; // no byte for this long: failed
    int slowWindowMs = 60000;   // under 1 KiB/s over this long: failed
    qint64 readBufferBytes = 1 << 20;
    int maxRedirects = 10;
    // Waits between attempts of a transfer that failed for the moment: about 1, 2 and
    // 4 times this; a server's Retry-After is followed up to retryAfterCapMs.
    int retryBaseDelayMs = 1000;
    qint64 retryAfterCapMs = RetryPolicy::kMaxRetryAfterMs;
    int maxRetries = RetryPolicy::kMaxRetries;
};
