#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

// How a transfer cut short goes on where it stopped, and when it has to start again.
namespace ResumeRules {

// What identifies one version of a remote file: its validator and its whole length.
struct RemoteIdentity
{
    QByteArray etag;         // as the server sent it, quotes and W/ included; may be empty
    QByteArray lastModified; // the HTTP date as sent; may be empty
    qint64 totalLength = -1; // -1: unknown

    // The value for If-Range: a strong ETag, else Last-Modified; empty when there is
    // none. A weak ETag never is: it does not promise the same bytes.
    QByteArray ifRangeValidator() const;
    // A part of this file may be kept and asked to be continued.
    bool resumable() const { return !ifRangeValidator().isEmpty() && totalLength > 0; }
    bool operator==(const RemoteIdentity &other) const;
    bool operator!=(const RemoteIdentity &other) const { return !(*this == other); }
};

bool isStrongETag(const QByteArray &etag);
// `announced` is the version `known` names: the same length, and the validator a request
// for the rest is asked with (ifRangeValidator) repeated as it was.
bool sameVersion(const RemoteIdentity &known, const RemoteIdentity &announced);

// The identity announced by an answer: for a 206, the total of its Content-Range;
// otherwise Content-Length (both read strictly; unreadable gives -1).
RemoteIdentity identityFromAnswer(int status, const QByteArray &etag,
                                  const QByteArray &lastModified, const QByteArray &contentLength,
                                  const QByteArray &contentRange);

struct ContentRange
{
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
};
// "bytes <first>-<last>/<total>", digits only, first <= last < total. An unknown total
// ("*") or an unsatisfied range ("*/<total>") is not accepted.
std::optional<ContentRange> parseContentRange(const QByteArray &value);

using HeaderList = QList<QPair<QByteArray, QByteArray>>;
// Range and If-Range asking for the rest of `known` after `offset` bytes; empty (ask for
// the whole file) when nothing has been received or the file cannot be resumed.
HeaderList resumeHeaders(qint64 offset, const RemoteIdentity &known);

enum class Decision
{
    Continue,            // a 206 with the rest: append its body to the part
    StartOverWithBody,   // a 200: its body is the whole file; truncate the part, write from 0
    StartOverNewRequest, // an answer that does not fit: drop the part, ask for the whole file
    // A 206 that fits but does not repeat the validator the part was kept with: it may be a
    // slice of another version. Dropped like an answer that does not fit.
    StartOverUnconfirmed
};

// What to do with the 2xx or 416 answer to a request built by resumeHeaders(offset, known).
// Other statuses are failures and are classified by the retry policy.
Decision decide(qint64 offset, const RemoteIdentity &known, int status,
                const QByteArray &contentRange, const RemoteIdentity &answered);

} // namespace ResumeRules
