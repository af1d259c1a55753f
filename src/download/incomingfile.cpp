#include "download/incomingfile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kPartSuffix = QStringLiteral(".orvelle-resume");

} // namespace

IncomingFile::IncomingFile(const QString &destination, const Checks &checks)
    : m_destination(destination), m_checks(checks), m_file(destination)
{
}

Failure IncomingFile::fileFailure() const
{
    const QString name = QFileInfo(m_destination).fileName();
    const bool part = m_checks.part.has_value();
    // The system's last error first: a write that a full disk cut short may leave the file
    // reporting no error of its own.
    const bool diskFull = Files::lastErrorIsDiskFull();
    const QString systemText = Files::lastErrorText();
    const QFileDevice::FileError error = part ? m_part.error() : m_file.error();
    // The system's words, in the user's language, before Qt's English ones.
    const QString text = !part                  ? m_file.errorString()
                         : systemText.isEmpty() ? m_part.errorString()
                                                : systemText;
    if (error == QFileDevice::ResourceError || (part && diskFull))
        return Failure::of(FailureKind::DiskFull, name, text);
    return Failure::of(FailureKind::WriteRefused, name, text);
}

std::optional<Failure> IncomingFile::openPart(const Part &part)
{
    const QString path = partPathFor(m_destination);
    // Only a regular file of our own is continued; a link is replaced, never followed.
    if (QFileInfo::exists(path) && !Files::isRegularNotLink(path))
        QFile::remove(path);
    if (part.offset == 0)
        QFile::remove(PartRecord::notePathFor(path));
    m_part.setFileName(path);
    if (!m_part.open(QIODevice::ReadWrite) || m_part.size() < part.offset ||
        !m_part.resize(part.offset)) {
        const Failure failure = fileFailure();
        discard();
        return failure;
    }
    // A pin covers the whole file: what was kept counts as if it had just arrived.
    if (m_checks.pin && part.offset > 0 && !m_digest.addData(&m_part)) {
        const Failure failure = fileFailure();
        discard();
        return failure;
    }
    m_part.seek(part.offset);
    m_received = part.offset;
    // The note goes first: a part without its note is never continued.
    StagedFile note(PartRecord::notePathFor(path));
    if (!note.open() || !note.write(part.record.toBytes()) ||
        !note.commit(StagedFile::Durability::Cached)) {
        discard();
        return Failure::of(note.error() == QFileDevice::ResourceError ? FailureKind::DiskFull
                                                                      : FailureKind::WriteRefused,
                           QFileInfo(path).fileName(), note.errorString());
    }
    return std::nullopt;
}

std::optional<Failure> IncomingFile::open()
{
    if (m_checks.total && m_checks.sizeLimit && *m_checks.total > *m_checks.sizeLimit)
        return Failure::lengths(FailureKind::TooLarge, *m_checks.total, *m_checks.sizeLimit);
    if (m_checks.part)
        return openPart(*m_checks.part);
    if (!m_file.open())
        return fileFailure();
    return std::nullopt;
}

std::optional<Failure> IncomingFile::append(const QByteArray &chunk)
{
    m_received += chunk.size();
    if (m_checks.sizeLimit && m_received > *m_checks.sizeLimit)
        return Failure::lengths(FailureKind::TooLarge, m_received, *m_checks.sizeLimit);
    if (m_checks.total && m_received > *m_checks.total) {
        discard();
        return Failure::lengths(FailureKind::BodyLong, m_received, *m_checks.total);
    }
    const bool written = m_checks.part ? m_part.write(chunk) == chunk.size() : m_file.write(chunk);
    if (!written) {
        const Failure failure = fileFailure();
        discard();
        return failure;
    }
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
    if (m_checks.pin && m_digest.result() != *m_checks.pin) {
        discard();
        return Failure::of(FailureKind::PinMismatch);
    }
    return std::nullopt;
}

std::optional<Failure> IncomingFile::commit(StagedFile::Durability durability)
{
    if (!m_checks.part) {
        if (!m_file.commit(durability))
            return fileFailure();
        return std::nullopt;
    }
    bool ok = m_part.flush();
    if (ok && durability == StagedFile::Durability::Synced)
        ok = Files::syncToDisk(m_part);
    // Taken before close(), which forgets the error of a flush that a full disk refused.
    std::optional<Failure> failure;
    if (!ok)
        failure = fileFailure();
    m_part.close();
    if (!failure && (m_part.error() != QFileDevice::NoError ||
                     !Files::replaceFile(m_part.fileName(), m_destination)))
        failure = fileFailure();
    if (failure) {
        discard();
        return failure;
    }
    QFile::remove(PartRecord::notePathFor(m_part.fileName()));
    return std::nullopt;
}

void IncomingFile::discard()
{
    if (!m_checks.part) {
        m_file.discard();
        return;
    }
    if (m_part.isOpen())
        m_part.close();
    removePart(m_destination);
}

void IncomingFile::keepPartUpTo(qint64 bytes)
{
    if (!m_checks.part)
        return;
    if (bytes <= 0 || !m_part.flush() || !m_part.resize(std::min(bytes, m_part.size())))
        discard();
}

QString IncomingFile::partPathFor(const QString &destination)
{
    return destination + kPartSuffix;
}

std::optional<IncomingFile::KeptPart> IncomingFile::keptPart(const QString &destination,
                                                             const QUrl &url, const QDateTime &now)
{
    const QString path = partPathFor(destination);
    QFile noteFile(PartRecord::notePathFor(path));
    const std::optional<PartRecord> record = noteFile.open(QIODevice::ReadOnly)
                                                 ? PartRecord::fromBytes(noteFile.read(4096))
                                                 : std::nullopt;
    noteFile.close();
    const std::optional<qint64> size = Files::fileLength(path);
    if (!record || record->shouldDiscard(url, now) || !size || *size <= 0 ||
        *size >= record->identity.totalLength) {
        removePart(destination);
        return std::nullopt;
    }
    return KeptPart{*size, *record};
}

void IncomingFile::removePart(const QString &destination)
{
    const QString path = partPathFor(destination);
    QFile::remove(path);
    QFile::remove(PartRecord::notePathFor(path));
}

void IncomingFile::removeStaleParts(const QString &folder, const QDateTime &now)
{
    const QDir dir(folder);
    const QString noteSuffix = PartRecord::notePathFor(kPartSuffix);
    const QDir::Filters filter = QDir::Files | QDir::Hidden | QDir::System;
    for (const QString &name : dir.entryList({u'*' + kPartSuffix}, filter)) {
        const QString path = dir.filePath(name);
        QFile noteFile(PartRecord::notePathFor(path));
        const std::optional<PartRecord> record = noteFile.open(QIODevice::ReadOnly)
                                                     ? PartRecord::fromBytes(noteFile.read(4096))
                                                     : std::nullopt;
        noteFile.close();
        // Its address is checked when it is continued; here only what no address can save.
        if (!record || record->shouldDiscard(record->url, now))
            removePart(path.chopped(kPartSuffix.size()));
    }
    for (const QString &name : dir.entryList({u'*' + noteSuffix}, filter)) {
        const QString path = dir.filePath(name);
        if (!QFileInfo::exists(path.chopped(noteSuffix.size() - kPartSuffix.size())))
            QFile::remove(path);
    }
}
