#pragma once

#include "download/failure.h"
#include "platform/files.h"
#include "download/partrecord.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <optional>

// A body on its way to its destination: written to a staged file as it arrives, its
// digest taken on the way, and, for a file that must be verified as a whole, its bytes
// kept in memory. Each step answers with the reason it failed, if it did; the previous
// copy at the destination stays as it was until commit() succeeds.
//
// A file that may be resumed (a plugin or the updater whose server names its version) is
// written instead to a part kept in the working folder beside the destination,
// ".orvelle/<name>.orvelle-resume", with a note (PartRecord) written before any of its
// bytes. When the body ends short the part and its note stay, also when the program is
// killed, so a later attempt asks for the rest only. A part whose bytes cannot be the
// start of the file (a pin mismatch, a body too long, a failed write) is removed. Nothing
// outside the working folder is ever removed here.
class IncomingFile final
{
public:
    struct Part
    {
        PartRecord record; // what the part is of
        qint64 offset = 0; // bytes of the kept part that stay; 0: the part starts afresh
    };

    struct Checks
    {
        std::optional<qint64> total;     // the announced length
        std::optional<QByteArray> pin;   // SHA-256 the whole body must have
        bool keepBody = false;           // kept in memory, e.g. for a signature check
        std::optional<qint64> sizeLimit; // a body larger than this is refused
        std::optional<Part> part;        // written to a part that outlives the attempt
    };

    IncomingFile(const QString &destination, const Checks &checks);

    std::optional<Failure> open();
    std::optional<Failure> append(const QByteArray &chunk);
    // The announced length has arrived.
    bool reachedTotal() const { return m_checks.total && m_received >= *m_checks.total; }
    // No more chunks will come. `transportFailure` is why the transport ended early, if it
    // did; otherwise the body is checked against its announced length and its pin.
    std::optional<Failure> finish(const std::optional<Failure> &transportFailure);
    std::optional<Failure> commit(StagedFile::Durability durability);
    // Also removes a part and its note.
    void discard();
    // A part left after an attempt that ended short keeps only its first `bytes`; with 0,
    // or when it cannot be cut, it is removed with its note.
    void keepPartUpTo(qint64 bytes);
    bool writesPart() const { return m_checks.part.has_value(); }

    // Counts from the file's start, so a continued part counts what it already held.
    qint64 received() const { return m_received; }
    const QByteArray &body() const { return m_body; }

    static QString partPathFor(const QString &destination);
    struct KeptPart
    {
        qint64 size = 0;
        PartRecord record;
    };
    // The part kept for `destination`, when it and its note may be continued from `url`
    // at `now`; anything else kept for it is removed.
    static std::optional<KeptPart> keptPart(const QString &destination, const QUrl &url,
                                            const QDateTime &now);
    static void removePart(const QString &destination);
    // Removes the parts kept for files in `folder` that have no readable note or are too
    // old to be continued, notes without their part, and whatever else is in their place.
    static void removeStaleParts(const QString &folder, const QDateTime &now);

private:
    Failure fileFailure() const;
    std::optional<Failure> openPart(const Part &part);

    QString m_destination;
    Checks m_checks;
    StagedFile m_file;
    QFile m_part;
    QCryptographicHash m_digest{QCryptographicHash::Sha256};
    QByteArray m_body;
    qint64 m_received = 0;
};
