#pragma once

#include "httptransfer.h"
#include "incomingfile.h"
#include "mainwindowlayout.h"
#include "proxysetting.h"
#include "resumerules.h"
#include "runlog.h"
#include "runrecord.h"
#include "seams.h"
#include "signature.h"
#include "signedserials.h"
#include "transferrules.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QWidget>

#include <array>
#include <optional>

class QAbstractButton;
class ProxyAccess;
class PaintPacer;
class TransferAttempts;
namespace TransferRules {
class ProgressLineFormat;
}

// What the running program was given: where it lives and whom it asks.
struct Form1Setup
{
    QString programFolder;
    QString serverBase;
    HttpTransfer::Limits transferLimits;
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
//   Inet1_StateChanged  carry a transfer to its end, then pick the next step by what
//                    the transfer was asked for
//   CheckVersion     equal: arm Timer2; different: arm Timer4
//   Timer4_Timer / LaunchUpdater   fetch the updater; record the version, start it, end
//   Timer2_Timer -> Command4_Click  request the plugin list
//   Command5_Click   read the list into DownList, start the queue
//   Command1_Click   the queue: request the next entry, or end the list and show choices
//   Command6_Click / Command3_Click  start the chosen installers
//   Command2_Click   report completion (or what failed, and why) and end
// Every step's outcome goes to the run's record and its log. A transfer that failed for
// the moment is asked for again after a wait (TransferAttempts), going on from the part
// already received when there is one.
// A press of a step action runs its handler at once, nested in the presser.
class Form1 final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSlots = 101;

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

    // Controls, under the names the steps use.
    QLabel *Image1, *Image2, *Label3, *Label4, *Label5, *Label6;
    QPushButton *Command1, *Command2, *Command3, *Command4, *Command5, *Command6, *Command8;
    QFrame *Frame1, *Frame2;
    ProgressBar *ProgressBar1;
    QVector<QCheckBox *> Check1;
    QLineEdit *SaveFile;
    QTimer *Timer2, *Timer3, *Timer4;
    HttpTransfer *Inet1;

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

    static void press(QAbstractButton *button);

    // Who is asked for a proxy's user name and password; without one (and in unattended
    // runs) a proxy that asks for them fails the transfer.
    void setCredentialsPrompt(CredentialsPrompt *prompt);

    const RunRecord &record() const { return m_record; }
    QString logPath() const { return m_log.path(); }
    // What the program returns when its window was closed rather than the run ending.
    int exitCode() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Received
    {
        enum Outcome { Complete, Failed, PassedOver, KeptPresent, Abandoned };
        Outcome outcome = Complete;
        std::optional<Failure> failure;
    };
    // The request under way: what it is for and what it must be.
    struct Transfer
    {
        TransferRole role = TransferRole::Plugin;
        QString url;
        std::optional<QByteArray> pin;
        QString name; // a plugin's display name
        qint64 bytes = -1;
        QElapsedTimer clock;
        // Length of the copy at the destination when the request was made.
        std::optional<qint64> present;
        // A request for the rest of a kept part: its length and what it is a part of.
        qint64 resumeFrom = 0;
        ResumeRules::RemoteIdentity known;
        QDateTime partSaved;
    };
    // What an answer's headers make of the part kept for the transfer.
    struct PartPlan
    {
        bool startOver = false; // the answer does not fit the part: ask for the whole file
        QString contentLength;  // of the whole file
        std::optional<IncomingFile::Part> part; // none: written as a staged file
    };

    Received receiveBody();
    std::optional<Failure> signatureFailure(const QByteArray &body, quint64 transfer);
    SignedSerials &acceptedSerials();
    void recordSerial(const std::optional<SignatureInfo> &signature, RunStep step);
    void noteTransfer(StepOutcome outcome, const std::optional<Failure> &failure = std::nullopt,
                      const QString &remark = {});
    PartPlan planPart(const QString &path) const;
    HttpTransfer::Options resumeOptions(const QString &url, const QString &path);
    bool startOverWhole();
    bool retryLater(const std::optional<Failure> &failure);
    void retryTransfer();
    void showRetryCountdown(int secondsLeft);
    void note(RunEvent event);
    bool automatic() const;
    void recordDone();
    std::optional<Failure> pluginNameFailure(const QString &url) const;
    // Why the queue passes over this list entry without a request, if it does.
    std::optional<Failure> entryRefusal(const QByteArray &entry, const QByteArrayList &fields) const;
    // Asks for the next plugins the queue will fetch while the current one arrives.
    void askAhead();
    void installSlot(int slot);
    void setBarTotal(qint64 total);
    void showProgress(qint64 position, qint64 total,
                      const TransferRules::ProgressLineFormat &lineFormat);
    void tellTheEnd();
    void endProgram(ExitCode code);
    void wire();
    QString programPath(const QString &name) const;

    Form1Setup m_setup;
    Form1Seams m_seams;
    QNetworkAccessManager m_network;
    RunLog m_log;
    RunRecord m_record;
    Transfer m_transfer;
    TransferAttempts *m_attempts = nullptr;
    bool m_retrying = false;
    QString m_retryReason;
    ProxyAccess *m_proxy = nullptr;
    MainWindowControls m_controls;
    PaintPacer *m_painting = nullptr;
    QByteArray m_pendingVersion;
    // What the signatures of the manifest and the list in hand say, recorded once each is
    // used; and the serials accepted before, read once per run.
    std::optional<SignatureInfo> m_manifestSignature;
    std::optional<SignatureInfo> m_listSignature;
    std::optional<SignedSerials> m_serials;
    std::array<std::optional<QByteArray>, kSlots> m_donePins;
    bool m_closing = false;
    bool m_ended = false;
};
