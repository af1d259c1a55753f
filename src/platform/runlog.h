#pragma once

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

    // `echo`: every line also goes to standard error.
    RunLog(const QString &programFolder, bool echo);
    // Another writer of a log already placed (path() of the run's log), never echoing.
    static RunLog writingTo(const QString &path);

    // One line, kept to the log's rule: one line, no control characters, at most
    // kLineBytes.
    void write(const QString &line);
    // The same, never echoed: what is only for whoever reads the log.
    void writeQuietly(const QString &line);
    // Where the lines go; empty when no place could be written.
    QString path() const { return m_path; }

private:
    RunLog() = default;
    void append(const QString &line, bool echo);

    QString m_path;
    bool m_echo = false;
};
