#pragma once

#include "platform/seams.h"
#include "workflow/runrecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Starting what the run fetched: a plugin's installer after its checks, and the updater
// with the new version recorded first and put back when it cannot be started.
namespace Installation {

// How one plugin's installer is started.
struct Launch
{
    std::optional<QByteArray> pin; // the SHA-256 the file must still have
    QString arguments;             // the installer's command line as the list gives it
    // Waited for, at most this many seconds, and its exit code recorded; 0: started and
    // left to run.
    int awaitSeconds = 0;
};

// Starts the plugin of `doneEntry` ("display name|file name") from the plugin folder: not
// when the file is missing or no plain file, nor when a pin is given and the file no
// longer matches it. `starting` is told the display name right before the start.
RunEvent startPlugin(const QString &programFolder, const QByteArray &doneEntry,
                     const Launch &launch, ProgramStarter &starter,
                     const std::function<void(const QString &name)> &starting);

// What the person chose on the panel, as a note for the log: the plugins of `doneEntries`
// ("display name|file name", the list ends at its first empty entry) whose box was
// ticked and those left empty (`ticked`, one per box shown), and those downloaded beyond
// the boxes, which were not shown.
RunEvent panelChoices(const QByteArrayList &doneEntries, const QList<bool> &ticked);

// Records `settings` (the new version's settings file) in setup2.ini and starts
// update.exe; when it cannot be started, setup2.ini is put back as it was, so the next
// run tries again (a warning when it cannot be). The events to record, in order; the last
// is the updater's when it started.
QList<RunEvent> startUpdater(const QString &programFolder, const QByteArray &settings,
                             ProgramStarter &starter);

} // namespace Installation
