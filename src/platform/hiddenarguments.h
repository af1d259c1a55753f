#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// A password given on the command line (--proxy http://user:password@host:port) is
// readable by every local user for as long as the program runs (ps, /proc/PID/cmdline).
// hide() overwrites each such password in the argument strings themselves, before anything
// else reads them, and keeps the values as given in memory only. Where the system keeps a
// copy of its own (Windows), that copy stays readable: ORVELLE_PROXY is the private way.
class HiddenArguments final
{
public:
    static HiddenArguments hide(int argc, char **argv);

    // The value as it was given, for an argument the command line now shows with its
    // password hidden; any other text as it is.
    QString given(const QString &shown) const;

    // `value` with the password of its user part replaced by "***" (fewer stars for a
    // shorter password), never longer than `value`: the same when it holds none.
    static QByteArray withoutPassword(const QByteArray &value);

private:
    QList<std::pair<QString, QString>> m_values; // shown, given
};
