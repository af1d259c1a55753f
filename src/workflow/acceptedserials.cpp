#include "workflow/acceptedserials.h"

#include "workflow/runjournal.h"

AcceptedSerials::AcceptedSerials(const QString &programFolder, RunJournal &journal)
    : m_programFolder(programFolder), m_journal(journal)
{
}

quint64 AcceptedSerials::highest(const QByteArray &keyId, SignedRole role)
{
    return serials().highest(keyId, role);
}

void AcceptedSerials::record(const std::optional<SignatureInfo> &signature, RunStep step)
{
    if (!signature)
        return;
    const SignedSerials::Recorded recorded =
        serials().accept(signature->keyId, signature->role, signature->serial);
    if (!recorded.remark.isEmpty()) {
        // Without the record an older signed file could be served again later.
        RunEvent event{step, recorded.ok ? StepOutcome::Note : StepOutcome::Warning};
        event.remark = recorded.remark;
        m_journal.note(event);
    }
}

SignedSerials &AcceptedSerials::serials()
{
    if (!m_serials) {
        m_serials = SignedSerials::load(m_programFolder);
        if (const QString problem = m_serials->readingProblem(); !problem.isEmpty()) {
            RunEvent event{RunStep::Start, StepOutcome::Warning};
            event.remark = problem;
            m_journal.note(event);
        }
    }
    return *m_serials;
}
