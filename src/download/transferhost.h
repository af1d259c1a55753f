#pragma once

#include "download/failure.h"
#include "download/transferrules.h"

#include <QString>

#include <optional>

// How a transfer ended, or what happened to it on its way (a retry waited for, a kept
// part given up): one value for the log, the record and the next step.
struct TransferEnd
{
    enum class Outcome
    {
        Complete,
        Failed,
        PassedOver,
        KeptPresent,
        Retrying,
        StartedOver,
        Remark,     // worth a line of the log on the way (a signature that expires soon)
        Resumed,    // the rest of a kept part is on its way
        Interrupted // the run ended while the transfer was under way
    };

    Outcome outcome = Outcome::Complete;
    TransferRole role = TransferRole::Plugin;
    QString url;
    QString name; // a plugin's display name
    std::optional<Failure> failure;
    QString remark;
    int httpStatus = 0;
    qint64 bytes = -1;
    qint64 durationMs = -1;
};

// What only the window can do for a transfer (TransferJob).
class TransferHost
{
public:
    virtual ~TransferHost() = default;
    // The turn the window's events get between chunks. Anything may have happened after
    // it: the window closed, a nested step replaced the transfer.
    virtual void yield() = 0;
    // False once the window was closed or the run ended.
    virtual bool mayGoOn() const = 0;
    // A request was made: the file it is for, where it goes, the length of the copy there.
    virtual void requested(const QString &fileName, const QString &destination,
                           std::optional<qint64> present) = 0;
    // The body's length as far as known, before its first byte; `full`: the bar shows
    // full until the first chunk has been written.
    virtual void bodyTotal(qint64 total, bool full) = 0;
    // A plugin's body is about to be read.
    virtual void downloading(const QString &name) = 0;
    // Reading the body starts (`true`) and ends: what shows progress may pace itself.
    virtual void reading(bool on) = 0;
    virtual void progress(qint64 position, qint64 total) = 0;
    // Something worth a log line that is not the transfer's end.
    virtual void noted(const TransferEnd &note) = 0;
    // While a retry is waited for, about once a second.
    virtual void retryCountdown(const QString &reason, int secondsLeft, int retry,
                                int maxRetries) = 0;
};
