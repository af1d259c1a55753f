#pragma once

#include "platform/signature.h"
#include "platform/signedserials.h"
#include "workflow/runrecord.h"

#include <QString>

#include <optional>

class RunJournal;

// The serials of signed files accepted on this machine, read from the program folder the
// first time they are asked for; what is wrong with that record, and what becomes of it,
// goes to the run's journal.
class AcceptedSerials final
{
public:
    AcceptedSerials(const QString &programFolder, RunJournal &journal);

    quint64 highest(const QByteArray &keyId, SignedRole role);
    // `highest` for whoever checks signatures; valid while this object lives.
    Signature::SerialFloor floor()
    {
        return [this](const QByteArray &keyId, SignedRole role) { return highest(keyId, role); };
    }
    // Records what `signature` says once its file is used for `step`.
    void record(const std::optional<SignatureInfo> &signature, RunStep step);

private:
    SignedSerials &serials();

    QString m_programFolder;
    RunJournal &m_journal;
    std::optional<SignedSerials> m_serials;
};
