#pragma once

#include "platform/signature.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>

// The highest serial this program folder has accepted for each signing key and role, kept
// in `orvelle.state` so that an older, validly signed manifest or list cannot be served
// again to go back a version. One line per key and role after a header:
//
//     orvelle-state 2
//     4D04343CE1B25484 manifest 42
//     4D04343CE1B25484 list 17
//
// A serial under one key never holds back another key's: a key that leaked and signed a
// huge serial stops mattering once the program no longer trusts it.
class SignedSerials final
{
public:
    static QString fileName() { return QStringLiteral("orvelle.state"); }

    enum class Found
    {
        Absent, // nothing accepted yet
        Good,
        Damaged,    // not (all) in this format, or not a regular file: what could be read
                    // counts, the rest as nothing accepted yet; set aside before it is
                    // written again
        Unreadable, // a regular file that could not be read: it is never written over, as
                    // a later read may well give higher serials than any written now
    };

    static SignedSerials load(const QString &folder);

    quint64 highest(const QByteArray &keyId, SignedRole role) const;
    Found found() const { return m_found; }
    // What was wrong with the state file (for Damaged and Unreadable), and what follows
    // for the run, in a sentence for the log and the last message.
    QString readingProblem() const;
    // The name the damaged file was set aside under, once it was.
    QString setAsideName() const { return m_setAside; }

    struct Recorded
    {
        bool ok = true;
        QString remark; // what the log should say: a file set aside, or what failed
    };
    // Records `serial` when it is higher than the highest so far for its key and role,
    // replacing the state file atomically and synced; a damaged one is first set aside
    // under `orvelle.state.damaged-<time>`. Not ok when nothing could be recorded (a
    // damaged state that could not be set aside, a failed write) or may be (an unreadable
    // state, which is never written over); the highest then stays as it was.
    Recorded accept(const QByteArray &keyId, SignedRole role, quint64 serial);

private:
    explicit SignedSerials(const QString &folder) : m_folder(folder) {}
    bool setDamagedAside();

    using Slot = QPair<QByteArray, SignedRole>;
    QString m_folder;
    QMap<Slot, quint64> m_highest;
    Found m_found = Found::Absent;
    QString m_problem; // the system's words or ours
    QString m_setAside;
};
