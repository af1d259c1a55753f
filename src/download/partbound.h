#pragma once

#include <QString>

#include <optional>

// How much of a body cut short may stay on the disk until a later attempt continues it.
namespace PartBound {

enum class Why
{
    Whole,     // all of it stays
    OverLimit, // the file is announced longer than parts are kept for: none stays
    DiskLow    // its disk keeps less free than the system is left: cut, or none stays
};

struct Kept
{
    qint64 bytes = 0;
    Why why = Why::Whole;
};

// `received` bytes of a file announced as `total` bytes lie on a disk with `freeBytes`
// free (nothing: not known). A part is kept only of a file announced at most
// `maxPartBytes` long, and only as far as the disk keeps `keepFreeBytes` free.
Kept keep(qint64 received, qint64 total, std::optional<qint64> freeBytes, qint64 maxPartBytes,
          qint64 keepFreeBytes);

// What the disk holding `path` has free for this user; nothing when it cannot be told.
std::optional<qint64> freeBytesAt(const QString &path);

// "12.5 MB" (MB of 1024 × 1024 bytes), "8.0 GB" from 1 GB on.
QString sizeText(qint64 bytes);

} // namespace PartBound
