/*
 * Turns the recorded events into the run's verdict (success, exit code and final message) and into
 * one log line per event. The exit code and the message's first line both come from the first
 * failing event. The one exception is list entries left out, which count at index m_leftOutAt,
 * where the list was read. Text that came from outside (names, URLs, a failure's subject and
 * detail) goes through PlainText::field before it enters a sentence, and each whole log line goes
 * through PlainText::oneLine.
 */
#include "workflow/runrecord.h"

#include "download/proxysetting.h"
#include "platform/plaintext.h"
#include "platform/runlog.h"

#include <algorithm>

namespace {

// Every step up to and including Settings counts as a failed update check.
ExitCode codeFor(RunStep step)
{
    switch (step) {
    case RunStep::Start:
    case RunStep::Manifest:
    case RunStep::Updater:
    case RunStep::Settings:
        return ExitCode::UpdateCheckFailed;
    case RunStep::List:
        return ExitCode::ListFailed;
    case RunStep::Plugin:
        return ExitCode::PluginFailed;
    case RunStep::Installer:
        return ExitCode::InstallerNotStarted;
    }
    return ExitCode::UpdateCheckFailed;
}

// What came from outside into a failure (a host, a name, a server's or the system's own
// words), bounded before it becomes part of a sentence.
Failure boundedFailure(Failure failure)
{
    failure.subject = PlainText::field(failure.subject);
    failure.detail = PlainText::field(failure.detail);
    return failure;
}

QString reasonOf(const RunEvent &event)
{
    // An event with no Failure attached still gets a reason, the fixed 原因不明.
    return event.failure ? describe(boundedFailure(*event.failure)) : QStringLiteral("原因不明");
}

QString shownName(const RunEvent &event)
{
    return PlainText::field(event.name);
}

QString shownUrl(const QString &url)
{
    // Redacts the URL first and bounds the result after.
    return PlainText::field(redactedUrl(url));
}

QString sentence(const RunEvent &event)
{
    // A warning's sentence is its remark exactly as written, with no reason added.
    if (event.outcome == StepOutcome::Warning)
        return event.remark;
    const QString reason = reasonOf(event);
    switch (event.step) {
    case RunStep::Start:
        return reason;
    case RunStep::Manifest:
        return QStringLiteral("无法从更新服务器检查新版本（%1）：%2")
            .arg(shownUrl(event.url), reason);
    case RunStep::Updater:
        if (event.outcome == StepOutcome::NotStarted)
            return QStringLiteral("更新程序未能启动：%1").arg(reason);
        return QStringLiteral("更新程序未能下载（%1）：%2").arg(shownUrl(event.url), reason);
    case RunStep::Settings:
        return QStringLiteral("新版本未能记录到 setup2.ini：%1").arg(reason);
    case RunStep::List:
        return QStringLiteral("插件列表未能获取（%1）：%2").arg(shownUrl(event.url), reason);
    case RunStep::Plugin:
        if (event.outcome == StepOutcome::PassedOver)
            return QStringLiteral("插件“%1”被跳过：%2").arg(shownName(event), reason);
        return QStringLiteral("插件“%1”未能下载：%2").arg(shownName(event), reason);
    case RunStep::Installer:
        if (event.outcome == StepOutcome::NotStarted)
            return QStringLiteral("插件“%1”的安装程序未能启动：%2").arg(shownName(event), reason);
        return QStringLiteral("插件“%1”的安装程序没有成功：%2").arg(shownName(event), reason);
    }
    return reason;
}

// The first line of a message about a run that did not succeed: the first failing step,
// when the run failed before its plugins; what is left of the installation otherwise.
QString headline(const RunEvent &first)
{
    const std::optional<Failure> &failure = first.failure;
    // For the early steps, a folder failure takes precedence over the step's own text, and a full
    // disk is told apart from other folder failures.
    const bool folder = failure && isFolderFailure(*failure);
    const bool connection = failure && isConnectionFailure(*failure);
    switch (first.step) {
    case RunStep::Start:
    case RunStep::Manifest:
    case RunStep::Settings:
    case RunStep::List:
        if (folder)
            return failure->kind == FailureKind::DiskFull ? QStringLiteral("磁盘已满。")
                                                          : QStringLiteral("程序文件夹无法写入。");
        // For example, a List failure of kind DiskFull reads 磁盘已满。, while a List connection
        // failure reads 未能获取插件列表。, because the connection test below applies only to Start and
        // Manifest.
        if (first.step == RunStep::List)
            return QStringLiteral("未能获取插件列表。");
        if (first.step == RunStep::Settings)
            return QStringLiteral("新版本未能记录。");
        return connection ? QStringLiteral("无法连接更新服务器。")
                          : QStringLiteral("未能检查新版本。");
    case RunStep::Updater:
        if (first.outcome == StepOutcome::NotStarted)
            return QStringLiteral("更新程序未能启动。");
        return connection ? QStringLiteral("无法连接更新服务器。")
                          : QStringLiteral("未能下载更新程序。");
    case RunStep::Plugin:
    case RunStep::Installer:
        // Plugin and Installer failures fall through to the general line.
        break;
    }
    return QStringLiteral("安装没有全部完成。");
}

bool isStartedInstaller(const RunEvent &event)
{
    return event.step == RunStep::Installer && event.outcome == StepOutcome::Started;
}

} // namespace

