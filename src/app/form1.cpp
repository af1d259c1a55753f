#include "form1.h"

#include "codepage936.h"
#include "elide.h"
#include "files.h"
#include "headerdecision.h"
#include "incomingfile.h"
#include "manifestrules.h"
#include "namerules.h"
#include "paintpacer.h"
#include "pluginlist.h"
#include "progressbar.h"
#include "proxyaccess.h"
#include "settingsrules.h"
#include "transferattempts.h"
#include "transferrules.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace TransferRules;
using namespace SettingsRules;
using namespace ResumeRules;

namespace {

const QString kOfflineMessage = QStringLiteral("未连接上网！请检测网络！");
const QString kDownloadingCaption = QStringLiteral("插件下载......");
const QString kDownloadsDoneCaption = QStringLiteral("插件下载结束！");
const QString kInstallingCaption = QStringLiteral("插件安装....");

constexpr qint64 kPaintIntervalMs = 30;
// A read takes what the network layer holds, up to this; its buffer is 1 MiB.
constexpr int kReadBytes = 256 * 1024;
constexpr qint64 kSliceMs = 5;
// A body cut short is kept for resuming only from this length on.
constexpr qint64 kKeepPartsFromBytes = 1 << 20;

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

// The manifest and the list are small: a larger body is refused as it arrives.
std::optional<qint64> sizeLimitFor(TransferRole role)
{
    switch (role) {
    case TransferRole::Manifest:
        return ManifestRules::kManifestLimit;
    case TransferRole::List:
        return ManifestRules::kListLimit;
    case TransferRole::Updater:
    case TransferRole::Plugin:
        break;
    }
    return std::nullopt;
}

RunStep stepOf(TransferRole role)
{
    switch (role) {
    case TransferRole::Manifest:
        return RunStep::Manifest;
    case TransferRole::Updater:
        return RunStep::Updater;
    case TransferRole::List:
        return RunStep::List;
    case TransferRole::Plugin:
        break;
    }
    return RunStep::Plugin;
}

// The manifest and the list are small and always fetched whole.
bool resumable(TransferRole role)
{
    return role == TransferRole::Plugin || role == TransferRole::Updater;
}

} // namespace

Form1::Form1(const Form1Setup &setup, const Form1Seams &seams, QWidget *parent)
    : QWidget(parent), m_setup(setup), m_seams(seams),
      m_log(setup.programFolder, setup.unattended)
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
    Inet1 = new HttpTransfer(m_network, m_setup.transferLimits, this);
    m_painting = new PaintPacer(Frame1, kPaintIntervalMs, this);
    m_attempts = new TransferAttempts(m_setup.transferLimits, this);
    m_proxy = new ProxyAccess(m_network, m_setup.proxy, this);
    if (const QString proxy = m_proxy->description(); !proxy.isEmpty()) {
        RunEvent event{RunStep::Start, StepOutcome::Note};
        event.remark = proxy;
        note(event);
    }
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
    connect(m_attempts, &TransferAttempts::countdown, this, &Form1::showRetryCountdown);
    connect(m_attempts, &TransferAttempts::due, this, &Form1::retryTransfer);
}

void Form1::setCredentialsPrompt(CredentialsPrompt *prompt)
{
    // Unattended runs ask nobody: a proxy gets what its URL gave.
    m_proxy->setPrompt(m_setup.unattended ? nullptr : prompt);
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
    IncomingFile::removeStaleParts(m_setup.programFolder, QDateTime::currentDateTimeUtc());
    IncomingFile::removeStaleParts(pluginFolder(m_setup.programFolder),
                                   QDateTime::currentDateTimeUtc());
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
    RunEvent offline{RunStep::Start, StepOutcome::Note};
    offline.remark = kOfflineMessage;
    note(offline);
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
    Frame1->show();
    Command8->hide();
    Timer3->start();
}

void Form1::Timer3_Timer()
{
    Timer3->stop();
    StartDownload(m_setup.serverBase + QStringLiteral("/Pelmora/setup.ini"), TransferRole::Manifest);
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
        RunEvent event{RunStep::Updater, StepOutcome::Failed};
        event.url = m_setup.serverBase + QStringLiteral("/Pelmora/update.exe");
        event.failure = Failure::of(FailureKind::NotPinned);
        note(event);
        press(Command1);
        return;
    }
    StartDownload(m_setup.serverBase + QStringLiteral("/Pelmora/update.exe"), TransferRole::Updater,
                  sha256Pin(ServerVer[1]));
}

