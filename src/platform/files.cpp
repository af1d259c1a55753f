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
// Random names that exist already are tried again a few times, then open() fails.
constexpr int kCreateAttempts = 8;

// The longest start of `name` whose bytes leave room for the tag. UTF-8 bytes are at least
// as many as UTF-16 units, so this also fits Windows' limit.
QString stemFor(const QString &name)
{
    return Files::nameStart(name, Files::kNameLimit - kTagBytes);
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

QString workFolderName()
{
    return QStringLiteral(".orvelle");
}

QString workFolderOf(const QString &folder)
{
    return folder + u'/' + workFolderName();
}

QString workFolderFor(const QString &path)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    return file.absoluteDir().dirName() == workFolderName() ? folder : workFolderOf(folder);
}

QString nameStart(const QString &name, qsizetype bytes)
{
    if (name.toUtf8().size() <= bytes)
        return name;
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < name.size()) {
        const qsizetype width = name.at(end).isHighSurrogate() && end + 1 < name.size() ? 2 : 1;
        const qsizetype next = name.mid(end, width).toUtf8().size();
        if (used + next > bytes)
            break;
        used += next;
        end += width;
    }
    return name.left(end);
}

std::optional<QByteArray> readRegular(const QString &path, qint64 limit)
{
    QFile file;
    if (openRegular(file, path, QIODevice::ReadOnly) != Opening::Opened)
        return std::nullopt;
    // Not the whole limit at once: read() makes room for all it may be asked for.
    const QByteArray bytes = file.read(qMin(limit, file.size() + 1));
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

QByteArray sha256Of(const QString &path)
{
    QFile file;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (openRegular(file, path, QIODevice::ReadOnly) != Opening::Opened || !hash.addData(&file))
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
    // Only a folder of the program's own: never what a link there leads to.
    const QString work = Files::workFolderOf(folder);
    if (!Files::isFolderNotLink(work))
        return;
    const QDir dir(work);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60 * kLeftoverMinutes);
    const QStringList names =
        dir.entryList({QStringLiteral("*") + kTemporarySuffix},
                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = temporaryNamePattern().match(name);
        const QString path = dir.filePath(name);
        if (!match.hasMatch())
            continue;
        // Never one of ours: a folder, a link or a pipe under our name is only in the way.
        if (!Files::isRegularNotLink(path)) {
            Files::removeEntry(path);
            continue;
        }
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
    const QString work = Files::workFolderFor(destination.absoluteFilePath());
    const bool folderThere = destination.absoluteDir().exists();
    if (folderThere) {
        if (const std::optional<QString> why = Files::ensureWorkFolder(work)) {
            m_failed = true;
            m_error =
                Files::lastErrorIsDiskFull() ? QFileDevice::ResourceError : QFileDevice::OpenError;
            m_errorString = *why;
            return false;
        }
    }
    const QString stem = work + u'/' + stemFor(destination.fileName());
    for (int attempt = 0; attempt < kCreateAttempts && folderThere; ++attempt) {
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
