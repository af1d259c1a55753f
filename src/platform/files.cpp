#include "files.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString kTemporarySuffix = QStringLiteral(".orvelle-part");
}

namespace Files {

std::optional<qint64> fileLength(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return info.size();
}

bool ensureFolder(const QString &path)
{
    return QDir().mkpath(path);
}

bool isPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isHidden();
}

} // namespace Files

StagedFile::StagedFile(const QString &destination)
    : m_destination(destination), m_temp(temporaryPathFor(destination))
{
}

StagedFile::~StagedFile()
{
    discard();
}

QString StagedFile::temporaryPathFor(const QString &destination)
{
    return destination + kTemporarySuffix;
}

void StagedFile::removeLeftovers(const QString &folder)
{
    const QString pattern = QStringLiteral("*") + kTemporarySuffix;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({pattern}, QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(name));
}

void StagedFile::noteError()
{
    m_failed = true;
    if (m_error != QFileDevice::NoError)
        return;
    m_error = m_temp.error() != QFileDevice::NoError ? m_temp.error() : QFileDevice::WriteError;
    m_errorString = m_temp.errorString();
}

bool StagedFile::open()
{
    if (!m_temp.open(QIODevice::WriteOnly | QIODevice::Truncate))
        noteError();
    return !m_failed;
}

bool StagedFile::write(const QByteArray &bytes)
{
    if (m_failed || !m_temp.isOpen())
        return false;
    if (m_temp.write(bytes) != bytes.size())
        noteError();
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
        noteError();
    if (ok && !Files::replaceFile(m_temp.fileName(), m_destination)) {
        ok = false;
        m_failed = true;
        m_error = QFileDevice::RenameError;
        m_errorString = qt_error_string(); // what the failed rename left in errno
    }
    if (!ok)
        QFile::remove(m_temp.fileName());
    return ok;
}

void StagedFile::discard()
{
    if (m_temp.isOpen())
        m_temp.close();
    if (QFile::exists(m_temp.fileName()))
        QFile::remove(m_temp.fileName());
}