const char *stepKey(RunStep step)
{
    switch (step) {
    case RunStep::Start:
        return "start";
    case RunStep::Manifest:
        return "manifest";
    case RunStep::Updater:
        return "updater";
    case RunStep::Settings:
        return "settings";
    case RunStep::List:
        return "list";
    case RunStep::Plugin:
        return "plugin";
    case RunStep::Installer:
        return "installer";
    }
    // An empty key is returned only for a value outside the enumerators; the same holds in
    // outcomeKey.
    return "";
}

const char *outcomeKey(StepOutcome outcome)
{
    switch (outcome) {
    case StepOutcome::Done:
        return "done";
    case StepOutcome::KeptPresent:
        return "kept-present";
    case StepOutcome::PassedOver:
        return "passed-over";
    case StepOutcome::Failed:
        return "failed";
    case StepOutcome::Started:
        return "started";
    case StepOutcome::NotStarted:
        return "not-started";
    case StepOutcome::TimedOut:
        return "timed-out";
    case StepOutcome::Note:
        return "note";
    case StepOutcome::Warning:
        return "warning";
    }
    return "";
}

bool RunRecord::succeeded() const
{
    // Entries left out fail the run even when no event is a failure.
    if (m_leftOut > 0)
        return false;
    for (const RunEvent &event : m_events) {
        if (event.isFailure())
            return false;
    }
    return true;
}

bool RunRecord::installerStarted() const
{
    return std::any_of(m_events.cbegin(), m_events.cend(), isStartedInstaller);
}

ExitCode RunRecord::exitCode() const
{
    // For example, with m_leftOut 3, m_leftOutAt 2 and the events Manifest done, List done, Plugin
    // failed, ListFailed is returned at i == 2 before the plugin's failure is seen. A Manifest
    // failure at i == 0 would give UpdateCheckFailed instead.
    for (qsizetype i = 0; i < m_events.size(); ++i) {
        // Entries were left out when the list was read, before the events after it.
        if (m_leftOut > 0 && i == m_leftOutAt)
            return ExitCode::ListFailed;
        if (m_events.at(i).isFailure())
            return codeFor(m_events.at(i).step);
    }
    // Reached when no failure comes first and m_leftOutAt is at or past the last event, for
    // instance when the list was the last step recorded.
    return m_leftOut > 0 ? ExitCode::ListFailed : ExitCode::Success;
}

