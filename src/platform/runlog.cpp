#include "platform/runlog.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/plaintext.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QStandardPaths>

namespace {

const QString kLogName = QStringLiteral("orvelle.log");

// Every log of the process writes through this, so lines from other threads and the
// moving of a full log never interleave. Recursive: a Qt warning raised while a line is
// written comes back here.
QRecursiveMutex &logMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

Files::AppendOpen tryAppend(const QString &path)
{
    QFile file(path);
    return Files::openForAppend(file, path);
}

} // namespace

RunLog::RunLog(const QString &programFolder, bool echo, const QString &chosen) : m_echo(echo)
{
    if (!chosen.isEmpty()) {
        const QString absolute = QFileInfo(chosen).absoluteFilePath();
        if (QDir().mkpath(QFileInfo(absolute).absolutePath()) &&
            tryAppend(absolute) == Files::AppendOpen::Opened) {
            m_path = QDir::toNativeSeparators(absolute);
            return;
        }
        m_refused = absolute;
    }
    const QString beside = QDir(programFolder).filePath(kLogName);
    const Files::AppendOpen besideOpen = tryAppend(beside);
    if (besideOpen == Files::AppendOpen::Opened) {
        // Named the system's way: the last message shows the path to a person.
        m_path = QDir::toNativeSeparators(beside);
        return;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache) ||
        tryAppend(QDir(cache).filePath(kLogName)) != Files::AppendOpen::Opened)
        return;
    m_path = QDir::toNativeSeparators(QDir(cache).filePath(kLogName));
    if (besideOpen == Files::AppendOpen::NotRegular) {
        // Whoever looks beside the program finds something else there: say why the log is here.
        write(
            QStringLiteral("%1 | log | note | %2 不是普通文件（链接、管道或文件夹），日志改写在 %3")
                .arg(timestamp(), QDir::toNativeSeparators(beside),
                     QDir::toNativeSeparators(m_path)));
    }
}

RunLog RunLog::writingTo(const QString &path)
{
    RunLog log;
    log.m_path = path;
    return log;
}

void RunLog::write(const QString &line)
{
    append(line, m_echo);
}

void RunLog::writeQuietly(const QString &line)
{
    append(line, false);
}

void RunLog::append(const QString &line, bool echo)
{
    const QString text = PlainText::bounded(PlainText::oneLine(line), kLineBytes);
    const QByteArray bytes = text.toUtf8() + '\n';
    const QMutexLocker lock(&logMutex());
    if (echo)
        Console::write(stderr, text + u'\n');
    if (m_path.isEmpty())
        return;
    QFile file;
    if (Files::openForAppend(file, m_path) != Files::AppendOpen::Opened)
        return;
    if (file.size() + bytes.size() > kRotateBytes) {
        file.close();
        Files::replaceFile(m_path, m_path + QStringLiteral(".1"));
        if (Files::openForAppend(file, m_path) != Files::AppendOpen::Opened)
            return;
    }
    file.write(bytes);
}
