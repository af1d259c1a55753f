/*
 * Sends every event both to the log as one line and to the run record, mapping a transfer's role
 * and outcome onto a run step and outcome on the way. begin writes the first line and keeps the
 * facts the report uses later. finalMessage stores the message that ended puts into the report.
 * ended closes the run once, writing the end line and, when a report path is set, the JSON report
 * through a staged file. refused and closedEarly record a reason and end the run at once.
 */
#include "workflow/runjournal.h"

#include "platform/files.h"
#include "platform/runlog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// Only the three named roles get a step of their own. Plugin, and any value outside the
// enumerators, become RunStep::Plugin.
RunStep stepOf(TransferRole role)
{
    switch (role) {
    case TransferRole::Manifest:
        return RunStep::Manifest;
    case TransferRole::Updater:
        return RunStep::Updater;
    case TransferRole::List:
        return RunStep::List;
    case TransferRole::Plugin:
        break;
    }
    return RunStep::Plugin;
}

// Only four transfer outcomes end a step. A retry, a restart, a resume, an interruption or a
// remark is recorded as a note.
StepOutcome outcomeOf(TransferEnd::Outcome outcome)
{
    switch (outcome) {
    case TransferEnd::Outcome::Complete:
        return StepOutcome::Done;
    case TransferEnd::Outcome::Failed:
        return StepOutcome::Failed;
    case TransferEnd::Outcome::PassedOver:
        return StepOutcome::PassedOver;
    case TransferEnd::Outcome::KeptPresent:
        return StepOutcome::KeptPresent;
    case TransferEnd::Outcome::Retrying:
    case TransferEnd::Outcome::StartedOver:
    case TransferEnd::Outcome::Remark:
    case TransferEnd::Outcome::Resumed:
    case TransferEnd::Outcome::Interrupted:
        break;
    }
    return StepOutcome::Note;
}

} // namespace

// The log is opened here rather than in begin, so refused can write through a journal whose begin
// never runs. m_started is the start time the first line and the report show.
RunJournal::RunJournal(const Setup &setup)
    : m_setup(setup),
      m_log(std::make_unique<RunLog>(setup.programFolder, setup.echo, setup.logPath)),
      m_started(QDateTime::currentDateTime())
{
}

void RunJournal::begin(const RunReport::Facts &facts)
{
    m_facts = facts;
    m_log->write(RunLog::timestamp(m_started) + QStringLiteral(" | start | run | ") +
                 RunReport::headerLine(facts));
    // A non-empty refused() is the --log path that could not be used. The remark names both it and
    // the path the log went to instead.
    if (!m_log->refused().isEmpty())
        remark(RunStep::Start, QStringLiteral("无法写入 --log 指定的日志 %1，日志写在 %2")
                                   .arg(QDir::toNativeSeparators(m_log->refused()),
                                        QDir::toNativeSeparators(m_log->path())));
}

std::function<void(const QString &line)> RunJournal::detailWriter()
{
    if (!m_setup.verbose)
        return {};
    // The writer captures this, so it must not be called once the journal is destroyed.
    return [this](const QString &line) {
        m_log->write(RunLog::timestamp() + QStringLiteral(" | request | ") + line);
    };
}

RunJournal::~RunJournal() = default;

QString RunJournal::logPath() const
{
    return m_log->path();
}

void RunJournal::note(const RunEvent &event)
{
    m_log->write(logLine(event, QDateTime::currentDateTime()));
    m_record.add(event);
}

void RunJournal::remark(RunStep step, const QString &remark)
{
    RunEvent event{step, StepOutcome::Note};
    event.remark = remark;
    note(event);
}

void RunJournal::failed(RunStep step, const Failure &failure, const QString &url)
{
    RunEvent event{step, StepOutcome::Failed};
    event.url = url;
    event.failure = failure;
    note(event);
}

void RunJournal::note(const TransferEnd &transfer)
{
    RunEvent event{stepOf(transfer.role), outcomeOf(transfer.outcome)};
    event.name = transfer.name;
    event.url = transfer.url;
    event.failure = transfer.failure;
    event.httpStatus = transfer.httpStatus;
    event.bytes = transfer.bytes;
    event.durationMs = transfer.durationMs;
    event.remark = transfer.remark;
    note(event);
}

QString RunJournal::finalMessage()
{
    // Kept for ended, which puts m_message into the report. If ended runs before finalMessage (and
    // not through refused), the report's message is empty.
    m_message = m_record.finalMessage(m_log->path());
    // Not echoed: a terminal gets the message once, from the box's stand-in.
    m_log->writeQuietly(messageLogLine(m_message, QDateTime::currentDateTime()));
    return m_message;
}

void RunJournal::refused(const Setup &setup, const QString &reason, ExitCode code)
{
    // A journal of its own, so the reason takes the same log and report path as a full run. The
    // version and folder are filled in by hand because begin is never called.
    RunJournal journal(setup);
    journal.m_facts.version = QCoreApplication::applicationVersion();
    journal.m_facts.programFolder = setup.programFolder;
    journal.m_message = reason;
    journal.remark(RunStep::Start, reason);
    journal.ended(code);
}

void RunJournal::closedEarly(const std::optional<TransferEnd> &inFlight)
{
    const QString closed = QStringLiteral("窗口在运行结束前被关闭");
    if (inFlight) {
        // A copy, so that the closing remark replaces the transfer's own remark while its role and
        // outcome keep their mapping.
        TransferEnd cut = *inFlight;
        cut.remark = closed + QStringLiteral("，这个文件没有下载完");
        note(cut);
    } else {
        remark(RunStep::Start, closed);
    }
    ended(ExitCode::ClosedByUser);
}

bool RunJournal::firstPress(const QString &step)
{
    if (!m_pressed.contains(step)) {
        m_pressed.insert(step);
        return true;
    }
    remark(RunStep::Start, QStringLiteral("“%1”已在运行，这次按下被忽略").arg(step));
    return false;
}

void RunJournal::ended(ExitCode code)
{
    // Only the first call writes. closedEarly and refused both end here, and a later call from
    // anywhere else is ignored.
    if (m_ended)
        return;
    m_ended = true;
    const QDateTime now = QDateTime::currentDateTime();
    m_log->write(
        QStringLiteral("%1 | end | exit code %2").arg(RunLog::timestamp(now)).arg(int(code)));
    if (m_setup.reportPath.isEmpty())
        return;
    const QString path = QFileInfo(m_setup.reportPath).absoluteFilePath();
    const QByteArray report =
        RunReport::json(m_record, m_facts, {m_started, now, code, m_message, m_log->path()});
    QDir().mkpath(QFileInfo(path).absolutePath());
    StagedFile file(path);
    // The calls short-circuit: if open fails, nothing is written or committed, and any of the
    // three failing falls through to the log line below.
    if (file.open() && file.write(report) && file.commit(StagedFile::Durability::Synced))
        return;
    // The file's own error text is used, or 原因不明 when it gives none.
    m_log->write(
        QStringLiteral("%1 | report | failed | %2 | 无法写入报告：%3")
            .arg(RunLog::timestamp(), QDir::toNativeSeparators(path),
                 file.errorString().isEmpty() ? QStringLiteral("原因不明") : file.errorString()));
}
