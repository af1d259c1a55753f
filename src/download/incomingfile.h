#pragma once

#include "failure.h"
#include "files.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <optional>

// A body on its way to its destination: written to a staged file as it arrives, its
// digest taken on the way, and, for a file that must be verified as a whole, its bytes
// kept in memory. Each step answers with the reason it failed, if it did; the previous
// copy at the destination stays as it was until commit() succeeds.
class IncomingFile final
{
public:
    struct Checks
    {
        std::optional<qint64> total;      // the announced length
        std::optional<QByteArray> pin;    // SHA-256 the whole body must have
        bool keepBody = false;            // kept in memory, e.g. for a signature check
        std::optional<qint64> sizeLimit;  // a body larger than this is refused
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
    void discard() { m_file.discard(); }

    qint64 received() const { return m_received; }
    const QByteArray &body() const { return m_body; }

private:
    Failure fileFailure() const;

    QString m_destination;
    Checks m_checks;
    StagedFile m_file;
    QCryptographicHash m_digest{QCryptographicHash::Sha256};
    QByteArray m_body;
    qint64 m_received = 0;
};
