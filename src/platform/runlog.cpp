#include "platform/runlog.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

namespace {
const QString kLogName = QStringLiteral("orvelle.log");
}

RunLog::RunLog(const QString &programFolder, bool echo) : m_echo(echo)
{
    const QString beside = QDir(programFolder).filePath(kLogName);
    if (canAppend(beside)) {
        m_path = beside;
        return;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache) && canAppend(QDir(cache).filePath(kLogName)))
        m_path = QDir(cache).filePath(kLogName);
}

bool RunLog::canAppend(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::Append);
}

void RunLog::write(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_echo) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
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
