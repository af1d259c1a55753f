#pragma once

#include "download/retrypolicy.h"

// How long and how slowly a transfer may go, how far it is redirected, how often a failed
// one is asked for again, and how much of one cut short is kept.
struct TransferLimits
{
    int stallTimeoutMs = 30000; // no byte for this long: failed
    // From the request sent to its answer's status line and header fields complete. Qt's
    // network layer holds an unfinished header whole, without a limit of its own: this
    // bounds what a server can make it hold by how long it may take.
    int headerTimeoutMs = 15000;
    int slowWindowMs = 60000; // under 1 KiB/s over this long: failed
    qint64 readBufferBytes = 1 << 20;
    int maxRedirects = 10;
    // Waits between attempts of a transfer that failed for the moment: about 1, 2 and
    // 4 times this; a server's Retry-After is followed up to retryAfterCapMs.
    int retryBaseDelayMs = 1000;
    qint64 retryAfterCapMs = RetryPolicy::kMaxRetryAfterMs;
    int maxRetries = RetryPolicy::kMaxRetries;
    // A file announced longer than this is still fetched, but what arrived of it is never
    // kept for a later attempt: a server's length is its word only.
    qint64 maxPartBytes = qint64(8) << 30;
    // A part kept for a later attempt leaves at least this much free on its disk, for the
    // system and for the installers the run is about to start.
    qint64 keepFreeBytes = qint64(1) << 30;
};
