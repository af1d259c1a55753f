#include "form1.h"

#include "codepage936.h"
#include "elide.h"
#include "files.h"
#include "namerules.h"
#include "paintpacer.h"
#include "pluginlist.h"
#include "progressbar.h"
#include "settingsrules.h"
#include "signature.h"
#include "transferrules.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace TransferRules;
using namespace SettingsRules;

namespace {

const QString kOfflineMessage = QStringLiteral("未连接上网！请检测网络！");
const QString kDownloadingCaption = QStringLiteral("插件下载......");
const QString kDownloadsDoneCaption = QStringLiteral("插件下载结束！");
const QString kInstallingCaption = QStringLiteral("插件安装....");
const QString kInstalledMessage = QStringLiteral("安装完成！");
const QString kListAddressMissing = QStringLiteral("setup2.ini 第三行缺少插件列表地址（名称=地址），无法下载插件。");

constexpr qint64 kPaintIntervalMs = 30;

// Plugins, unlike the settings files and the updater, are kept when a copy of the
// announced length is already here.
bool sameSizeRuleApplies(const QString &path)
{
    return !path.contains(u".ini") && !path.contains(u"update.exe");
}

QString shown(const QByteArray &bytes)
{
    return displayText(CodePage936::decode(bytes));
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

// Signed files are small; a larger one is refused rather than held in memory.
constexpr qint64 kSignedFileLimit = 16 << 20;

} // namespace

Form1::Form1(const Form1Setup &setup, const Form1Seams &seams, QWidget *parent)
    : QWidget(parent), m_setup(setup), m_seams(seams)
{
    m_controls = buildMainWindow(this);
    Image1 = m_controls.Image1;
    Image2 = m_controls.Image2;
    Label3 = m_controls.Label3;
    Label4 = m_controls.Label4;
    Label5 = m_controls.Label5;
    Label6 = m_controls.Label6;
    Command1 = m_controls.Command1;
    Command2 = m_controls.Command2;
    Command3 = m_controls.Command3;
    Command4 = m_controls.Command4;
    Command5 = m_controls.Command5;
    Command6 = m_controls.Command6;
    Command8 = m_controls.Command8;
    Frame1 = m_controls.Frame1;
    Frame2 = m_controls.Frame2;
    ProgressBar1 = m_controls.ProgressBar1;
    Check1 = m_controls.Check1;
    SaveFile = m_controls.SaveFile;
    Timer2 = m_controls.Timer2;
    Timer3 = m_controls.Timer3;
    Timer4 = m_controls.Timer4;
    Inet1 = new HttpTransfer(m_setup.transferLimits, this);
    m_painting = new PaintPacer(Frame1, kPaintIntervalMs, this);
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

void Form1::press(QAbstractButton *button)
{
    // Runs the click handler at once, also for a hidden or disabled button.
    Q_EMIT button->clicked(false);
}

QString Form1::programPath(const QString &name) const
{
    return m_setup.programFolder + u'/' + name;
}

void Form1::open()
{
    StagedFile::removeLeftovers(m_setup.programFolder);
    StagedFile::removeLeftovers(pluginFolder(m_setup.programFolder));
    Form_Load();
    show();
    Command8->setFocus();
}

void Form1::Form_Load()
{
    if (!IsOnline())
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
    Frame1->show();
    Command8->hide();
    Timer3->start();
}

void Form1::Timer3_Timer()
{
    Timer3->stop();
    StartDownload(m_setup.serverBase + QStringLiteral("/Pelmora/setup.ini"));
}

void Form1::Timer2_Timer()
{
    Timer2->stop();
    press(Command4);
}

void Form1::Timer4_Timer()
{
    Timer4->stop();
    StartDownload(m_setup.serverBase + QStringLiteral("/Pelmora/update.exe"), sha256Pin(ServerVer[1]));
}

void Form1::StartDownload(const QString &url, const std::optional<QByteArray> &pin)
{
    const QString target = url;
    m_transferUrl = target;
    m_transferPin = pin;
    Files::ensureFolder(pluginFolder(m_setup.programFolder));
    CurrentFile = fileNameFromUrl(target);
    SaveFile->setText(destinationPath(m_setup.programFolder, CurrentFile));
    LocalSize = 0;
    LocalSize = Files::fileLength(SaveFile->text()).value_or(0);
    // A copy already here may be kept on its length alone: its body is asked for only
    // once the headers say it is needed.
    const auto body = LocalSize > 0 && sameSizeRuleApplies(SaveFile->text())
                          ? HttpTransfer::Body::Deferred
                          : HttpTransfer::Body::Immediate;
    Inet1->Execute(target, QStringLiteral("get"), body);
}

void Form1::Inet1_StateChanged(qint16 State)
{
    if (State == HttpTransfer::icError) {
        press(Command1);
        return;
    }
    if (State != HttpTransfer::icResponseCompleted)
        return;

    switch (receiveBody()) {
    case Outcome::Abandoned:
        return;
    case Outcome::Failed:
    case Outcome::Skipped:
        press(Command1);
        return;
    case Outcome::AlreadyPresent:
        recordDone();
        press(Command1);
        return;
    case Outcome::Complete:
        break;
    }

    const QString path = SaveFile->text();
    if (path.contains(u"soft.ini")) {
        press(Command5);
    } else if (path.contains(u"setup.ini")) {
        CheckVersion();
    } else if (path.contains(u"update.exe")) {
        LaunchUpdater();
    } else {
        recordDone();
        press(Command1);
    }
}

Form1::Outcome Form1::receiveBody()
{
    const quint64 transfer = Inet1->transferSerial();
    const auto mayGoOn = [&] {
        return !m_closing && !m_ended && Inet1->transferSerial() == transfer;
    };
    const auto giveUp = [&] {
        if (Inet1->transferSerial() == transfer)
            Inet1->Cancel();
        return mayGoOn() ? Outcome::Failed : Outcome::Abandoned;
    };

    QCoreApplication::processEvents();
    if (!mayGoOn())
        return giveUp();

    const QString lengthText = Inet1->GetHeader(QStringLiteral("Content-Length"));
    std::optional<qint64> total;
    if (SaveFile->text().contains(u".ini")) {
        // Settings and lists are read to their end when the server does not say their length.
        if (!lengthText.isEmpty() && !(total = parseContentLength(lengthText)))
            return giveUp();
        setBarTotal(total.value_or(0));
    } else {
        if (lengthText.size() < 5) {
            Inet1->Cancel();
            return Outcome::Skipped;
        }
        if (!(total = parseContentLength(lengthText)))
            return giveUp();
        // The bar shows full until the first chunk has been written.
        setBarTotal(*total);
        ProgressBar1->setValue(ProgressBar1->maximum());
        if (sameSizeRuleApplies(SaveFile->text())) {
            setWindowTitle(kDownloadingCaption + shown(Fields.value(0)));
            // With a pin, a copy of the right length must also have the right content.
            if (*total == LocalSize
                && (!m_transferPin || sha256Of(SaveFile->text()) == *m_transferPin)) {
                Inet1->Cancel();
                return Outcome::AlreadyPresent;
            }
        }
    }

    // Read only now that it is wanted: a body asked for late is asked for here.
    QByteArray chunk = Inet1->GetChunk(1024, 1);
    if (!mayGoOn())
        return giveUp();

    const QString path = SaveFile->text();
    const bool signedFile = !m_setup.publicKey.isEmpty()
                            && (path.contains(u"soft.ini") || path.contains(u"setup.ini"));
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QByteArray signedBody;
    StagedFile destination(path);
    if (!destination.open())
        return giveUp();
    qint64 position = 0;
    const ProgressLineFormat lineFormat;
    const PaintPacer::Burst painting(*m_painting);
    for (;;) {
        if (!destination.write(chunk))
            return giveUp();
        position += chunk.size();
        if (m_transferPin)
            digest.addData(chunk);
        if (signedFile && (signedBody += chunk).size() > kSignedFileLimit)
            return giveUp();
        chunk = Inet1->GetChunk(1024, 1);
        QCoreApplication::processEvents();
        if (!mayGoOn())
            return giveUp();
        showProgress(position, total.value_or(position), lineFormat);
        m_painting->changed();
        if (total && *total <= position)
            break;
        if (chunk.isEmpty()) {
            // The body ended: whole only when no length was announced and nothing failed.
            if (total || Inet1->transferFailed())
                return giveUp();
            break;
        }
    }
    if (m_transferPin && digest.result() != *m_transferPin)
        return giveUp();
    // Nothing of an unsigned or tampered manifest or list is used.
    if (signedFile && !signatureHolds(signedBody))
        return giveUp();
    if (!destination.commit(StagedFile::Durability::Cached))
        return giveUp();
    return Outcome::Complete;
}

bool Form1::signatureHolds(const QByteArray &body) const
{
    const std::optional<QByteArray> signature = HttpTransfer::fetchWhole(
        m_transferUrl + QStringLiteral(".sig"), 4096, m_setup.transferLimits);
    return signature && Signature::verify(body, *signature, m_setup.publicKey);
}

bool Form1::pluginNameIsPlain(const QString &url) const
{
    const QString name = fileNameFromUrl(url);
    const QString destination = destinationPath(m_setup.programFolder, name);
    return NameRules::isPlainFileName(name)
           && (NameRules::liesDirectlyIn(m_setup.programFolder, destination)
               || NameRules::liesDirectlyIn(pluginFolder(m_setup.programFolder), destination));
}

void Form1::setBarTotal(qint64 total)
{
    ProgressBar1->setMaximum(BarScale::forTotal(total).toBar(total));
}

void Form1::showProgress(qint64 position, qint64 total, const ProgressLineFormat &lineFormat)
{
    setBarTotal(total);
    ProgressBar1->setValue(BarScale::forTotal(total).toBar(position));
    Label3->setText(lineFormat.line(position, total, fitFileName(Label3, CurrentFile)));
}

void Form1::recordDone()
{
    if (DoneCount >= kSlots)
        return;
    DoneList[DoneCount] = Fields.value(0) + '|' + fileNameFromUrl(Fields.value(1));
    m_donePins[size_t(DoneCount)] = m_transferPin;
    ++DoneCount;
}

void Form1::CheckVersion()
{
    QFile manifest(programPath(QStringLiteral("setup.ini")));
    if (manifest.open(QIODevice::ReadOnly))
        readFields(manifest.readAll(), ServerVer);
    manifest.close();
    ServerVer[0] = manifestVersion(ServerVer[0], ServerVer[1]);

    QFile settings(programPath(QStringLiteral("setup2.ini")));
    if (settings.open(QIODevice::ReadOnly))
        readFields(settings.readAll(), LocalCfg);
    settings.close();

    if (ServerVer[0] == LocalCfg[0]) {
        Timer2->start();
    } else {
        // Recorded only once the updater has arrived whole (LaunchUpdater): a failed
        // updater download must leave the update to be tried again.
        m_pendingVersion = ServerVer[0];
        Timer4->start();
    }
    QFile::remove(programPath(QStringLiteral("setup.ini")));
}

void Form1::LaunchUpdater()
{
    const QString settingsPath = programPath(QStringLiteral("setup2.ini"));
    QByteArray previous;
    QFile old(settingsPath);
    const bool hadSettings = old.open(QIODevice::ReadOnly);
    if (hadSettings)
        previous = old.readAll();
    old.close();

    const auto writeSettings = [&](const QByteArray &content) {
        StagedFile file(settingsPath);
        return file.open() && file.write(content) && file.commit(StagedFile::Durability::Synced);
    };
    const bool recorded = writeSettings(settingsFile(m_pendingVersion, LocalCfg[1], LocalCfg[2]));
    if (!m_seams.starter.start(programPath(QStringLiteral("update.exe"))) && recorded) {
        // Not started: the installed version has not changed, so the next run tries again.
        if (hadSettings)
            writeSettings(previous);
        else
            QFile::remove(settingsPath);
    }
    endProgram();
}

void Form1::Command4_Click()
{
    QFile::remove(programPath(QStringLiteral("soft.ini")));
    const std::optional<QByteArray> address = listAddress(LocalCfg[2]);
    if (!address) {
        // No request can be made; say why instead of standing still.
        Label3->setText(kListAddressMissing);
        return;
    }
    StartDownload(CodePage936::decode(*address));
}

void Form1::Command5_Click()
{
    QFile file(programPath(QStringLiteral("soft.ini")));
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    const PluginList list = PluginList::read(content, CodePage936::encode);
    for (qsizetype slot = 0; slot < list.entries.size(); ++slot)
        DownList[size_t(slot)] = list.entries.at(slot);
    if (list.rewritten) {
        StagedFile repaired(programPath(QStringLiteral("soft.ini")));
        if (repaired.open() && repaired.write(*list.rewritten))
            repaired.commit(StagedFile::Durability::Synced);
    }
    press(Command1);
}

void Form1::Command1_Click()
{
    // A list that fills every slot ends after the last one, as at an empty slot.
    const QByteArray entry = ListPos < kSlots ? DownList[size_t(ListPos)] : QByteArray();
    if (!entry.isEmpty()) {
        Fields = splitEntry(entry);
        const QString url = CodePage936::decode(Fields.value(1));
        if (Fields.size() < 2 || !pluginNameIsPlain(url)) {
            // No URL, or a name that would not stay a plain file in its folder: passed
            // over like a failed transfer, and the queue goes on.
            ++ListPos;
            press(Command1);
            return;
        }
        StartDownload(url, sha256Pin(Fields.value(2)));
    } else {
        setWindowTitle(kDownloadsDoneCaption);
        ShowPluginChoices();
        if (isAutomatic(LocalCfg[1]))
            press(Command3);
    }
    ++ListPos;
}

void Form1::ShowPluginChoices()
{
    ProgressBar1->hide();
    Label3->hide();
    Command6->show();
    if (DoneList[0].isEmpty()) {
        press(Command6);
        return;
    }
    ListPos = 0;
    while (ListPos <= 3 && !DoneList[size_t(ListPos)].isEmpty()) {
        Fields = splitEntry(DoneList[size_t(ListPos)]);
        if (ListPos > 0) {
            QCheckBox *box = createCheckBoxElement(m_controls, ListPos);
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
    press(Command3);
}

void Form1::Command3_Click()
{
    setWindowTitle(kInstallingCaption);
    setEnabled(false);
    const bool automatic = isAutomatic(LocalCfg[1]);
    ListPos = 0;
    if (automatic) {
        for (; ListPos < kSlots; ++ListPos) {
            if (DoneList[size_t(ListPos)].isEmpty())
                break;
            installSlot(ListPos);
        }
    } else {
        for (; ListPos < 4; ++ListPos) {
            if (DoneList[size_t(ListPos)].isEmpty())
                break;
            if (Check1.at(ListPos)->checkState() != Qt::Unchecked)
                installSlot(ListPos);
        }
    }
    press(Command2);
}

void Form1::installSlot(int slot)
{
    Fields = splitEntry(DoneList[size_t(slot)]);
    const QString name = CodePage936::decode(Fields.value(1));
    const QString path = pluginFolder(m_setup.programFolder) + u'/' + name;
    if (!NameRules::isPlainFileName(name) || !Files::isPlainFile(path))
        return;
    // A pinned file changed on disk since its download is not started.
    const std::optional<QByteArray> &pin = m_donePins[size_t(slot)];
    if (pin && sha256Of(path) != *pin)
        return;
    setWindowTitle(kInstallingCaption + shown(Fields.value(0)));
    // One that cannot be started is passed over; the others still start.
    m_seams.starter.start(path);
}

void Form1::Command2_Click()
{
    m_seams.messages.inform(kInstalledMessage);
    endProgram();
}

void Form1::endProgram()
{
    // Nothing runs after the end: with the real exit this never returns, and when a
    // test's exit does, no step action, timer or transfer reaches a handler again.
    m_ended = true;
    for (QObject *child : findChildren<QObject *>())
        child->blockSignals(true);
    Timer2->stop();
    Timer3->stop();
    Timer4->stop();
    Inet1->Cancel();
    m_seams.exit.endNow();
}

void Form1::closeEvent(QCloseEvent *event)
{
    m_closing = true;
    Inet1->Cancel();
    event->accept();
}
