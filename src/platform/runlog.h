#pragma once

#include <QString>

// The run's log, orvelle.log: one line per event, appended as it happens. At 1 MiB it is
// moved to orvelle.log.1 and begun again. Where the program folder cannot be written,
// it goes to the user's cache folder. A log that cannot be written never stops a run.
class RunLog final
{
public:
    static constexpr qint64 kRotateBytes = 1 << 20;

    // `echo`: every line also goes to standard error.
    RunLog(const QString &programFolder, bool echo);

    void write(const QString &line);
    // Where the lines go, with the system's separators; empty when no place could be written.
    QString path() const { return m_path; }

private:
    static bool canAppend(const QString &path);

    QString m_path;
    bool m_echo = false;
};
