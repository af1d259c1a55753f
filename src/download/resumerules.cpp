/*
 * Reads a remote file's version from an answer's headers, builds the Range and If-Range headers
 * that ask for the rest of a kept part, and judges the answer to that request. identityFromAnswer
 * and parseContentRange read headers strictly through parseLength; resumeHeaders builds the
 * request from a known identity; decide compares that identity with the one identityFromAnswer
 * made from the answer, in order: status, range bounds, each validator, then sameVersion.
 */
#include "download/resumerules.h"

#include "platform/decimal.h"

#include <algorithm>

namespace ResumeRules {

namespace {

// Digits only, no sign, no spaces, small enough for qint64.
std::optional<qint64> parseLength(const QByteArray &text)
{
    // At most 18 digits keeps every accepted value below qint64's maximum (19 digits), so the cast
    // after parsing cannot overflow.
    if (text.size() > 18)
        return std::nullopt;
    const std::optional<quint64> value = Decimal::parse(text);
    return value ? std::optional<qint64>(qint64(*value)) : std::nullopt;
}

} // namespace

bool isStrongETag(const QByteArray &etag)
{
    // A weak ETag starts with W/ and so fails the first quote test; an inner quote also rejects
    // the value.
    return etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"') &&
           !etag.mid(1, etag.size() - 2).contains('"');
}

bool sameVersion(const RemoteIdentity &known, const RemoteIdentity &announced)
{
    // The length is checked first; the validator compared is the one ifRangeValidator would pick.
    if (announced.totalLength != known.totalLength)
        return false;
    if (isStrongETag(known.etag))
        return announced.etag == known.etag;
    return announced.lastModified == known.lastModified;
}

QByteArray RemoteIdentity::ifRangeValidator() const
{
    if (isStrongETag(etag))
        return etag;
    return lastModified;
}

// Unlike sameVersion, all three fields are compared byte for byte.
bool RemoteIdentity::operator==(const RemoteIdentity &other) const
{
    return etag == other.etag && lastModified == other.lastModified &&
           totalLength == other.totalLength;
}

RemoteIdentity identityFromAnswer(int status, const QByteArray &etag,
                                  const QByteArray &lastModified, const QByteArray &contentLength,
                                  const QByteArray &contentRange)
{
    RemoteIdentity identity;
    identity.etag = etag.trimmed();
    identity.lastModified = lastModified.trimmed();
    // A 206's Content-Length is only the slice: for "bytes 100-199/1000" it is 100, while the
    // total is 1000.
    if (status == 206) {
        if (const auto range = parseContentRange(contentRange))
            identity.totalLength = range->total;
    } else if (const auto length = parseLength(contentLength.trimmed())) {
        identity.totalLength = *length;
    }
    return identity;
}

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    if (!value.startsWith("bytes "))
        return std::nullopt;
    const QByteArray rest = value.mid(6);
    const qsizetype dash = rest.indexOf('-');
    const qsizetype slash = rest.indexOf('/');
    // A missing dash, or a slash before it (or missing, giving -1), is rejected.
    if (dash < 0 || slash < dash)
        return std::nullopt;
    const auto first = parseLength(rest.left(dash));
    const auto last = parseLength(rest.mid(dash + 1, slash - dash - 1));
    const auto total = parseLength(rest.mid(slash + 1));
    // "bytes 0-99/100" passes; "bytes 0-100/100" fails since last equals total.
    if (!first || !last || !total || *first > *last || *last >= *total)
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

HeaderList resumeHeaders(qint64 offset, const RemoteIdentity &known)
{
    // An offset at or past the total leaves nothing to ask for.
    if (offset <= 0 || !known.resumable() || offset >= known.totalLength)
        return {};
    return {{QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(offset) + '-'},
            {QByteArrayLiteral("If-Range"), known.ifRangeValidator()}};
}

Decision decide(qint64 offset, const RemoteIdentity &known, int status,
                const QByteArray &contentRange, const RemoteIdentity &answered)
{
    // The server ignored Range or If-Range did not match, so the body is the whole file.
    if (status == 200)
        return Decision::StartOverWithBody;
    if (status != 206)
        return Decision::StartOverNewRequest;
    const auto range = parseContentRange(contentRange);
    // With offset 500 and a known total of 1000, only "bytes 500-999/1000" fits.
    if (!range || range->first != offset || range->last != range->total - 1 ||
        range->total != known.totalLength)
        return Decision::StartOverNewRequest;
    // If-Range already asked for this; a server that ignores it still shows a new version
    // by its validators.
    if (isStrongETag(known.etag) && isStrongETag(answered.etag) && answered.etag != known.etag)
        return Decision::StartOverNewRequest;
    if (!known.lastModified.isEmpty() && !answered.lastModified.isEmpty() &&
        answered.lastModified != known.lastModified)
        return Decision::StartOverNewRequest;
    // Only the validator the part was asked for with (If-Range) vouches that the rest belongs
    // to the same bytes; a server that ignores If-Range and names no version may be sending
    // a slice of a file that changed.
    if (!sameVersion(known, answered))
        return Decision::StartOverUnconfirmed;
    return Decision::Continue;
}

} // namespace ResumeRules
