/*
 * Reads what the run's steps need from the program folder and builds their download requests.
 * clearLeftovers runs at start-up over the program folder and its plugin folder. request fills in
 * a TransferJob::Request by role, adding a size limit, a signing role and, for the manifest, a
 * body check. readVersions fills the caller's arrays from setup.ini and setup2.ini. readList reads
 * soft.ini and writes it back when the list hands over a repaired copy.
 */
#include "workflow/runsteps.h"

#include "download/incomingfile.h"
#include "download/transferrules.h"
#include "platform/codepage936.h"
#include "platform/files.h"
#include "workflow/manifestrules.h"
#include "workflow/settingsrules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

// Only a regular file, never through a link nor waiting on a pipe; anything else reads as
// none.
QByteArray readFile(const QString &path)
{
    // Every failure of readRegular (missing, a link, a pipe, a folder) reads as no bytes at all.
    return Files::readRegular(path).value_or(QByteArray());
}

} // namespace

void RunSteps::clearLeftovers(const QString &programFolder)
{
    // Inside the working folders only: the program folder and Pelmora themselves hold the
    // user's files, whatever their names.
    for (const QString &folder : {programFolder, TransferRules::pluginFolder(programFolder)}) {
        StagedFile::removeLeftovers(folder);
        // The current UTC time is given so that the age of each part file can be judged against
        // it.
        IncomingFile::removeStaleParts(folder, QDateTime::currentDateTimeUtc());
    }
}

TransferJob::Request RunSteps::request(const QString &url, TransferRole role,
                                       const std::optional<QByteArray> &pin, const QString &name)
{
    TransferJob::Request request;
    request.url = url;
    request.role = role;
    request.pin = pin;
    request.name = name;
    // Only the manifest and the list get a size limit and a signing role. Every other role keeps
    // the Request's defaults beyond its URL, role, pin and name.
    if (role == TransferRole::Manifest) {
        request.sizeLimit = ManifestRules::kManifestLimit;
        // A captive portal's page, an empty answer or junk is no version.
        request.checkBody = [](const QByteArray &body) -> std::optional<Failure> {
            if (const auto problem = ManifestRules::checkManifest(body))
                return Failure::of(FailureKind::BadManifest, {},
                                   ManifestRules::problemText(*problem));
            return std::nullopt;
        };
        request.signedAs = SignedRole::Manifest;
    } else if (role == TransferRole::List) {
        request.sizeLimit = ManifestRules::kListLimit;
        request.signedAs = SignedRole::List;
    }
    return request;
}

std::optional<RunEvent> RunSteps::readVersions(const QString &programFolder,
                                               std::array<QByteArray, 2> &serverVer,
                                               std::array<QByteArray, 3> &localCfg)
{
    const QString manifest = programFolder + QStringLiteral("/setup.ini");
    // When setup.ini cannot be read as a regular file, serverVer keeps whatever the caller put in
    // it.
    if (const auto bytes = Files::readRegular(manifest))
        SettingsRules::readFields(*bytes, serverVer);
    // The version is normalised even when no manifest was read.
    serverVer[0] = SettingsRules::manifestVersion(serverVer[0], serverVer[1]);
    // The manifest is removed whether or not it was read, so a later run does not read this one
    // again.
    QFile::remove(manifest);
    const QString settingsPath = programFolder + QStringLiteral("/setup2.ini");
    QFile settings;
    const Files::Opening opened = Files::openRegular(settings, settingsPath, QIODevice::ReadOnly);
    if (opened == Files::Opening::Opened)
        SettingsRules::readFields(settings.readAll(), localCfg);
    // Missing or otherwise unopened settings leave localCfg as passed in and are no failure. Only
    // NotRegular stops here, with the path in native form.
    if (opened != Files::Opening::NotRegular)
        return std::nullopt;
    RunEvent failed{RunStep::Start, StepOutcome::Failed};
    failed.failure =
        Failure::of(FailureKind::NotRegularFile, QDir::toNativeSeparators(settingsPath));
    return failed;
}

PluginList RunSteps::readList(const QString &programFolder)
{
    const QString path = programFolder + QStringLiteral("/soft.ini");
    const PluginList list = PluginList::read(readFile(path), CodePage936::encode);
    // The repaired bytes go through a StagedFile and are committed synced only when both open and
    // write succeed. On any failure the file on disk stays as it was, and the list is returned as
    // read either way.
    if (list.rewritten) {
        StagedFile repaired(path);
        if (repaired.open() && repaired.write(*list.rewritten))
            repaired.commit(StagedFile::Durability::Synced);
    }
    return list;
}
