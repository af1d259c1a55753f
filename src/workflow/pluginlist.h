#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>

// The plugin list file: one entry (display name, "|", URL) per CR LF line, read field
// by field. A file that yields exactly one field is taken to have bare LF line ends:
// it is split at LF and written back with CR LF.
//
// The list is code page 936, except that a file beginning with the UTF-8 byte-order mark
// (as many editors save text today) is UTF-8: it is read without the mark and its text
// is turned into code page 936 by `toCodePage936`, so every entry is in one encoding.
struct PluginList
{
    static constexpr int kSlots = 101;
    using Encoder = QByteArray (*)(const QString &text);

    QByteArrayList entries; // at most kSlots, in file order; an empty one ends the list
    std::optional<QByteArray> rewritten; // the file's new content, when it needs the repair
    // Entries the queue would have reached but that have no slot: those after the last
    // slot, up to the first empty one, when no slot is empty.
    qsizetype leftOut = 0;

    static PluginList read(const QByteArray &file, Encoder toCodePage936);
};
