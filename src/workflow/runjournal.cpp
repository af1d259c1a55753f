#include "workflow/runjournal.h"

#include "platform/runlog.h"

#include <QDateTime>

namespace {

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
    case TransferEnd::Outcome::Resumed:
    case TransferEnd::Outcome::Interrupted:
        break;
    }
    return StepOutcome::Note;
}

} // namespace

RunJournal::RunJournal(const QString &programFolder, bool echo)
    : m_log(std::make_unique<RunLog>(programFolder, echo))
{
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
    const QString message = m_record.finalMessage(m_log->path());
    // Not echoed: a terminal gets the message once, from the box's stand-in.
    m_log->writeQuietly(messageLogLine(message, QDateTime::currentDateTime()));
    return message;
}

void RunJournal::refused(const QString &programFolder, const QString &reason, ExitCode code)
{
    RunJournal journal(programFolder, false);
    journal.remark(RunStep::Start, reason);
    journal.ended(code);
}

void RunJournal::closedEarly(const std::optional<TransferEnd> &inFlight)
{
    const QString closed = QStringLiteral("窗口在运行结束前被关闭");
    if (inFlight) {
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
    m_log->write(QStringLiteral("%1 | end | exit code %2")
                     .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs))
                     .arg(int(code)));
}
