#include "workflow/installation.h"

#include "download/namerules.h"
#include "download/transferrules.h"
#include "platform/codepage936.h"
#include "platform/files.h"
#include "workflow/queuerules.h"
#include "workflow/settingsrules.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

RunEvent awaited(RunEvent event, const RunResult &run, const QString &name, int limitSeconds)
{
    switch (run.end) {
    case RunResult::End::NotStarted:
        event.failure = Failure::of(FailureKind::StartFailed, name, run.error);
        break;
    case RunResult::End::Exited:
        event.exitCode = run.exitCode;
        event.outcome = run.exitCode == 0 ? StepOutcome::Done : StepOutcome::Failed;
        if (run.exitCode != 0) {
            event.failure = Failure::of(FailureKind::InstallerFailed, name, run.error);
            event.failure->number = run.exitCode;
        }
        break;
    case RunResult::End::TimedOut:
        event.outcome = StepOutcome::TimedOut;
        event.failure = Failure::of(FailureKind::InstallerTimedOut, name);
        event.failure->number = limitSeconds;
        break;
    case RunResult::End::NotAwaitable:
        event.outcome = StepOutcome::Failed;
        event.failure = Failure::of(FailureKind::NotAwaited, name, run.error);
        break;
    }
    return event;
}

} // namespace

RunEvent Installation::panelChoices(const QByteArrayList &doneEntries, const QList<bool> &ticked)
{
    QStringList chosen, empty, notShown;
    for (qsizetype i = 0; i < doneEntries.size() && !doneEntries.at(i).isEmpty(); ++i) {
        const QString name =
            QueueRules::shown(SettingsRules::splitEntry(doneEntries.at(i)).value(0));
        QStringList &group = i >= ticked.size() ? notShown : ticked.at(i) ? chosen : empty;
        group.append(u'“' + name + u'”');
    }
    const auto listed = [](const QStringList &names) {
        return names.isEmpty() ? QStringLiteral("无") : names.join(u'、');
    };
    RunEvent event{RunStep::Installer, StepOutcome::Note};
    event.remark = QStringLiteral("选择：已勾选 %1；未勾选 %2；未显示（只显示前四个）%3")
                       .arg(listed(chosen), listed(empty), listed(notShown));
    return event;
}

RunEvent Installation::startPlugin(const QString &programFolder, const QByteArray &doneEntry,
                                   const Launch &launch, ProgramStarter &starter,
                                   const std::function<void(const QString &name)> &starting)
{
    const QByteArrayList fields = SettingsRules::splitEntry(doneEntry);
    const QString name = CodePage936::decode(fields.value(1));
    const QString path = TransferRules::pluginFolder(programFolder) + u'/' + name;
    RunEvent event{RunStep::Installer, StepOutcome::NotStarted};
    event.name = QueueRules::shown(fields.value(0));
    event.url = path;
    if (!NameRules::isPlainFileName(name) || !Files::isPlainFile(path)) {
        event.failure = Failure::of(FailureKind::StartFailed, SettingsRules::displayText(name),
                                    QStringLiteral("插件文件夹中没有这个文件"));
        return event;
    }
    // A pinned file changed on disk since its download is not started.
    if (launch.pin && Files::sha256Of(path) != *launch.pin) {
        event.failure = Failure::of(FailureKind::PinMismatch);
        return event;
    }
    starting(event.name);
    const QString shownName = SettingsRules::displayText(name);
    if (launch.awaitSeconds > 0) {
        QElapsedTimer clock;
        clock.start();
        const RunResult run = starter.run(path, launch.arguments, launch.awaitSeconds);
        event.durationMs = clock.elapsed();
        return awaited(event, run, shownName, launch.awaitSeconds);
    }
    // One that cannot be started is passed over; the others still start.
    const StartResult started = starter.start(path, launch.arguments);
    if (started.started)
        event.outcome = StepOutcome::Started;
    else
        event.failure = Failure::of(FailureKind::StartFailed, shownName, started.error);
    return event;
}

QList<RunEvent> Installation::startUpdater(const QString &programFolder, const QByteArray &settings,
                                           ProgramStarter &starter)
{
    QList<RunEvent> events;
    const QString settingsPath = programFolder + QStringLiteral("/setup2.ini");
    const std::optional<QByteArray> previous = Files::readRegular(settingsPath);
    const bool hadSettings = previous.has_value();

    QString whyNot;
    const auto writeSettings = [&](const QByteArray &content) {
        StagedFile file(settingsPath);
        if (file.open() && file.write(content) && file.commit(StagedFile::Durability::Synced))
            return true;
        whyNot = file.errorString();
        return false;
    };
    const bool recorded = writeSettings(settings);
    if (!recorded) {
        RunEvent event{RunStep::Settings, StepOutcome::Failed};
        event.failure =
            Failure::of(FailureKind::WriteRefused, QStringLiteral("setup2.ini"), whyNot);
        events.append(event);
    }
    const QString updater = programFolder + QStringLiteral("/update.exe");
    const StartResult started = starter.start(updater);
    RunEvent event{RunStep::Updater,
                   started.started ? StepOutcome::Started : StepOutcome::NotStarted};
    event.url = updater;
    if (!started.started)
        event.failure =
            Failure::of(FailureKind::StartFailed, QStringLiteral("update.exe"), started.error);
    events.append(event);
    const auto putBack = [&] {
        if (hadSettings)
            return writeSettings(*previous);
        QFile file(settingsPath);
        if (file.remove())
            return true;
        whyNot = file.errorString();
        return false;
    };
    // Not started: the installed version has not changed, so the next run tries again,
    // unless setup2.ini cannot be put back; then the message says so.
    if (!started.started && recorded && !putBack()) {
        RunEvent kept{RunStep::Settings, StepOutcome::Warning};
        kept.remark =
            QStringLiteral("setup2.ini 未能改回原来的版本（%1），下次运行不会再尝试这次更新")
                .arg(whyNot.isEmpty() ? QStringLiteral("原因不明") : whyNot);
        events.append(kept);
    }
    return events;
}
