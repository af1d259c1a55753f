#pragma once

#include "download/transferhost.h"
#include "workflow/runrecord.h"
#include "workflow/runreport.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class RunLog;

// The run's log and its record together: every event goes to both, and the end of the
// run (its last message and its exit code) is told once, the same way in each.
class RunJournal final
{
public:
    struct Setup
    {
        QString programFolder;
        QString logPath;    // empty: orvelle.log beside the program
        QString reportPath; // empty: no JSON report
        bool echo = false;  // every log line also goes to standard error
        bool verbose = false;
    };

    explicit RunJournal(const Setup &setup);
    ~RunJournal();

    // The run's first line: what ran, where and how.
    void begin(const RunReport::Facts &facts);

    void note(const RunEvent &event);
    // A note of `step` that is no failure (offline at start, the proxy in use).
    void remark(RunStep step, const QString &remark);
    void failed(RunStep step, const Failure &failure, const QString &url = {});
    // A transfer's end, or what happened to it on its way, as the step it belongs to.
    void note(const TransferEnd &transfer);
    // The last message: "安装完成！" when every step that ran succeeded, otherwise what did
    // not and why. The log keeps it word for word.
    QString finalMessage();
    // The end line, and the report when one was asked for (written whole or not at all; one
    // that cannot be written is a log line and changes nothing else). Told once.
    void ended(ExitCode code);
    // What writes the lines only verbose runs have, what a request asked and was answered:
    // nothing when the run is not verbose.
    std::function<void(const QString &line)> detailWriter();
    // The window was closed before the run ended, while `inFlight` was under way, if any.
    void closedEarly(const std::optional<TransferEnd> &inFlight);
    // Each step that may run once per run: false, and a log line, from its second press.
    bool firstPress(const QString &step);

    // A start that goes no further (a wrong command line, another instance running): its
    // reason and its end in the run's log, and in its report when one was asked for, the
    // reason as its last message.
    static void refused(const Setup &setup, const QString &reason, ExitCode code);

    const RunRecord &record() const { return m_record; }
    RunRecord &record() { return m_record; }
    QString logPath() const;

private:
    Setup m_setup;
    std::unique_ptr<RunLog> m_log;
    RunRecord m_record;
    RunReport::Facts m_facts;
    QDateTime m_started;
    QString m_message;
    bool m_ended = false;
    QSet<QString> m_pressed;
};
