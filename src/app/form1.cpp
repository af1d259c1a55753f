#include "app/form1.h"

#include "download/headerdecision.h"
#include "download/httptransfer.h"
#include "download/transferjob.h"
#include "platform/codepage936.h"
#include "ui/elide.h"
#include "ui/progressbar.h"
#include "ui/progresspanel.h"
#include "workflow/installation.h"
#include "workflow/queuerules.h"
#include "workflow/runsteps.h"
#include "workflow/settingsrules.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace TransferRules;
using namespace SettingsRules;
using QueueRules::shown;

namespace {

const QString kOfflineMessage = QStringLiteral("未连接上网！请检测网络！");
const QString kDownloadsDoneCaption = QStringLiteral("插件下载结束！");
const QString kInstallingCaption = QStringLiteral("插件安装....");

constexpr qint64 kPaintIntervalMs = 30;

} // namespace

Form1::Form1(const Form1Setup &setup, const Form1Seams &seams, QWidget *parent)
    : QWidget(parent), MainWindowControls(buildMainWindow(this)), m_setup(setup), m_seams(seams),
      m_journal(
          {setup.programFolder, setup.logPath, setup.reportPath, setup.unattended, setup.verbose}),
      m_serials(setup.programFolder, m_journal)
{
    m_job = new TransferJob({m_setup.programFolder, m_setup.transferLimits, m_setup.publicKeys,
                             m_setup.proxy, m_serials.floor(), m_setup.userAgent,
                             m_journal.detailWriter()},
                            *this, this);
    Inet1 = m_job->transfer();
    m_panel = new ProgressPanel(ProgressBar1, Label3, Frame1, kPaintIntervalMs, this);
    m_journal.begin({QCoreApplication::applicationVersion(), m_setup.arguments, m_setup.serverBase,
                     m_job->proxy().description(), m_setup.publicKeys, m_setup.programFolder});
    wire();
}

Form1::~Form1() = default;

void Form1::wire()
{
    connect(Command8, &QPushButton::clicked, this, &Form1::Command8_Click);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &Form1::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &Form1::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &Form1::Command6_Click);
    connect(Timer2, &QTimer::timeout, this, &Form1::Timer2_Timer);
    connect(Timer3, &QTimer::timeout, this, &Form1::Timer3_Timer);
    connect(Timer4, &QTimer::timeout, this, &Form1::Timer4_Timer);
    connect(Inet1, &HttpTransfer::StateChanged, this, &Form1::Inet1_StateChanged);
}

void Form1::setCredentialsPrompt(CredentialsPrompt *prompt)
{
    // Unattended runs ask nobody: a proxy gets what its URL gave.
    m_job->proxy().setPrompt(m_setup.unattended ? nullptr : prompt);
}

void Form1::open()
{
    RunSteps::clearLeftovers(m_setup.programFolder);
    Form_Load();
    if (m_setup.unattended) {
        // Nobody is there to press Start.
        Command8_Click();
        return;
    }
    show();
    Command8->setFocus();
}

void Form1::Form_Load()
{
    if (IsOnline())
        return;
    m_job->setOffline(true);
    m_journal.remark(RunStep::Start, kOfflineMessage);
    if (!m_setup.unattended)
        m_seams.messages.inform(kOfflineMessage);
}

bool Form1::IsOnline()
{
    // A query that cannot be made counts as online: being offline stops nothing anyway.
    const std::optional<int> result = m_seams.connectivity.query();
    return !result || *result == 1;
}

void Form1::Command8_Click()
{
    if (!firstPress(Command8))
        return;
    Frame1->show();
    // No key reaches it again; nothing on the progress display takes one.
    Command8->setEnabled(false);
    Command8->hide();
    setFocus();
    Timer3->start();
}

void Form1::Timer3_Timer()
{
    Timer3->stop();
    StartDownload(m_setup.serverBase + QStringLiteral("/Pelmora/setup.ini"),
                  TransferRole::Manifest);
}

void Form1::Timer2_Timer()
{
    Timer2->stop();
    press(Command4);
}

void Form1::Timer4_Timer()
{
    Timer4->stop();
    if (!m_setup.publicKeys.isEmpty() && !sha256Pin(ServerVer[1])) {
        // A signed manifest vouches for the updater only through its digest.
        m_journal.failed(RunStep::Updater, Failure::of(FailureKind::NotPinned),
                         m_setup.serverBase + QStringLiteral("/Pelmora/update.exe"));
        press(Command1);
        return;
    }
    StartDownload(m_setup.serverBase + QStringLiteral("/Pelmora/update.exe"), TransferRole::Updater,
                  sha256Pin(ServerVer[1]));
}

