#pragma once

#include "workflow/runrecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// What a run writes down for whoever manages the machine: the log's first line (what ran,
// where, how) and the JSON report of the whole run.
namespace RunReport {

struct Facts
{
    QString version;
    QStringList arguments; // the command line after the program
    QString server;
    QString proxy;         // how the proxy was chosen; empty: the system's settings
    QByteArray publicKeys; // "<base64>[,<base64>...]"; empty: lists and manifests are not signed
    QString programFolder;
};

// The arguments as they may be written down: any user name and password of an address
// left out ("--proxy=http://u:pw@h:8080" becomes "--proxy=http://h:8080").
QStringList redactedArguments(const QStringList &arguments);

// The log's first line after its time: program version, system, Qt, arguments, server,
// proxy, signing and the program folder, each "key value", joined by " | ".
QString headerLine(const Facts &facts);

struct Ending
{
    QDateTime started;
    QDateTime ended;
    ExitCode exitCode = ExitCode::Success;
    QString message; // the last message, word for word
    QString logPath;
};

// The run as JSON: the program's version, start and end, the exit code, the last message,
// and one object per step (notes left out) with its outcome, reason, URL without
// credentials, HTTP status, bytes, duration and an awaited installer's exit code.
QByteArray json(const RunRecord &record, const Facts &facts, const Ending &ending);

} // namespace RunReport
