#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <optional>

// The plugin list file: one entry (display name, "|", URL) per CR LF line, read field
// by field. A file that yields exactly one field is taken to have bare LF line ends:
// it is split at LF and written back with CR LF.
struct PluginList
{
    static constexpr int kSlots = 101;

    QByteArrayList entries;               // at most kSlots, in file order; an empty one ends the list
    std::optional<QByteArray> rewritten;  // the file's new content, when it needs the repair
    // Entries the queue would have reached but that have no slot: those after the last
    // slot, up to the first empty one, when no slot is empty.
    qsizetype leftOut = 0;

    static PluginList read(const QByteArray &file);
};
