#pragma once

#include "download/transferjob.h"
#include "workflow/pluginlist.h"
#include "workflow/runrecord.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// What the run's steps read from the program folder and what they ask for.
namespace RunSteps {

// Start-up: removes what an interrupted run left (staged files, stale parts) in the
// working folders of the program folder and Pelmora, and nothing else.
void clearLeftovers(const QString &programFolder);

// The request for a file of `role`: the manifest and the list are small (a larger body is
// refused as it arrives) and signed when the program has a key; a manifest must be one.
TransferJob::Request request(const QString &url, TransferRole role,
                             const std::optional<QByteArray> &pin, const QString &name);

// The version check's inputs: the manifest's fields (setup.ini, removed once read) and the
// settings' lines (setup2.ini). A setup2.ini that is no regular file (a link, a pipe, a
// folder) is not read: the failure that says so, after which no update may write over it.
std::optional<RunEvent> readVersions(const QString &programFolder,
                                     std::array<QByteArray, 2> &serverVer,
                                     std::array<QByteArray, 3> &localCfg);

// The plugin list (soft.ini); a list with bare LF line ends is written back repaired.
PluginList readList(const QString &programFolder);

} // namespace RunSteps
