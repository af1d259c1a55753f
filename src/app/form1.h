#pragma once

#include "httptransfer.h"
#include "mainwindowlayout.h"
#include "seams.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QWidget>

#include <array>
#include <optional>

class QAbstractButton;
class PaintPacer;
namespace TransferRules {
class ProgressLineFormat;
}

// What the running program was given: where it lives and whom it asks.
struct Form1Setup
{
    QString programFolder;
    QString serverBase;
    HttpTransfer::Limits transferLimits;
    // Ed25519 public key in base64; when set, the manifest and the plugin list must come
    // with a valid detached signature.
    QByteArray publicKey;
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
//   Inet1_StateChanged  carry a transfer to its end, then pick the next step by its path
//   CheckVersion     equal: arm Timer2; different: arm Timer4
//   Timer4_Timer / LaunchUpdater   fetch the updater; record the version, start it, end
//   Timer2_Timer -> Command4_Click  request the plugin list
//   Command5_Click   read the list into DownList, start the queue
//   Command1_Click   the queue: request the next entry, or end the list and show choices
//   Command6_Click / Command3_Click  start the chosen installers
//   Command2_Click   report completion and end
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
    // `pin`: the SHA-256 digest the file must have, when its publisher gave one.
    void StartDownload(const QString &url, const std::optional<QByteArray> &pin = std::nullopt);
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

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    enum class Outcome { Complete, Failed, Skipped, AlreadyPresent, Abandoned };
    Outcome receiveBody();
    void recordDone();
    bool signatureHolds(const QByteArray &body) const;
    bool pluginNameIsPlain(const QString &url) const;
    void installSlot(int slot);
    void setBarTotal(qint64 total);
    void showProgress(qint64 position, qint64 total,
                      const TransferRules::ProgressLineFormat &lineFormat);
    void endProgram();
    void wire();
    QString programPath(const QString &name) const;

    Form1Setup m_setup;
    Form1Seams m_seams;
    MainWindowControls m_controls;
    PaintPacer *m_painting = nullptr;
    QByteArray m_pendingVersion;
    QString m_transferUrl;
    std::optional<QByteArray> m_transferPin;
    std::array<std::optional<QByteArray>, kSlots> m_donePins;
    bool m_closing = false;
    bool m_ended = false;
};
