#include "download/partrecord.h"

#include "platform/decimal.h"

#include <QList>

namespace {

const QByteArray kMagic = QByteArrayLiteral("orvelle-part 1");

QString storedUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

bool hasControlCharacters(const QByteArray &text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

QByteArray PartRecord::toBytes() const
{
    QByteArray out = kMagic + '\n';
    out += "url: " + storedUrl(url).toLatin1() + '\n';
    if (!identity.etag.isEmpty())
        out += "etag: " + identity.etag + '\n';
    if (!identity.lastModified.isEmpty())
        out += "last-modified: " + identity.lastModified + '\n';
    out += "length: " + QByteArray::number(identity.totalLength) + '\n';
    out += "saved: " + saved.toUTC().toString(Qt::ISODate).toLatin1() + '\n';
    return out;
}

std::optional<PartRecord> PartRecord::fromBytes(const QByteArray &bytes)
{
    if (!bytes.endsWith('\n'))
        return std::nullopt; // cut short while written
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();
    if (lines.isEmpty() || lines.takeFirst() != kMagic)
        return std::nullopt;

    PartRecord record;
    bool haveUrl = false, haveLength = false, haveSaved = false;
    QList<QByteArray> seen;
    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(": ");
        if (colon <= 0 || hasControlCharacters(line))
            return std::nullopt;
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 2);
        if (seen.contains(key) || value.isEmpty())
            return std::nullopt;
        seen.append(key);
        if (key == "url") {
            record.url = QUrl::fromEncoded(value, QUrl::StrictMode);
            haveUrl = record.url.isValid() && !record.url.isRelative();
        } else if (key == "etag") {
            record.identity.etag = value;
        } else if (key == "last-modified") {
            record.identity.lastModified = value;
        } else if (key == "length") {
            const std::optional<quint64> length =
                Decimal::parse(value, quint64(std::numeric_limits<qint64>::max()));
            record.identity.totalLength = length ? qint64(*length) : 0;
            haveLength = record.identity.totalLength > 0;
        } else if (key == "saved") {
            record.saved = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
            haveSaved = record.saved.isValid() && value.endsWith('Z');
        } else {
            return std::nullopt;
        }
    }
    if (!haveUrl || !haveLength || !haveSaved || !record.identity.resumable())
        return std::nullopt;
    return record;
}

bool PartRecord::shouldDiscard(const QUrl &from, const QDateTime &now) const
{
    if (storedUrl(from) != storedUrl(url) || !identity.resumable())
        return true;
    const qint64 age = saved.secsTo(now);
    return age < 0 || age > kMaxAgeSeconds;
}