QString RunRecord::finalMessage(const QString &logPath) const
{
    // A warning alone turns the message into a list of lines, though its first line then stays
    // 安装完成！.
    const bool warned = std::any_of(m_events.cbegin(), m_events.cend(), [](const RunEvent &event) {
        return event.outcome == StepOutcome::Warning;
    });
    if (succeeded() && !warned)
        return QStringLiteral("安装完成！");
    // A warning is told either way; the first line names the first failing step when that
    // came before the plugins.
    QString firstLine = succeeded() ? QStringLiteral("安装完成！") : QString();
    QStringList lines;
    for (qsizetype i = 0; i < m_events.size(); ++i) {
        const RunEvent &event = m_events.at(i);
        if (event.outcome == StepOutcome::Warning) {
            lines.append(sentence(event) + u'。');
            continue;
        }
        if (!event.isFailure())
            continue;
        // Entries left out of the list come before what failed after the list was read.
        if (firstLine.isEmpty())
            firstLine = m_leftOut > 0 && i >= m_leftOutAt ? QStringLiteral("安装没有全部完成。")
                                                          : headline(event);
        // Each failure's line ends with advice for its failure, or with a fixed request to contact
        // the publisher when there is no failure.
        lines.append(sentence(event) + u'。' +
                     (event.failure ? advice(*event.failure) : QStringLiteral("请联系发布者。")));
    }
    // A failed run with no failing event, where only left-out entries failed it, gets the general
    // first line.
    lines.prepend(firstLine.isEmpty() ? QStringLiteral("安装没有全部完成。") : firstLine);
    if (m_leftOut > 0)
        lines.append(
            QStringLiteral("插件列表超过 101 项，其余 %1 项未处理。请联系发布者。").arg(m_leftOut));
    // Counts every started installer, not only the first, so two started installers read 已启动 2
    // 个安装程序。.
    const auto started = std::count_if(m_events.cbegin(), m_events.cend(), isStartedInstaller);
    if (started > 0)
        lines.append(QStringLiteral("已启动 %1 个安装程序。").arg(started));
    if (!logPath.isEmpty())
        lines.append(QStringLiteral("详情见日志：%1").arg(logPath));
    return lines.join(u'\n');
}

QString redactedUrl(const QString &url)
{
    // An installer's path may hold an "@" of a folder's name: only addresses lose text.
    // One the parser refuses still loses its password.
    if (!url.contains(QStringLiteral("://")))
        return url;
    return ProxySetting::redactedUrl(url);
}

QString logLine(const RunEvent &event, const QDateTime &when)
{
    // Parts an event lacks are left out rather than shown empty: the name and URL when empty, the
    // status when not positive, and bytes and duration when negative. So 0 bytes and 0 ms are
    // still shown.
    QStringList parts{RunLog::timestamp(when), QString::fromLatin1(stepKey(event.step)),
                      QString::fromLatin1(outcomeKey(event.outcome))};
    if (!event.name.isEmpty())
        parts.append(shownName(event));
    if (!event.url.isEmpty())
        parts.append(shownUrl(event.url));
    if (event.httpStatus > 0)
        parts.append(QStringLiteral("HTTP %1").arg(event.httpStatus));
    if (event.bytes >= 0)
        parts.append(QStringLiteral("%1 bytes").arg(event.bytes));
    if (event.durationMs >= 0)
        parts.append(QStringLiteral("%1 ms").arg(event.durationMs));
    if (event.exitCode)
        parts.append(QStringLiteral("exit code %1").arg(*event.exitCode));
    if (event.failure)
        parts.append(describe(boundedFailure(*event.failure)));
    if (!event.remark.isEmpty())
        parts.append(event.remark);
    // One event, one line, whatever a server put into a name or a reason.
    return PlainText::oneLine(parts.join(QStringLiteral(" | ")));
}

QString messageLogLine(const QString &message, const QDateTime &when)
{
    // The message can span several lines, and oneLine is applied here so the log still gets a
    // single line for it.
    return PlainText::oneLine(RunLog::timestamp(when) + QStringLiteral(" | message | ") + message);
}
