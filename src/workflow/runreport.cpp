/*
 * Turns a run's facts and record into what is written down: the log's header line and the JSON
 * report. Credentials are stripped by withoutCredentials, which only hands text holding an '@' to
 * the proxy setting's redaction. redactedArguments applies it to each argument, or only to the
 * value of a "--key=value" argument, and headerLine and json both apply it to the server. json
 * walks the record's events in order, skips notes, and writes only the fields that carry a value.
 */
#include "workflow/runreport.h"

#include "download/proxysetting.h"
#include "platform/clientinfo.h"
#include "platform/runlog.h"
#include "platform/signature.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Text without an '@' is returned unchanged, so a path or a plain word is never passed to
// ProxySetting::redactedUrl.
QString withoutCredentials(const QString &text)
{
    // Only text that may hold "user:password@" is touched.
    return text.contains(u'@') ? ProxySetting::redactedUrl(text) : text;
}

} // namespace

QStringList RunReport::redactedArguments(const QStringList &arguments)
{
    QStringList shown;
    for (const QString &argument : arguments) {
        const qsizetype equals = argument.indexOf(u'=');
        if (argument.startsWith(QStringLiteral("--")) && equals > 0)
            shown.append(argument.left(equals + 1) + withoutCredentials(argument.mid(equals + 1)));
        else
            shown.append(withoutCredentials(argument));
    }
    return shown;
}

namespace {

// Signing with the ids of the keys it trusts, as a publisher's tools print them.
QString signing(const QByteArray &publicKeys)
{
    // No keys means lists and manifests are not signed, so no key ids are looked for.
    if (publicKeys.isEmpty())
        return QStringLiteral("signing off");
    QStringList ids;
    // When parsing fails, value_or gives an empty list, so the line reads "signing on, keys " with
    // no ids after it.
    for (const Signature::PublicKey &key :
         Signature::parsePublicKeys(publicKeys).value_or(QList<Signature::PublicKey>{}))
        ids.append(Signature::keyIdText(key.keyId));
    return QStringLiteral("signing on, keys %1").arg(ids.join(u','));
}

} // namespace

QString RunReport::headerLine(const Facts &facts)
{
    QStringList quoted;
    // Arguments are redacted before they are quoted. One holding a space, or an empty one, is
    // wrapped in double quotes so the line still shows where each argument begins: {"a b", ""}
    // prints as "a b" "".
    for (const QString &argument : redactedArguments(facts.arguments))
        quoted.append(argument.contains(u' ') || argument.isEmpty() ? u'"' + argument + u'"'
                                                                    : argument);
    // An empty proxy is shown as "system settings" and an empty argument list as "(none)", so no
    // part is left blank.
    const QStringList parts{
        QStringLiteral("Orvelle %1").arg(facts.version),
        QStringLiteral("system %1").arg(ClientInfo::system()),
        QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())),
        QStringLiteral("arguments %1")
            .arg(quoted.isEmpty() ? QStringLiteral("(none)") : quoted.join(u' ')),
        QStringLiteral("server %1").arg(withoutCredentials(facts.server)),
        QStringLiteral("proxy %1")
            .arg(facts.proxy.isEmpty() ? QStringLiteral("system settings") : facts.proxy),
        signing(facts.publicKeys),
        QStringLiteral("folder %1").arg(QDir::toNativeSeparators(facts.programFolder)),
    };
    return parts.join(QStringLiteral(" | "));
}

QByteArray RunReport::json(const RunRecord &record, const Facts &facts, const Ending &ending)
{
    QJsonArray steps;
    for (const RunEvent &event : record.events()) {
        // Notes go only to the log; the report's steps hold outcomes that matter to the result.
        if (event.outcome == StepOutcome::Note)
            continue;
        QJsonObject step{
            {QStringLiteral("step"), QString::fromLatin1(stepKey(event.step))},
            {QStringLiteral("outcome"), QString::fromLatin1(outcomeKey(event.outcome))}};
        // Each optional key is written only when it carries a value: an empty name or URL, a
        // status of 0, bytes or a duration of -1, or no exit code means unknown. So a body of 0
        // bytes is still reported, but a status of 0 is not.
        if (!event.name.isEmpty())
            step.insert(QStringLiteral("name"), event.name);
        if (!event.url.isEmpty())
            step.insert(QStringLiteral("url"), redactedUrl(event.url));
        if (event.failure)
            step.insert(QStringLiteral("reason"), describe(*event.failure));
        if (event.httpStatus > 0)
            step.insert(QStringLiteral("httpStatus"), event.httpStatus);
        if (event.bytes >= 0)
            step.insert(QStringLiteral("bytes"), event.bytes);
        if (event.durationMs >= 0)
            step.insert(QStringLiteral("durationMs"), event.durationMs);
        if (event.exitCode)
            step.insert(QStringLiteral("exitCode"), *event.exitCode);
        steps.append(step);
    }
    // "succeeded" comes from the exit code alone, not from the events.
    const QJsonObject root{
        {QStringLiteral("program"), QStringLiteral("Orvelle")},
        {QStringLiteral("version"), facts.version},
        {QStringLiteral("started"), RunLog::timestamp(ending.started)},
        {QStringLiteral("ended"), RunLog::timestamp(ending.ended)},
        {QStringLiteral("exitCode"), int(ending.exitCode)},
        {QStringLiteral("succeeded"), ending.exitCode == ExitCode::Success},
        {QStringLiteral("message"), ending.message},
        {QStringLiteral("log"), QDir::toNativeSeparators(ending.logPath)},
        {QStringLiteral("server"), withoutCredentials(facts.server)},
        {QStringLiteral("programFolder"), QDir::toNativeSeparators(facts.programFolder)},
        {QStringLiteral("listEntriesLeftOut"), record.leftOut()},
        {QStringLiteral("steps"), steps},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
