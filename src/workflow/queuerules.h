#pragma once

#include "download/failure.h"
#include "workflow/pluginlist.h"
#include "workflow/runrecord.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// Which list entry the download queue takes and which it passes over: one rule for the
// queue's step and for the requests it makes ahead.
namespace QueueRules {

using Slots = std::array<QByteArray, PluginList::kSlots>;

struct Context
{
    QString programFolder;
    bool signedList = false; // every plugin must then be pinned
};

// An entry is "display name|URL", optionally followed, in any order, by "sha256=<hex>"
// (the digest the file must have) and "args=<text>" (the installer's arguments). Other
// further fields are ignored, as they always were.
struct Entry
{
    QByteArrayList fields;
    QString url;
    std::optional<QByteArray> pin;
    QString arguments; // as written, for the installer
    // Why the queue passes over the entry without a request, if it does.
    std::optional<Failure> refusal;
};

// An args= field longer than this many bytes is refused.
constexpr qsizetype kMaxArgumentBytes = 1024;

// The entry at `slot`; nothing where the list ends (an empty slot, or past the last one).
std::optional<Entry> entryAt(const Slots &list, int slot, const Context &context);

// The record of an entry passed over for its refusal.
RunEvent passedOver(const Entry &entry);

// A display name or an entry as the window and the log show it.
QString shown(const QByteArray &bytes);

// The URLs the queue will request after `slot`, in its order, at most `count`: up to the
// entry that ends the list, without entries it passes over, repeated names (`current`, the
// file being fetched, included), plugins already here (they keep their headers-first path)
// or with a part kept (they ask for the rest). URLs in `asked` are already asked for: they
// were looked for in the folder then and are not again.
QStringList requestsAhead(const Slots &list, int slot, int count, const QString &current,
                          const Context &context, const QStringList &asked = {});

} // namespace QueueRules