void Form1::StartDownload(const QString &url, TransferRole role, const std::optional<QByteArray> &pin)
{
    if (!m_retrying)
        m_attempts->reset();
    m_transfer.role = role;
    m_transfer.url = url;
    m_transfer.pin = pin;
    m_transfer.name = role == TransferRole::Plugin ? shown(Fields.value(0)) : QString();
    m_transfer.bytes = -1;
    m_transfer.clock.start();
    Files::ensureFolder(pluginFolder(m_setup.programFolder));
    CurrentFile = fileNameFromUrl(url);
    SaveFile->setText(destinationPath(m_setup.programFolder, role, CurrentFile));
    const std::optional<qint64> present = Files::fileLength(SaveFile->text());
    m_transfer.present = present;
    LocalSize = present.value_or(0);
    // A plugin already here may be kept on its length alone: its body is asked for only
    // once the headers say it is needed.
    const HttpTransfer::Options options = resumeOptions(url, SaveFile->text());
    const auto body = present && role == TransferRole::Plugin && !readsToEnd(role, CurrentFile) &&
                              options.headers.isEmpty()
                          ? HttpTransfer::Body::Deferred
                          : HttpTransfer::Body::Immediate;
    Inet1->Execute(url, QStringLiteral("get"), body, options);
}

HttpTransfer::Options Form1::resumeOptions(const QString &url, const QString &path)
{
    m_transfer.resumeFrom = 0;
    HttpTransfer::Options options;
    if (!resumable(m_transfer.role))
        return options;
    const auto kept = IncomingFile::keptPart(path, QUrl(url), QDateTime::currentDateTimeUtc());
    if (!kept)
        return options;
    options.headers = resumeHeaders(kept->size, kept->record.identity);
    options.acceptPartial = !options.headers.isEmpty();
    m_transfer.resumeFrom = kept->size;
    m_transfer.known = kept->record.identity;
    m_transfer.partSaved = kept->record.saved;
    return options;
}

Form1::PartPlan Form1::planPart(const QString &path) const
{
    PartPlan plan;
    plan.contentLength = Inet1->GetHeader(QStringLiteral("Content-Length"));
    if (!resumable(m_transfer.role))
        return plan;
    const auto header = [this](const char *name) {
        return Inet1->GetHeader(QString::fromLatin1(name)).toLatin1();
    };
    const int status = Inet1->status();
    const QByteArray contentRange = header("Content-Range");
    const RemoteIdentity answered = identityFromAnswer(
        status, header("ETag"), header("Last-Modified"), header("Content-Length"), contentRange);
    if (m_transfer.resumeFrom > 0) {
        switch (decide(m_transfer.resumeFrom, m_transfer.known, status, contentRange, answered)) {
        case Decision::StartOverNewRequest:
            plan.startOver = true;
            return plan;
        case Decision::Continue:
            plan.contentLength = QString::number(answered.totalLength);
            plan.part =
                IncomingFile::Part{{QUrl(m_transfer.url), m_transfer.known, m_transfer.partSaved},
                                   m_transfer.resumeFrom};
            return plan;
        case Decision::StartOverWithBody:
            break;
        }
    }
    // A small file is fetched again whole sooner than a part and its note are kept.
    if (answered.resumable() && answered.totalLength >= kKeepPartsFromBytes) {
        plan.part = IncomingFile::Part{
            {QUrl(m_transfer.url), answered, QDateTime::currentDateTimeUtc()}, 0};
    } else {
        // Without a version to name, what is kept could not be continued.
        IncomingFile::removePart(path);
    }
    return plan;
}

bool Form1::startOverWhole()
{
    if (m_transfer.resumeFrom <= 0)
        return false;
    IncomingFile::removePart(SaveFile->text());
    noteTransfer(StepOutcome::Note, std::nullopt,
                 QStringLiteral("已下载的部分与服务器上的文件不符，从头下载"));
    m_retrying = true;
    StartDownload(m_transfer.url, m_transfer.role, m_transfer.pin);
    m_retrying = false;
    return true;
}

bool Form1::retryLater(const std::optional<Failure> &failure)
{
    if (!failure || m_closing || m_ended)
        return false;
    const std::optional<qint64> waitMs =
        m_attempts->waitAfter(*failure, Inet1->networkError(), Inet1->retryAfter());
    if (!waitMs)
        return false;
    m_retryReason = failure->kind == FailureKind::HttpStatus ? QStringLiteral("服务器暂时无法应答")
                                                             : QStringLiteral("连接中断");
    noteTransfer(StepOutcome::Note, failure,
                 QStringLiteral("%1 毫秒后重试（第 %2 次，共 %3 次）")
                     .arg(*waitMs)
                     .arg(m_attempts->retry())
                     .arg(m_attempts->maxRetries()));
    return true;
}

