#pragma once

#include "download/failure.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What a run did, step by step, with the reason for everything that did not succeed:
// the source of the last message, the log and the exit code.
enum class RunStep
{
    Start,
    Manifest,
    Updater,
    Settings,
    List,
    Plugin,
    Installer
};

enum class StepOutcome
{
    Done,        // fetched, read, recorded
    KeptPresent, // a plugin whose copy here was kept
    PassedOver,  // a list entry the rules pass over
    Failed,
    Started, // an installer or the updater
    NotStarted,
    TimedOut, // an awaited installer still running at its limit
    Note,     // something worth a log line that is no failure (offline at start)
    Warning,  // no failure of the step, but the last message tells it (a weakened check):
              // in its remark
};

// The program's exit codes. When several steps failed, the first of them in the run
// decides.
enum class ExitCode : int
{
    Success = 0,
    CommandLine = 2,
    UpdateCheckFailed = 3, // the manifest, the updater or recording the new version
    ListFailed = 4,
    PluginFailed = 5,        // at least one plugin not fetched or passed over
    InstallerNotStarted = 6, // or, awaited, ended with another code than 0 or timed out
    AlreadyRunning = 7,
    ClosedByUser = 8, // the window was closed before the run ended
};

struct RunEvent
{
    RunEvent() = default;
    RunEvent(RunStep step, StepOutcome outcome) : step(step), outcome(outcome) {}

    RunStep step = RunStep::Plugin;
    StepOutcome outcome = StepOutcome::Done;
    QString name; // a plugin's display name
    QString url;
    std::optional<Failure> failure;
    QString remark; // what a note says
    int httpStatus = 0;
    qint64 bytes = -1;
    qint64 durationMs = -1;
    std::optional<int> exitCode; // an awaited installer's

    bool isFailure() const
    {
        return outcome == StepOutcome::Failed || outcome == StepOutcome::PassedOver ||
               outcome == StepOutcome::NotStarted || outcome == StepOutcome::TimedOut;
    }
};

class RunRecord
{
public:
    void add(const RunEvent &event) { m_events.append(event); }
    // List entries that had no slot; told when the list is read, after the events before it.
    void setLeftOut(qsizetype count)
    {
        m_leftOut = count;
        m_leftOutAt = m_events.size();
    }

    const QList<RunEvent> &events() const { return m_events; }
    qsizetype leftOut() const { return m_leftOut; }
    bool succeeded() const;
    bool installerStarted() const;
    ExitCode exitCode() const;
    // "安装完成！" when every step that ran succeeded; otherwise what did not, and why.
    // Its first line names the first step that failed when that came before the plugins;
    // warnings are told either way.
    QString finalMessage(const QString &logPath) const;

private:
    QList<RunEvent> m_events;
    qsizetype m_leftOut = 0;
    qsizetype m_leftOutAt = 0; // events recorded before the list was read
};

// The words the log and the report use for a step and an outcome ("plugin", "failed").
const char *stepKey(RunStep step);
const char *outcomeKey(StepOutcome outcome);

// A URL as it may be shown or logged: without user name and password. Text that is no
// address (an installer's path) is left as it is.
QString redactedUrl(const QString &url);

// One line of the log: local time with its offset, step, outcome, URL, status, bytes, duration,
// reason.
QString logLine(const RunEvent &event, const QDateTime &when);
// The last message as one line of the log, word for word, its lines joined by " / ".
QString messageLogLine(const QString &message, const QDateTime &when);
