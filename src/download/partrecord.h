#pragma once

#include "download/resumerules.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// The note kept beside a part of a file whose transfer was cut short: where the part
// came from and which version of the remote file it belongs to. It is a few lines of
// text, "key: value", read strictly; a note that cannot be read makes its part useless.
//
//   orvelle-part 1
//   url: https://host/Pelmora/tool.exe
//   etag: "5f3a-1c2b"
//   last-modified: Sun, 06 Nov 1994 08:49:37 GMT
//   length: 1073741824
//   saved: 2024-05-01T10:20:30Z
struct PartRecord
{
    QUrl url; // stored without user name and password
    ResumeRules::RemoteIdentity identity;
    QDateTime saved; // UTC, to the second

    // A part older than this is removed rather than continued.
    static constexpr qint64 kMaxAgeSeconds = 7 * 24 * 60 * 60;

    static QString notePathFor(const QString &partPath)
    {
        return partPath + QStringLiteral(".meta");
    }

    QByteArray toBytes() const;
    // Nothing when the text is not a note of this format and version, or does not
    // describe a resumable file.
    static std::optional<PartRecord> fromBytes(const QByteArray &bytes);

    // The part is to be removed rather than continued from `url`: it came from another
    // address, is older than kMaxAgeSeconds, was saved in the future (the clock was set
    // back, so its age is unknown), or cannot be resumed.
    bool shouldDiscard(const QUrl &url, const QDateTime &now) const;
};
