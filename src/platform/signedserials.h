#pragma once

#include <QString>

// The highest manifest serial this program folder has accepted, kept in `orvelle.state`
// so that an older, validly signed manifest cannot be served again to go back a version.
class SignedSerials final
{
public:
    static QString fileName() { return QStringLiteral("orvelle.state"); }

    // An absent state file reads as 0: nothing accepted yet. A damaged one (unreadable,
    // too long, not this format) also reads as 0 and says so in stateWasDamaged(): refusing
    // every manifest instead would stop all updates for good on one bad write, and whoever
    // can write the program folder can replace the program itself anyway.
    static SignedSerials load(const QString &folder);

    quint64 highestManifestSerial() const { return m_highest; }
    bool stateWasDamaged() const { return m_damaged; }

    // Records `serial` when it is higher than the highest so far, replacing the state file
    // atomically and synced. False when it could not be written; the highest stays as it was.
    bool accept(quint64 serial);

private:
    explicit SignedSerials(const QString &folder) : m_folder(folder) {}

    QString m_folder;
    quint64 m_highest = 0;
    bool m_damaged = false;
};