void Form1::retryTransfer()
{
    if (m_closing || m_ended)
        return;
    m_retrying = true;
    StartDownload(m_transfer.url, m_transfer.role, m_transfer.pin);
    m_retrying = false;
}

void Form1::showRetryCountdown(int secondsLeft)
{
    Label3->setText(QStringLiteral("%1，%2 秒后重试（第 %3 次，共 %4 次）…")
                        .arg(m_retryReason)
                        .arg(secondsLeft)
                        .arg(m_attempts->retry())
                        .arg(m_attempts->maxRetries()));
}

void Form1::Inet1_StateChanged(qint16 State)
{
    if (State == HttpTransfer::icError) {
        // A kept part the server cannot continue (416): the whole file is asked for.
        if (Inet1->status() == 416 && startOverWhole())
            return;
        if (retryLater(Inet1->failure()))
            return;
        noteTransfer(StepOutcome::Failed, Inet1->failure());
        press(Command1);
        return;
    }
    if (State != HttpTransfer::icResponseCompleted)
        return;

    const Received received = receiveBody();
    switch (received.outcome) {
    case Received::Abandoned:
        return;
    case Received::Failed:
        if (retryLater(received.failure))
            return;
        noteTransfer(StepOutcome::Failed, received.failure);
        press(Command1);
        return;
    case Received::PassedOver:
        noteTransfer(StepOutcome::PassedOver, received.failure);
        press(Command1);
        return;
    case Received::KeptPresent:
        noteTransfer(StepOutcome::KeptPresent);
        recordDone();
        press(Command1);
        return;
    case Received::Complete:
        break;
    }

    noteTransfer(StepOutcome::Done);
    switch (m_transfer.role) {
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

Form1::Received Form1::receiveBody()
{
    const quint64 transfer = Inet1->transferSerial();
    const auto mayGoOn = [&] {
        return !m_closing && !m_ended && Inet1->transferSerial() == transfer;
    };
    // Ends this transfer: a failure when the run goes on, nothing to report when the
    // window closed, the program ended or a nested step replaced the transfer.
    const auto stop = [&](const std::optional<Failure> &why) {
        if (Inet1->transferSerial() == transfer)
            Inet1->Cancel();
        if (!mayGoOn())
            return Received{Received::Abandoned, std::nullopt};
        return Received{Received::Failed, why.value_or(Failure::of(FailureKind::Cancelled))};
    };

    QCoreApplication::processEvents();
    if (!mayGoOn())
        return stop(std::nullopt);

    const QString path = SaveFile->text();
    const TransferRole role = m_transfer.role;
    const std::optional<qint64> present =
        role == TransferRole::Plugin ? m_transfer.present : std::nullopt;
    const bool readToEnd = readsToEnd(role, CurrentFile);
    const PartPlan partPlan = planPart(path);
    if (partPlan.startOver) {
        startOverWhole();
        return stop(std::nullopt);
    }
    const HeaderDecision decision =
        decideOnHeaders({role, CurrentFile, partPlan.contentLength, present});
    switch (decision.action) {
    case HeaderDecision::Action::Fail:
        return stop(decision.failure);
    case HeaderDecision::Action::PassOver:
        Inet1->Cancel();
        return {Received::PassedOver, decision.failure};
    case HeaderDecision::Action::Fetch:
    case HeaderDecision::Action::KeepPresent:
        break;
    }

    const std::optional<qint64> total = decision.total;
    setBarTotal(total.value_or(0));
    if (!readToEnd) {
        // The bar shows full until the first chunk has been written.
        ProgressBar1->setValue(ProgressBar1->maximum());
    }
    if (role == TransferRole::Plugin && !readToEnd) {
        setWindowTitle(kDownloadingCaption + m_transfer.name);
        // With a pin, a copy of the right length must also have the right content.
        if (decision.action == HeaderDecision::Action::KeepPresent
            && (!m_transfer.pin || sha256Of(path) == *m_transfer.pin)) {
            Inet1->Cancel();
            IncomingFile::removePart(path);
            return {Received::KeptPresent, std::nullopt};
        }
    }

    // Read only now that it is wanted: a body asked for late is asked for here.
    // One buffer for the whole body: no allocation per read, and nothing for the heap to
    // scatter while the network's own thread allocates beside it.
    QByteArray chunk;
    chunk.reserve(kReadBytes);
    Inet1->GetChunkInto(chunk, kReadBytes);
    if (!mayGoOn())
        return stop(std::nullopt);

    const bool signedFile = !m_setup.publicKeys.isEmpty() &&
                            (role == TransferRole::Manifest || role == TransferRole::List);
    const bool manifest = role == TransferRole::Manifest;
    IncomingFile incoming(
        path, {total, m_transfer.pin, signedFile || manifest, sizeLimitFor(role), partPlan.part});
    if (const auto failure = incoming.open())
        return stop(failure);
    const ProgressLineFormat lineFormat;
    const PaintPacer::Burst painting(*m_painting);
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        if (const auto failure = incoming.append(chunk))
            return stop(failure);
        m_transfer.bytes = incoming.received();
        // Whatever has arrived, up to kReadBytes. The window's events get their turn
        // whenever nothing has arrived (GetChunk waits in an event loop) and at least every
        // kSliceMs: a person sees the bar and the window answers, and the loop costs
        // little per byte.
        Inet1->GetChunkInto(chunk, kReadBytes);
        if (slice.elapsed() >= kSliceMs) {
            QCoreApplication::processEvents();
            slice.restart();
        }
        if (!mayGoOn())
            return stop(std::nullopt);
        const qint64 position = incoming.received();
        showProgress(position, total.value_or(position), lineFormat);
        m_painting->changed();
        if (incoming.reachedTotal() || chunk.isEmpty())
            break;
    }
    if (const auto failure = incoming.finish(Inet1->failure()))
        return stop(failure);
    // A captive portal's page, an empty answer or junk is no version: nothing of it is used.
    if (manifest) {
        if (const auto problem = ManifestRules::checkManifest(incoming.body()))
            return stop(Failure::of(FailureKind::BadManifest, {}, ManifestRules::problemText(*problem)));
    }
    // Nothing of an unsigned or tampered manifest or list is used.
    if (signedFile) {
        const std::optional<Failure> failure = signatureFailure(incoming.body(), transfer);
        if (!mayGoOn())
            return stop(std::nullopt);
        if (failure)
            return stop(failure);
    }
    if (const auto failure = incoming.commit(StagedFile::Durability::Cached))
        return stop(failure);
    return {Received::Complete, std::nullopt};
}

std::optional<Failure> Form1::signatureFailure(const QByteArray &body, quint64 transfer)
{
    const QString url = m_transfer.url + QStringLiteral(".minisig");
    // The signature's fetch runs the window's events like any other transfer step.
    const HttpTransfer::Whole signature =
        HttpTransfer::fetchWhole(m_network, url, Signature::kFileLimit, m_setup.transferLimits);
    if (m_closing || m_ended || Inet1->transferSerial() != transfer)
        return Failure::of(FailureKind::Cancelled);
    if (!signature.body) {
        return Failure::of(FailureKind::SignatureMissing, fileNameFromUrl(url),
                           signature.failure ? describe(*signature.failure) : QString());
    }
    const bool manifest = m_transfer.role == TransferRole::Manifest;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Signature::Verdict verdict =
        Signature::check(body, *signature.body, m_setup.publicKeys,
                         manifest ? SignedRole::Manifest : SignedRole::List, now,
                         [this](const QByteArray &keyId, SignedRole role) {
                             return acceptedSerials().highest(keyId, role);
                         });
    if (!verdict.ok())
        return Failure::of(FailureKind::SignatureInvalid, {}, Signature::failureText(verdict));
    (manifest ? m_manifestSignature : m_listSignature) = verdict.info;
    if (Signature::expiresSoon(verdict.info, now)) {
        // Publishers learn of an expiry from their users' logs before it stops the updates.
        noteTransfer(StepOutcome::Note, std::nullopt,
                     QStringLiteral("签名将于 %1 过期（还剩 %2 小时），发布者需要重新签名")
                         .arg(verdict.info.expires.toString(Qt::ISODate))
                         .arg(now.secsTo(verdict.info.expires) / 3600));
    }
    return std::nullopt;
}

SignedSerials &Form1::acceptedSerials()
{
    if (!m_serials) {
        m_serials = SignedSerials::load(m_setup.programFolder);
        if (const QString problem = m_serials->readingProblem(); !problem.isEmpty()) {
            RunEvent event{RunStep::Start, StepOutcome::Warning};
            event.remark = problem;
            note(event);
        }
    }
    return *m_serials;
}

void Form1::recordSerial(const std::optional<SignatureInfo> &signature, RunStep step)
{
    if (!signature)
        return;
    const SignedSerials::Recorded recorded =
        acceptedSerials().accept(signature->keyId, signature->role, signature->serial);
    if (!recorded.remark.isEmpty()) {
        // Without the record an older signed file could be served again later.
        RunEvent event{step, recorded.ok ? StepOutcome::Note : StepOutcome::Warning};
        event.remark = recorded.remark;
        note(event);
    }
}

std::optional<Failure> Form1::pluginNameFailure(const QString &url) const
{
    const QString name = fileNameFromUrl(url);
    const QString folder = pluginFolder(m_setup.programFolder);
    const QString destination = destinationPath(m_setup.programFolder, TransferRole::Plugin, name);
    if (NameRules::isPlainFileName(name) && NameRules::liesDirectlyIn(folder, destination))
        return std::nullopt;
    return Failure::of(FailureKind::NameRefused, displayText(name));
}

void Form1::noteTransfer(StepOutcome outcome, const std::optional<Failure> &failure,
                         const QString &remark)
{
    RunEvent event{stepOf(m_transfer.role), outcome};
    event.name = m_transfer.name;
    event.url = m_transfer.url;
    event.failure = failure;
    event.httpStatus = Inet1->status();
    event.bytes = m_transfer.bytes;
    event.durationMs = m_transfer.clock.isValid() ? m_transfer.clock.elapsed() : -1;
    event.remark = remark;
    note(event);
}

void Form1::note(RunEvent event)
{
    m_log.write(logLine(event, QDateTime::currentDateTime()));
    m_record.add(event);
}

bool Form1::automatic() const
{
    return m_setup.unattended || isAutomatic(LocalCfg[1]);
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
    m_donePins[size_t(DoneCount)] = m_transfer.pin;
    ++DoneCount;
}

void Form1::CheckVersion()
{
    recordSerial(m_manifestSignature, RunStep::Manifest);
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
    if (!recorded) {
        RunEvent event{RunStep::Settings, StepOutcome::Failed};
        event.failure = Failure::of(FailureKind::WriteRefused, QStringLiteral("setup2.ini"));
        note(event);
    }
    const QString updater = programPath(QStringLiteral("update.exe"));
    const StartResult started = m_seams.starter.start(updater);
    RunEvent event{RunStep::Updater, started.started ? StepOutcome::Started : StepOutcome::NotStarted};
    event.url = updater;
    if (!started.started) {
        event.failure = Failure::of(FailureKind::StartFailed, QStringLiteral("update.exe"), started.error);
        // Not started: the installed version has not changed, so the next run tries again.
        if (recorded) {
            if (hadSettings)
                writeSettings(previous);
            else
                QFile::remove(settingsPath);
        }
    }
    note(event);
    // The updater, once running, takes over; a box would only keep this program alive.
    if (!started.started)
        tellTheEnd();
    endProgram(m_record.exitCode());
}

void Form1::Command4_Click()
{
    QFile::remove(programPath(QStringLiteral("soft.ini")));
    const std::optional<QByteArray> address = listAddress(LocalCfg[2]);
    if (!address) {
        // No request can be made: the run goes on to its end and says why, rather than
        // standing still.
        RunEvent event{RunStep::List, StepOutcome::Failed};
        event.failure = Failure::of(FailureKind::NoListAddress);
        note(event);
        press(Command1);
        return;
    }
    StartDownload(CodePage936::decode(*address), TransferRole::List);
}

void Form1::Command5_Click()
{
    recordSerial(m_listSignature, RunStep::List);
    QFile file(programPath(QStringLiteral("soft.ini")));
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    const PluginList list = PluginList::read(content, CodePage936::encode);
    m_record.setLeftOut(list.leftOut);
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
        if (const std::optional<Failure> refused = entryRefusal(entry, Fields)) {
            // No URL, or a name that would not stay a plain file in its folder: passed
            // over without a request, and the queue goes on.
            RunEvent event{RunStep::Plugin, StepOutcome::PassedOver};
            event.name = shown(Fields.value(0));
            event.url = url;
            event.failure = refused;
            note(event);
            ++ListPos;
            press(Command1);
            return;
        }
        StartDownload(url, TransferRole::Plugin, sha256Pin(Fields.value(2)));
        askAhead();
    } else {
        setWindowTitle(kDownloadsDoneCaption);
        ShowPluginChoices();
        if (automatic())
            press(Command3);
    }
    ++ListPos;
}

