#pragma once

#include "download/transferhost.h"
#include "workflow/runrecord.h"

#include <QSet>
#include <QString>

#include <memory>

class RunLog;

// The run's log and its record together: every event goes to both, and the end of the
// run (its last message and its exit code) is told once, the same way in each.
class RunJournal final
{
public:
    // `echo`: every log line also goes to standard error.
    RunJournal(const QString &programFolder, bool echo);
    ~RunJournal();

    void note(const RunEvent &event);
    // A note of `step` that is no failure (offline at start, the proxy in use).
    void remark(RunStep step, const QString &remark);
    void failed(RunStep step, const Failure &failure, const QString &url = {});
    // A transfer's end, or what happened to it on its way, as the step it belongs to.
    void note(const TransferEnd &transfer);
    // The last message: "安装完成！" when every step that ran succeeded, otherwise what did
    // not and why. The log keeps it word for word.
    QString finalMessage();
    void ended(ExitCode code);
    // The window was closed before the run ended, while `inFlight` was under way, if any.
    void closedEarly(const std::optional<TransferEnd> &inFlight);
    // Each step that may run once per run: false, and a log line, from its second press.
    bool firstPress(const QString &step);

    // A start that goes no further (a wrong command line, another instance running): its
    // reason and its end in the log of `programFolder`.
    static void refused(const QString &programFolder, const QString &reason, ExitCode code);

    const RunRecord &record() const { return m_record; }
    RunRecord &record() { return m_record; }
    QString logPath() const;

private:
    std::unique_ptr<RunLog> m_log;
    RunRecord m_record;
    QSet<QString> m_pressed;
};
