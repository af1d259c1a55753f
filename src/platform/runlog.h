#pragma once

#include <QDateTime>
#include <QString>

// The run's log, orvelle.log: one line per event, appended as it happens. At 1 MiB it is
// moved to orvelle.log.1 and begun again. Where the program folder cannot be written, or
// its orvelle.log is anything but a regular file of its own (a link, a pipe, a folder),
// it goes to the user's cache folder. A log that cannot be written never stops a run.
// Lines may come from any thread.
class RunLog final
{
public:
    static constexpr qint64 kRotateBytes = 1 << 20;
    // No single line, however long, takes more than this of the log: the lines before it
    // stay.
    static constexpr qsizetype kLineBytes = 64 * 1024;

    // `echo`: every line also goes to standard error. `chosen`: a place asked for instead
    // (--log); when it cannot be written the log goes where it would have gone, and
    // refused() names it.
    RunLog(const QString &programFolder, bool echo, const QString &chosen = {});

    // `when` as the log writes times: ISO 8601, local, with milliseconds and the offset
    // from UTC ("2026-12-13T05:39:59.670+08:00").
    static QString timestamp(const QDateTime &when = QDateTime::currentDateTime())
    {
        const QDateTime local = when.toLocalTime();
        QString text = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
        // Qt writes UTC as "Z"; every line carries its offset in one form.
        if (text.endsWith(u'Z'))
            text.replace(text.size() - 1, 1, QStringLiteral("+00:00"));
        return text;
    }
    // Another writer of a log already placed (path() of the run's log), never echoing.
    static RunLog writingTo(const QString &path);

    // One line, kept to the log's rule: one line, no control characters, at most
    // kLineBytes.
    void write(const QString &line);
    // The same, never echoed: what is only for whoever reads the log.
    void writeQuietly(const QString &line);
    // Where the lines go, with the system's separators; empty when no place could be written.
    QString path() const { return m_path; }
    // The place asked for that could not be written; empty when none was refused.
    QString refused() const { return m_refused; }

private:
    RunLog() = default;
    void append(const QString &line, bool echo);

    QString m_path;
    QString m_refused;
    bool m_echo = false;
};
