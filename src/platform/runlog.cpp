#include "platform/runlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace {
const QString kLogName = QStringLiteral("orvelle.log");
}

RunLog::RunLog(const QString &programFolder, bool echo, const QString &chosen) : m_echo(echo)
{
    if (!chosen.isEmpty()) {
        const QString absolute = QFileInfo(chosen).absoluteFilePath();
        if (QDir().mkpath(QFileInfo(absolute).absolutePath()) && canAppend(absolute)) {
            m_path = absolute;
            return;
        }
        m_refused = absolute;
    }
    const QString beside = QDir(programFolder).filePath(kLogName);
    if (canAppend(beside)) {
        m_path = beside;
        return;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache) && canAppend(QDir(cache).filePath(kLogName)))
        m_path = QDir(cache).filePath(kLogName);
}

QString RunLog::timestamp(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    QString text = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    // Qt writes UTC as "Z"; every line carries its offset in one form.
    if (text.endsWith(u'Z'))
        text.replace(text.size() - 1, 1, QStringLiteral("+00:00"));
    return text;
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
