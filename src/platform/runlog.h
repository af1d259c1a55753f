#pragma once

#include <QDateTime>
#include <QString>

// The run's log, orvelle.log: one line per event, appended as it happens. At 1 MiB it is
// moved to orvelle.log.1 and begun again. Where the program folder cannot be written,
// it goes to the user's cache folder. A log that cannot be written never stops a run.
class RunLog final
{
public:
    static constexpr qint64 kRotateBytes = 1 << 20;

    // `echo`: every line also goes to standard error. `chosen`: a place asked for instead
    // (--log); when it cannot be written the log goes where it would have gone, and
    // refused() names it.
    RunLog(const QString &programFolder, bool echo, const QString &chosen = {});

    // `when` as the log writes times: ISO 8601, local, with milliseconds and the offset
    // from UTC ("2026-12-13T05:39:59.670+08:00").
    static QString timestamp(const QDateTime &when = QDateTime::currentDateTime());

    void write(const QString &line);
    // Where the lines go; empty when no place could be written.
    QString path() const { return m_path; }
    // The place asked for that could not be written; empty when none was refused.
    QString refused() const { return m_refused; }

private:
    static bool canAppend(const QString &path);

    QString m_path;
    QString m_refused;
    bool m_echo = false;
};
