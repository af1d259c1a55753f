#include "incomingfile.h"

#include <QFileInfo>

IncomingFile::IncomingFile(const QString &destination, const Checks &checks)
    : m_destination(destination), m_checks(checks), m_file(destination)
{
}

Failure IncomingFile::fileFailure() const
{
    const QString name = QFileInfo(m_destination).fileName();
    if (m_file.error() == QFileDevice::ResourceError)
        return Failure::of(FailureKind::DiskFull, name, m_file.errorString());
    return Failure::of(FailureKind::WriteRefused, name, m_file.errorString());
}

std::optional<Failure> IncomingFile::open()
{
    if (m_checks.total && m_checks.sizeLimit && *m_checks.total > *m_checks.sizeLimit)
        return Failure::lengths(FailureKind::TooLarge, *m_checks.total, *m_checks.sizeLimit);
    if (!m_file.open())
        return fileFailure();
    return std::nullopt;
}

std::optional<Failure> IncomingFile::append(const QByteArray &chunk)
{
    m_received += chunk.size();
    if (m_checks.sizeLimit && m_received > *m_checks.sizeLimit)
        return Failure::lengths(FailureKind::TooLarge, m_received, *m_checks.sizeLimit);
    if (m_checks.total && m_received > *m_checks.total)
        return Failure::lengths(FailureKind::BodyLong, m_received, *m_checks.total);
    if (!m_file.write(chunk))
        return fileFailure();
    if (m_checks.pin)
        m_digest.addData(chunk);
    if (m_checks.keepBody)
        m_body += chunk;
    return std::nullopt;
}

std::optional<Failure> IncomingFile::finish(const std::optional<Failure> &transportFailure)
{
    if (m_checks.total && m_received < *m_checks.total) {
        // The transport's own reason (a stall, a reset) says more than the count.
        if (transportFailure)
            return transportFailure;
        return Failure::lengths(FailureKind::BodyShort, m_received, *m_checks.total);
    }
    if (!m_checks.total && transportFailure)
        return transportFailure;
    if (m_checks.pin && m_digest.result() != *m_checks.pin)
        return Failure::of(FailureKind::PinMismatch);
    return std::nullopt;
}

std::optional<Failure> IncomingFile::commit(StagedFile::Durability durability)
{
    if (!m_file.commit(durability))
        return fileFailure();
    return std::nullopt;
}
