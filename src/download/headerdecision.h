#pragma once

#include "download/failure.h"
#include "download/transferrules.h"

#include <QString>

#include <optional>

// What the headers of a 200 answer decide: fetch the body, keep the copy already here,
// pass the file over, or fail.
struct HeaderDecision
{
    enum class Action
    {
        Fetch,
        KeepPresent,
        PassOver,
        Fail
    };
    Action action = Action::Fetch;
    // The announced length; none when a settings file or list comes without one.
    std::optional<qint64> total;
    std::optional<Failure> failure; // for PassOver and Fail

    friend bool operator==(const HeaderDecision &a, const HeaderDecision &b)
    {
        return a.action == b.action && a.total == b.total &&
               a.failure.has_value() == b.failure.has_value() &&
               (!a.failure || a.failure->kind == b.failure->kind);
    }
};

struct HeaderFacts
{
    TransferRole role = TransferRole::Plugin;
    QString fileName;      // the name the file is saved under
    QString contentLength; // the header's raw text, empty when absent
    // Length of the copy already at the destination, when there is one.
    std::optional<qint64> localSize;
};

// Settings-like files, read to their end whatever their length: the manifest, the list,
// and plugins whose file name holds ".ini".
bool readsToEnd(TransferRole role, const QString &fileName);

// A settings-like file is fetched with or without a length. The updater and other plugins
// need a length of five characters or more (the length rule), and a plugin whose copy
// here has that length is kept (when it is pinned, the caller still checks the copy's
// digest before keeping it).
HeaderDecision decideOnHeaders(const HeaderFacts &facts);