void Form1::StartDownload(const QString &url, TransferRole role,
                          const std::optional<QByteArray> &pin)
{
    const QString name = role == TransferRole::Plugin ? shown(Fields.value(0)) : QString();
    m_job->start(RunSteps::request(url, role, pin, name));
}

void Form1::requested(const QString &fileName, const QString &destination,
                      std::optional<qint64> present)
{
    CurrentFile = fileName;
    SaveFile->setText(destination);
    LocalSize = present.value_or(0);
    // Until its answer comes, the window names what it waits for.
    if (const TransferJob::Request &now = m_job->current();
        now.role == TransferRole::Plugin && !readsToEnd(now.role, fileName))
        downloading(now.name);
    m_panel->waiting(fileName);
}

void Form1::Inet1_StateChanged(qint16 State)
{
    const std::optional<TransferEnd> end = m_job->carry(State);
    if (!end)
        return;
    m_journal.note(*end);
    switch (end->outcome) {
    case TransferEnd::Outcome::Complete:
        break;
    case TransferEnd::Outcome::KeptPresent:
        recordDone();
        [[fallthrough]];
    default:
        press(Command1);
        return;
    }
    switch (end->role) {
    case TransferRole::List:
        press(Command5);
        break;
    case TransferRole::Manifest:
        CheckVersion();
        break;
    case TransferRole::Updater:
        LaunchUpdater();
        break;
    case TransferRole::Plugin:
        recordDone();
        press(Command1);
        break;
    }
}

void Form1::yield()
{
    // The window's turn between chunks: after it, anything may have happened, and the
    // engine looks before it goes on.
    QCoreApplication::processEvents();
}

void Form1::recordDone()
{
    if (DoneCount >= kSlots)
        return;
    DoneList[DoneCount] = Fields.value(0) + '|' + fileNameFromUrl(Fields.value(1));
    m_launches[size_t(DoneCount)] = m_launch;
    ++DoneCount;
}

void Form1::CheckVersion()
{
    m_serials.record(m_job->acceptedSignature(SignedRole::Manifest), RunStep::Manifest);
    const auto unread = RunSteps::readVersions(m_setup.programFolder, ServerVer, LocalCfg);
    if (unread)
        m_journal.note(*unread);
    if (unread || ServerVer[0] == LocalCfg[0]) {
        Timer2->start();
    } else {
        // Recorded only once the updater has arrived whole (LaunchUpdater): a failed
        // updater download must leave the update to be tried again.
        m_pendingVersion = ServerVer[0];
        Timer4->start();
    }
}

void Form1::LaunchUpdater()
{
    const QList<RunEvent> events = Installation::startUpdater(
        m_setup.programFolder, settingsFile(m_pendingVersion, LocalCfg[1], LocalCfg[2]),
        m_seams.starter);
    for (const RunEvent &event : events)
        m_journal.note(event);
    // The updater, once running, takes over; a box would only keep this program alive.
    if (events.constLast().outcome != StepOutcome::Started)
        tellTheEnd();
    endProgram(m_journal.record().exitCode());
}

void Form1::Command4_Click()
{
    QFile::remove(m_setup.programFolder + QStringLiteral("/soft.ini"));
    const std::optional<QByteArray> address = listAddress(LocalCfg[2]);
    if (!address) {
        // No request can be made: the run goes on to its end and says why, rather than
        // standing still.
        m_journal.failed(RunStep::List, Failure::of(FailureKind::NoListAddress));
        press(Command1);
        return;
    }
    StartDownload(CodePage936::decode(*address), TransferRole::List);
}

void Form1::Command5_Click()
{
    m_serials.record(m_job->acceptedSignature(SignedRole::List), RunStep::List);
    const PluginList list = RunSteps::readList(m_setup.programFolder);
    m_journal.record().setLeftOut(list.leftOut);
    for (qsizetype slot = 0; slot < list.entries.size(); ++slot)
        DownList[size_t(slot)] = list.entries.at(slot);
    press(Command1);
}

