#include "platform/runlog.h"

#include "platform/console.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
const QString kLogName = QStringLiteral("orvelle.log");
}

RunLog::RunLog(const QString &programFolder, bool echo) : m_echo(echo)
{
    // Named the system's way: the last message shows the path to a person.
    const QString beside = QDir::toNativeSeparators(QDir(programFolder).filePath(kLogName));
    if (canAppend(beside)) {
        m_path = beside;
        return;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache) && canAppend(QDir(cache).filePath(kLogName)))
        m_path = QDir::toNativeSeparators(QDir(cache).filePath(kLogName));
}

bool RunLog::canAppend(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::Append);
}

void RunLog::write(const QString &line)
{
    if (m_echo)
        Console::write(stderr, line + u'\n');
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (file.size() + bytes.size() > kRotateBytes) {
        const QString older = m_path + QStringLiteral(".1");
        QFile::remove(older);
        QFile::rename(m_path, older);
    }
    if (file.open(QIODevice::Append))
        file.write(bytes);
}
