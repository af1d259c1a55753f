#include "download/incomingfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kPartSuffix = QStringLiteral(".orvelle-resume");
// "~", 16 hex digits of the name's digest, the part's suffix and the note's.
constexpr qsizetype kShortenedTagBytes = 1 + 16 + 15 + 5;

// The note's name, the longest of a part's, must fit a name's limit: a longer name keeps
// its start and a digest of the whole, so two long names sharing a start stay apart.
QString partNameFor(const QString &fileName)
{
    const QString note = PartRecord::notePathFor(fileName + kPartSuffix);
    if (note.toUtf8().size() <= Files::kNameLimit)
        return fileName + kPartSuffix;
    const QByteArray digest =
        QCryptographicHash::hash(fileName.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return Files::nameStart(fileName, Files::kNameLimit - kShortenedTagBytes) + u'~' +
           QString::fromLatin1(digest) + kPartSuffix;
}

std::optional<PartRecord> readNote(const QString &path)
{
    const std::optional<QByteArray> bytes = Files::readRegular(path, 4096);
    return bytes ? PartRecord::fromBytes(*bytes) : std::nullopt;
}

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
    const QString notePath = PartRecord::notePathFor(path);
    const QString name = QFileInfo(m_destination).fileName();
    if (const std::optional<QString> why = Files::ensureWorkFolder(Files::workFolderFor(path)))
        return Failure::of(Files::lastErrorIsDiskFull() ? FailureKind::DiskFull
                                                        : FailureKind::WriteRefused,
                           name, *why);
    // The working folder is the program's own: whatever is in the way of a part or its note
    // (a link, a pipe, a folder) is removed, never followed or waited on. Only a regular
    // file of our own is continued.
    if (part.offset == 0 || !Files::isRegularNotLink(path)) {
        Files::removeEntry(path);
        Files::removeEntry(notePath);
    }
    if (!Files::isRegularNotLink(notePath))
        Files::removeEntry(notePath);
    m_part.setFileName(path);
    const bool opened = part.offset == 0 ? Files::createNew(m_part, path)
                                         : Files::openRegular(m_part, path, QIODevice::ReadWrite) ==
                                               Files::Opening::Opened;
    if (!opened || m_part.size() < part.offset || !m_part.resize(part.offset)) {
        const QString systemText = Files::lastErrorText();
        const bool diskFull = Files::lastErrorIsDiskFull();
        discard();
        return Failure::of(
            diskFull ? FailureKind::DiskFull : FailureKind::WriteRefused, name,
            QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(path),
                                         systemText.isEmpty() ? m_part.errorString() : systemText));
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
    StagedFile note(notePath);
    if (!note.open() || !note.write(part.record.toBytes()) ||
        !note.commit(StagedFile::Durability::Cached)) {
        discard();
        return Failure::of(
            note.error() == QFileDevice::ResourceError ? FailureKind::DiskFull
                                                       : FailureKind::WriteRefused,
            name,
            QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(notePath), note.errorString()));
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
    const QString path = partPathFor(m_destination);
    if (!failure &&
        (m_part.error() != QFileDevice::NoError || !Files::replaceFile(path, m_destination)))
        failure = fileFailure();
    if (failure) {
        discard();
        return failure;
    }
    Files::removeEntry(PartRecord::notePathFor(path));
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
    const QFileInfo file(destination);
    return Files::workFolderOf(file.absolutePath()) + u'/' + partNameFor(file.fileName());
}

std::optional<IncomingFile::KeptPart> IncomingFile::keptPart(const QString &destination,
                                                             const QUrl &url, const QDateTime &now)
{
    const QString path = partPathFor(destination);
    // Neither is read unless it is a regular file: a pipe there never holds the run.
    const std::optional<PartRecord> record = readNote(PartRecord::notePathFor(path));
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
    // Only inside a working folder of our own, never through a link in its place.
    if (!Files::isFolderNotLink(Files::workFolderFor(path)))
        return;
    Files::removeEntry(path);
    Files::removeEntry(PartRecord::notePathFor(path));
}

void IncomingFile::removeStaleParts(const QString &folder, const QDateTime &now)
{
    const QString work = Files::workFolderOf(folder);
    if (!Files::isFolderNotLink(work))
        return;
    const QDir dir(work);
    const QString noteSuffix = PartRecord::notePathFor(kPartSuffix);
    const QDir::Filters filter =
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString &name : dir.entryList({u'*' + kPartSuffix}, filter)) {
        const QString path = dir.filePath(name);
        const std::optional<PartRecord> record =
            Files::isRegularNotLink(path) ? readNote(PartRecord::notePathFor(path)) : std::nullopt;
        // Its address is checked when it is continued; here only what no address can save.
        if (!record || record->shouldDiscard(record->url, now)) {
            Files::removeEntry(path);
            Files::removeEntry(PartRecord::notePathFor(path));
        }
    }
    for (const QString &name : dir.entryList({u'*' + noteSuffix}, filter)) {
        const QString path = dir.filePath(name);
        const QString part = path.chopped(noteSuffix.size() - kPartSuffix.size());
        if (!Files::isRegularNotLink(path) || !Files::isRegularNotLink(part))
            Files::removeEntry(path);
    }
}
