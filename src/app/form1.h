#pragma once

#include "download/proxysetting.h"
#include "download/transferhost.h"
#include "download/transferlimits.h"
#include "platform/seams.h"
#include "ui/mainwindowlayout.h"
#include "ui/progresspanel.h"
#include "workflow/acceptedserials.h"
#include "workflow/installation.h"
#include "workflow/pluginlist.h"
#include "workflow/runjournal.h"
#include "workflow/settingsrules.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class HttpTransfer;
class TransferJob;

// What the running program was given: where it lives and whom it asks.
struct Form1Setup
{
    QString programFolder;
    QString serverBase;
    TransferLimits transferLimits;
    // Trusted minisign public keys, "<base64>[,<base64>...]"; when set, the manifest and the
    // plugin list must come with a valid signature by one of them.
    QByteArray publicKeys;
    // No window and no boxes: the run starts at once, installs every downloaded plugin,
    // and its log goes to standard error as well.
    bool unattended = false;
    // How many of the next plugins are asked for while one arrives; 0: one at a time.
    int requestsAhead = 3;
    // The system's proxy settings, none, or a proxy for this run (with the user name and
    // password an unattended run gives it).
    ProxySetting::Choice proxy;
    // Each installer is waited for in turn, at most this long; 0: started and left to run,
    // as the window does.
    int awaitSeconds = 0;
    // Where the log goes (empty: beside the program), whether it tells each request, and
    // where the run's JSON report goes (empty: none).
    QString logPath;
    bool verbose = false;
    QString reportPath;
    // The command line as given, for the log's first line (passwords are left out there).
    QStringList arguments;
    QByteArray userAgent;
};

struct Form1Seams
{
    MessageBoxes &messages;
    ProgramExit &exit;
    ProgramStarter &starter;
    ConnectivityQuery &connectivity;
};

// The one window, and the switchboard of a run. Each step is one handler:
//   Command8_Click   start: show the panel, arm Timer3
//   Timer3_Timer     request the manifest
//   Inet1_StateChanged  the transfer's end (TransferJob carries it there), then the next
//                    step by what the transfer was asked for
//   CheckVersion     equal: arm Timer2; different: arm Timer4
//   Timer4_Timer / LaunchUpdater   fetch the updater; record the version, start it, end
//   Timer2_Timer -> Command4_Click  request the plugin list
//   Command5_Click   read the list into DownList, start the queue
//   Command1_Click   the queue: request the next entry, or end the list and show choices
//   Command6_Click / Command3_Click  start the chosen installers
//   Command2_Click   report completion (or what failed, and why) and end
// Every step's outcome goes to the run's journal (log and record). A press of a step
// action runs its handler at once, nested in the presser.
class Form1 final : public QWidget, public MainWindowControls, private TransferHost
{
    Q_OBJECT

public:
    static constexpr int kSlots = PluginList::kSlots;

    Form1(const Form1Setup &setup, const Form1Seams &seams, QWidget *parent = nullptr);
    ~Form1() override;

    // Start-up: clears what an interrupted run left, runs Form_Load, then shows the window.
    void open();

    // Run state.
    std::array<QByteArray, kSlots> DownList;
    std::array<QByteArray, kSlots> DoneList;
    qint16 ListPos = 0;
    qint16 DoneCount = 0;
    QByteArrayList Fields;
    qint64 LocalSize = 0;
    QString CurrentFile;
    std::array<QByteArray, 2> ServerVer;
    std::array<QByteArray, 3> LocalCfg;

    // The transfer component (the engine's).
    HttpTransfer *Inet1 = nullptr;

    void Form_Load();
    bool IsOnline();
    void Command8_Click();
    void Timer3_Timer();
    void Timer2_Timer();
    void Timer4_Timer();
    // `role`: what the file is for; `pin`: the SHA-256 digest it must have, when its
    // publisher gave one.
    void StartDownload(const QString &url, TransferRole role,
                       const std::optional<QByteArray> &pin = std::nullopt);
    void Inet1_StateChanged(qint16 State);
    void CheckVersion();
    void LaunchUpdater();
    void Command4_Click();
    void Command5_Click();
    void Command1_Click();
    void ShowPluginChoices();
    void Command6_Click();
    void Command3_Click();
    void Command2_Click();

    // Runs the click handler at once, also for a hidden or disabled button.
    static void press(QAbstractButton *button) { Q_EMIT button->clicked(false); }

    // Who is asked for a proxy's user name and password; without one (and in unattended
    // runs) a proxy that asks for them fails the transfer.
    void setCredentialsPrompt(CredentialsPrompt *prompt);

    const RunRecord &record() const { return m_journal.record(); }
    QString logPath() const { return m_journal.logPath(); }
    // What the program returns when its window was closed rather than the run ending.
    int exitCode() const
    {
        return int(m_closing && !m_ended ? ExitCode::ClosedByUser : m_journal.record().exitCode());
    }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // What the transfer engine asks of the window.
    void yield() override;
    bool mayGoOn() const override { return !m_closing && !m_ended; }
    void requested(const QString &fileName, const QString &destination,
                   std::optional<qint64> present) override;
    void bodyTotal(qint64 total, bool full) override { m_panel->setTotal(total, full); }
    void downloading(const QString &name) override
    {
        setWindowTitle(QStringLiteral("插件下载......") + name);
    }
    void reading(bool on) override { m_panel->reading(on); }
    void progress(qint64 position, qint64 total) override
    {
        m_panel->progress(position, total, CurrentFile);
    }
    void noted(const TransferEnd &note) override { m_journal.note(note); }
    void retryCountdown(const QString &reason, int secondsLeft, int retry, int maxRetries) override
    {
        m_panel->retryCountdown(reason, secondsLeft, retry, maxRetries, CurrentFile);
    }

    // False, and logged, when `step` was pressed before in this run.
    bool firstPress(const QAbstractButton *step)
    {
        return m_journal.firstPress(step->text().simplified());
    }
    bool automatic() const { return m_setup.unattended || SettingsRules::isAutomatic(LocalCfg[1]); }
    void recordDone();
    void installSlot(int slot);
    void tellTheEnd();
    void endProgram(ExitCode code);
    void wire();

    Form1Setup m_setup;
    Form1Seams m_seams;
    RunJournal m_journal;
    TransferJob *m_job = nullptr;
    ProgressPanel *m_panel = nullptr;
    QByteArray m_pendingVersion;
    Installation::Launch m_launch; // the current plugin's
    std::array<Installation::Launch, kSlots> m_launches;
    AcceptedSerials m_serials;
    bool m_closing = false;
    bool m_ended = false;
};
