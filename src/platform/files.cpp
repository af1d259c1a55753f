#include "platform/files.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

const QString kTemporarySuffix = QStringLiteral(".orvelle-part");
// "~", a process id of up to 10 digits, "-", 16 hex digits and the suffix.
constexpr qsizetype kTagBytes = 1 + 10 + 1 + 16 + 13;
// What file systems allow for one name, in bytes.
constexpr qsizetype kNameLimit = 255;
// Random names that exist already are tried again a few times, then open() fails.
constexpr int kCreateAttempts = 8;

// The longest start of `name` whose bytes leave room for the tag, cut between characters.
// UTF-8 bytes are at least as many as UTF-16 units, so this also fits Windows' limit.
QString stemFor(const QString &name)
{
    const qsizetype room = kNameLimit - kTagBytes;
    if (name.toUtf8().size() <= room)
        return name;
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < name.size()) {
        const qsizetype width = name.at(end).isHighSurrogate() && end + 1 < name.size() ? 2 : 1;
        const qsizetype next = name.mid(end, width).toUtf8().size();
        if (bytes + next > room)
            break;
        bytes += next;
        end += width;
    }
    return name.left(end);
}

QString uniqueTag()
{
    return u'~' + QString::number(QCoreApplication::applicationPid()) + u'-' +
           QStringLiteral("%1").arg(qulonglong(QRandomGenerator::system()->generate64()), 16, 16,
                                    QChar(u'0')) +
           kTemporarySuffix;
}

} // namespace

namespace Files {

bool ensureFolder(const QString &path)
{
    return QDir().mkpath(path);
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

bool isPlainFile(const QString &path)
{
    return isRegularNotLink(path) && !QFileInfo(path).isHidden();
}

} // namespace Files

StagedFile::StagedFile(const QString &destination) : m_destination(destination) {}

StagedFile::~StagedFile()
{
    discard();
}

namespace {

const QRegularExpression &temporaryNamePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A.+~([1-9][0-9]{0,9})-[0-9a-f]{16}\\.orvelle-part\\z"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

} // namespace

bool StagedFile::isTemporaryName(const QString &fileName)
{
    return temporaryNamePattern().match(fileName).hasMatch();
}

void StagedFile::removeLeftovers(const QString &folder)
{
    const QDir dir(folder);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60 * kLeftoverMinutes);
    const QStringList names = dir.entryList({QStringLiteral("*") + kTemporarySuffix},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = temporaryNamePattern().match(name);
        const QString path = dir.filePath(name);
        if (!match.hasMatch() || !Files::isRegularNotLink(path))
            continue;
        const bool ownerGone = !Files::processIsRunning(match.captured(1).toLongLong());
        if (ownerGone || QFileInfo(path).lastModified().toUTC() <= before)
            QFile::remove(path);
    }
}

void StagedFile::noteError(QFileDevice::FileError fallback)
{
    // Taken first, before anything can change it: a write that a full disk cut short
    // leaves only the system's last error to say so, the file reports an unknown one.
    const bool diskFull = Files::lastErrorIsDiskFull();
    const QString own = Files::lastErrorText();
    const QString systemText = own.isEmpty() ? qt_error_string() : own;
    m_failed = true;
    if (m_error != QFileDevice::NoError)
        return;
    if (m_temp.error() != QFileDevice::ResourceError && diskFull) {
        m_error = QFileDevice::ResourceError;
        m_errorString = systemText;
        return;
    }
    m_error = m_temp.error() != QFileDevice::NoError ? m_temp.error() : fallback;
    // The system's words in the user's language before Qt's English ones.
    m_errorString = m_temp.error() == QFileDevice::NoError || !own.isEmpty() ? systemText
                                                                             : m_temp.errorString();
}

bool StagedFile::open()
{
    if (m_temp.isOpen() || m_failed)
        return !m_failed;
    const QFileInfo destination(m_destination);
    const QString stem = destination.absolutePath() + u'/' + stemFor(destination.fileName());
    for (int attempt = 0; attempt < kCreateAttempts && destination.absoluteDir().exists();
         ++attempt) {
        const QString candidate = stem + uniqueTag();
        if (Files::createNew(m_temp, candidate)) {
            m_tempPath = candidate;
            m_created = true;
            return true;
        }
    }
    // What the last attempt left in errno (no space, no permission, a read-only disk).
    noteError(QFileDevice::OpenError);
    return false;
}

bool StagedFile::write(const QByteArray &bytes)
{
    if (m_failed || !m_temp.isOpen())
        return false;
    if (m_temp.write(bytes) != bytes.size())
        noteError(QFileDevice::WriteError);
    return !m_failed;
}

bool StagedFile::commit(Durability durability)
{
    if (m_failed || !m_temp.isOpen()) {
        discard();
        return false;
    }
    // A full disk often shows only here: the buffered bytes are written on flush,
    // and a file system may accept them and fail on sync.
    bool ok = m_temp.flush();
    if (ok && durability == Durability::Synced)
        ok = Files::syncToDisk(m_temp);
    m_temp.close();
    ok = ok && m_temp.error() == QFileDevice::NoError;
    if (!ok)
        noteError(QFileDevice::WriteError);
    if (ok && !Files::replaceFile(m_tempPath, m_destination)) {
        ok = false;
        noteError(QFileDevice::RenameError);
    }
    if (ok)
        m_created = false;
    discard();
    return ok;
}

void StagedFile::discard()
{
    if (m_temp.isOpen())
        m_temp.close();
    // Only the file this object created: no one else has its name.
    if (m_created)
        QFile::remove(m_tempPath);
    m_created = false;
}