void Form1::Command1_Click()
{
    const QueueRules::Context queue{m_setup.programFolder, !m_setup.publicKeys.isEmpty()};
    if (const std::optional<QueueRules::Entry> entry =
            QueueRules::entryAt(DownList, ListPos, queue)) {
        Fields = entry->fields;
        if (entry->refusal) {
            // Passed over without a request, and the queue goes on.
            m_journal.note(QueueRules::passedOver(*entry));
            ++ListPos;
            press(Command1);
            return;
        }
        // Quiet installers where nobody chose; unattended, each one awaited.
        m_launch = {entry->pin, automatic() ? entry->arguments : QString(), m_setup.awaitSeconds};
        StartDownload(entry->url, TransferRole::Plugin, entry->pin);
        // The next plugins the queue will fetch are asked for while this one arrives.
        m_job->askAhead(QueueRules::requestsAhead(DownList, ListPos, m_setup.requestsAhead,
                                                  CurrentFile, queue, m_job->askedAhead()));
    } else {
        setWindowTitle(kDownloadsDoneCaption);
        ShowPluginChoices();
        if (automatic())
            press(Command3);
    }
    ++ListPos;
}

void Form1::ShowPluginChoices()
{
    ProgressBar1->hide();
    Label3->hide();
    Command6->show();
    // Return and Space now mean 下一步.
    Command6->setFocus();
    if (DoneList[0].isEmpty()) {
        press(Command6);
        return;
    }
    ListPos = 0;
    while (ListPos <= 3 && !DoneList[size_t(ListPos)].isEmpty()) {
        Fields = splitEntry(DoneList[size_t(ListPos)]);
        if (ListPos > 0) {
            QCheckBox *box = createCheckBoxElement(*this, ListPos);
            Check1.append(box);
            const QCheckBox *above = Check1.at(ListPos - 1);
            box->move(Check1.at(1)->x(), above->y() + above->height());
        }
        Check1.at(ListPos)->show();
        setElidedCaption(Check1.at(ListPos), shown(Fields.value(0)));
        ++ListPos;
    }
}

void Form1::Command6_Click()
{
    if (firstPress(Command6))
        press(Command3);
}

void Form1::Command3_Click()
{
    if (!firstPress(Command3))
        return;
    setWindowTitle(kInstallingCaption);
    setEnabled(false);
    // Every plugin fetched when installing automatically; otherwise those checked.
    const bool all = automatic();
    const QList<bool> ticked = chosenStates(*this);
    if (!all && DoneCount > 0)
        m_journal.note(Installation::panelChoices({DoneList.begin(), DoneList.end()}, ticked));
    for (ListPos = 0; ListPos < (all ? kSlots : 4) && !DoneList[size_t(ListPos)].isEmpty();
         ++ListPos) {
        if (all || ticked.at(ListPos))
            installSlot(ListPos);
    }
    press(Command2);
}

void Form1::installSlot(int slot)
{
    Fields = splitEntry(DoneList[size_t(slot)]);
    m_journal.note(Installation::startPlugin(
        m_setup.programFolder, DoneList[size_t(slot)], m_launches[size_t(slot)], m_seams.starter,
        [this](const QString &name) { setWindowTitle(kInstallingCaption + name); }));
}

void Form1::Command2_Click()
{
    if (!firstPress(Command2))
        return;
    tellTheEnd();
    endProgram(m_journal.record().exitCode());
}

void Form1::tellTheEnd()
{
    // The one message for a run that went well; any other run says what did not. The log
    // keeps it word for word, for whoever reads the log rather than the box.
    const QString message = m_journal.finalMessage();
    if (!m_journal.record().installerStarted()) {
        setWindowTitle(m_journal.record().succeeded() ? kDownloadsDoneCaption
                                                      : message.section(u'\n', 0, 0));
    }
    m_seams.messages.inform(message);
}

void Form1::endProgram(ExitCode code)
{
    // Nothing runs after the end: with the real exit this never returns, and when a
    // test's exit does, no step action, timer or transfer reaches a handler again.
    m_ended = true;
    for (QObject *child : findChildren<QObject *>())
        child->blockSignals(true);
    Timer2->stop();
    Timer3->stop();
    Timer4->stop();
    m_job->stop();
    m_journal.ended(code);
    m_seams.exit.endNow(int(code));
}

void Form1::closeEvent(QCloseEvent *event)
{
    if (!m_closing && !m_ended)
        m_journal.closedEarly(m_job->interrupted());
    m_closing = true;
    m_job->stop();
    event->accept();
}