std::optional<Failure> Form1::entryRefusal(const QByteArray &entry, const QByteArrayList &fields) const
{
    if (fields.size() < 2)
        return Failure::of(FailureKind::NameRefused, shown(entry));
    if (auto refused = pluginNameFailure(CodePage936::decode(fields.value(1))))
        return refused;
    // A signed list vouches for a plugin only through its digest.
    if (!m_setup.publicKeys.isEmpty() && !sha256Pin(fields.value(2)))
        return Failure::of(FailureKind::NotPinned);
    return std::nullopt;
}

void Form1::askAhead()
{
    // Only what the queue itself will ask for, in its order: up to the entry that ends the
    // list, without entries it passes over, repeated names, plugins already here (they keep
    // their headers-first path) or with a part kept (they ask for the rest).
    QStringList urls;
    QStringList names{CurrentFile};
    for (int slot = ListPos + 1; slot < kSlots && urls.size() < m_setup.requestsAhead; ++slot) {
        const QByteArray &entry = DownList[size_t(slot)];
        if (entry.isEmpty())
            break;
        const QByteArrayList fields = splitEntry(entry);
        const QString url = CodePage936::decode(fields.value(1));
        const QString name = fileNameFromUrl(url);
        if (entryRefusal(entry, fields) || names.contains(name))
            continue;
        names.append(name);
        const QString destination = destinationPath(m_setup.programFolder, TransferRole::Plugin, name);
        if (Files::fileLength(destination)
            || IncomingFile::keptPart(destination, QUrl(url), QDateTime::currentDateTimeUtc()))
            continue;
        urls.append(url);
    }
    Inet1->askAhead(urls);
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
    ListPos = 0;
    if (automatic()) {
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
    RunEvent event{RunStep::Installer, StepOutcome::NotStarted};
    event.name = shown(Fields.value(0));
    event.url = path;
    if (!NameRules::isPlainFileName(name) || !Files::isPlainFile(path)) {
        event.failure = Failure::of(FailureKind::StartFailed, displayText(name),
                                    QStringLiteral("插件文件夹中没有这个文件"));
        note(event);
        return;
    }
    // A pinned file changed on disk since its download is not started.
    const std::optional<QByteArray> &pin = m_donePins[size_t(slot)];
    if (pin && sha256Of(path) != *pin) {
        event.failure = Failure::of(FailureKind::PinMismatch);
        note(event);
        return;
    }
    setWindowTitle(kInstallingCaption + event.name);
    // One that cannot be started is passed over; the others still start.
    const StartResult started = m_seams.starter.start(path);
    if (started.started)
        event.outcome = StepOutcome::Started;
    else
        event.failure = Failure::of(FailureKind::StartFailed, displayText(name), started.error);
    note(event);
}

void Form1::Command2_Click()
{
    tellTheEnd();
    endProgram(m_record.exitCode());
}

void Form1::tellTheEnd()
{
    // The one message for a run that went well; any other run says what did not. The log
    // keeps it word for word, for whoever reads the log rather than the box.
    const QString message = m_record.finalMessage(m_log.path());
    m_log.write(messageLogLine(message, QDateTime::currentDateTime()));
    m_seams.messages.inform(message);
}

int Form1::exitCode() const
{
    return int(m_closing && !m_ended ? ExitCode::ClosedByUser : m_record.exitCode());
}

void Form1::endProgram(ExitCode code)
{
    // Nothing runs after the end: with the real exit this never returns, and when a
    // test's exit does, no step action, timer or transfer reaches a handler again.
    m_ended = true;
    m_proxy->stopAsking();
    for (QObject *child : findChildren<QObject *>())
        child->blockSignals(true);
    Timer2->stop();
    Timer3->stop();
    Timer4->stop();
    m_attempts->stop();
    Inet1->Cancel();
    Inet1->dropRequestsAhead();
    m_log.write(QStringLiteral("%1 | end | exit code %2")
                    .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs))
                    .arg(int(code)));
    m_seams.exit.endNow(int(code));
}

void Form1::closeEvent(QCloseEvent *event)
{
    if (!m_closing && !m_ended) {
        RunEvent closed{RunStep::Start, StepOutcome::Note};
        closed.remark = QStringLiteral("窗口在运行结束前被关闭");
        note(closed);
    }
    m_closing = true;
    m_proxy->stopAsking();
    m_attempts->stop();
    Inet1->Cancel();
    Inet1->dropRequestsAhead();
    event->accept();
}
