#include "download/transferjob.h"

#include "download/headerdecision.h"
#include "download/incomingfile.h"
#include "download/partbound.h"
#include "platform/files.h"

#include <QFile>

using namespace TransferRules;
using namespace ResumeRules;

namespace {

// A read takes what the network layer holds, up to this; its buffer is 1 MiB. Reads (and
// so writes) of the whole 1 MiB cost the disk's page cache more system time than these
// (ext4: about 2 s per GiB against 0.7-1.6 s), on tmpfs they cost the same.
constexpr int kReadBytes = 256 * 1024;
// The window's events get a turn at least this often while a body arrives.
constexpr qint64 kSliceMs = 5;
// A body cut short is kept for resuming only from this length on.
constexpr qint64 kKeepPartsFromBytes = 1 << 20;

// The manifest and the list are small and always fetched whole.
bool resumable(TransferRole role)
{
    return role == TransferRole::Plugin || role == TransferRole::Updater;
}

} // namespace

// What an answer's headers make of the part kept for the transfer.
struct TransferJob::PartPlan
{
    bool startOver = false;                 // the answer does not fit the part: ask again
    QString startOverReason;                // why, for the log
    QString contentLength;                  // of the whole file
    std::optional<IncomingFile::Part> part; // none: written as a staged file
    // The file could be resumed, but is announced longer than parts are kept for.
    bool overLimit = false;
};

TransferJob::TransferJob(const Setup &setup, Host &host, QObject *parent)
    : QObject(parent), m_setup(setup), m_host(host), m_proxy(m_network, setup.proxy, this),
      m_transfer(m_network, setup.limits, this), m_attempts(setup.limits, this)
{
    m_transfer.setUserAgent(setup.userAgent);
    m_transfer.setTrace(setup.trace);
    m_transfer.followAsking(m_proxy);
    connect(&m_attempts, &TransferAttempts::countdown, this, [this](int secondsLeft) {
        m_host.retryCountdown(m_retryReason, secondsLeft, m_attempts.retry(),
                              m_attempts.maxRetries());
    });
    connect(&m_attempts, &TransferAttempts::due, this, &TransferJob::retry);
}

TransferJob::~TransferJob() = default;

void TransferJob::start(const Request &request)
{
    if (!m_retrying)
        m_attempts.reset();
    m_request = request;
    this->request();
}

void TransferJob::request()
{
    const TransferRole role = m_request.role;
    m_bytes = -1;
    m_underWay = true;
    m_signatureFetch.reset();
    m_clock.start();
    Files::ensureFolder(pluginFolder(m_setup.programFolder));
    m_fileName = fileNameFromUrl(m_request.url);
    m_destination = destinationPath(m_setup.programFolder, role, m_fileName);
    m_present = Files::fileLength(m_destination);
    m_host.requested(m_fileName, m_destination, m_present);
    // A plugin already here may be kept on its length alone: its body is asked for only
    // once the headers say it is needed.
    const HttpTransfer::Options options = resumeOptions();
    const auto body = m_present && role == TransferRole::Plugin && !readsToEnd(role, m_fileName) &&
                              options.headers.isEmpty()
                          ? HttpTransfer::Body::Deferred
                          : HttpTransfer::Body::Immediate;
    m_transfer.Execute(m_request.url, QStringLiteral("get"), body, options);
}

HttpTransfer::Options TransferJob::resumeOptions()
{
    m_resumeFrom = 0;
    HttpTransfer::Options options;
    if (!resumable(m_request.role))
        return options;
    const auto kept =
        IncomingFile::keptPart(m_destination, QUrl(m_request.url), QDateTime::currentDateTimeUtc());
    if (!kept)
        return options;
    // Kept before the limit was what it is now: not continued, and not kept any longer.
    if (kept->record.identity.totalLength > m_setup.limits.maxPartBytes) {
        IncomingFile::removePart(m_destination);
        m_host.noted(end(TransferEnd::Outcome::Remark, std::nullopt,
                         QStringLiteral("已下载的部分属于长度为 %1 的文件，超过可续传的上限 %2："
                                        "不再续传，从头下载")
                             .arg(PartBound::sizeText(kept->record.identity.totalLength),
                                  PartBound::sizeText(m_setup.limits.maxPartBytes))));
        return options;
    }
    options.headers = resumeHeaders(kept->size, kept->record.identity);
    options.acceptPartial = !options.headers.isEmpty();
    m_resumeFrom = kept->size;
    m_known = kept->record.identity;
    m_partSaved = kept->record.saved;
    return options;
}

TransferJob::PartPlan TransferJob::planPart() const
{
    PartPlan plan;
    plan.contentLength = m_transfer.GetHeader(QStringLiteral("Content-Length"));
    if (!resumable(m_request.role))
        return plan;
    const auto header = [this](const char *name) {
        return m_transfer.GetHeader(QString::fromLatin1(name)).toLatin1();
    };
    const int status = m_transfer.status();
    const QByteArray contentRange = header("Content-Range");
    const RemoteIdentity answered = identityFromAnswer(
        status, header("ETag"), header("Last-Modified"), header("Content-Length"), contentRange);
    if (m_resumeFrom > 0) {
        switch (decide(m_resumeFrom, m_known, status, contentRange, answered)) {
        case Decision::StartOverNewRequest:
            plan.startOver = true;
            return plan;
        case Decision::StartOverUnconfirmed:
            plan.startOver = true;
            plan.startOverReason =
                QStringLiteral("服务器发来的其余部分没有注明与已下载部分相同的版本（ETag 或 "
                               "Last-Modified），无法确认是同一个文件，从头下载");
            return plan;
        case Decision::Continue:
            plan.contentLength = QString::number(answered.totalLength);
            plan.part =
                IncomingFile::Part{{QUrl(m_request.url), m_known, m_partSaved}, m_resumeFrom};
            return plan;
        case Decision::StartOverWithBody:
            break;
        }
    }
    // A small file is fetched again whole sooner than a part and its note are kept.
    const bool worthAPart = answered.resumable() && answered.totalLength >= kKeepPartsFromBytes;
    plan.overLimit = worthAPart && answered.totalLength > m_setup.limits.maxPartBytes;
    if (worthAPart && !plan.overLimit) {
        plan.part =
            IncomingFile::Part{{QUrl(m_request.url), answered, QDateTime::currentDateTimeUtc()}, 0};
    } else if (m_resumeFrom > 0) {
        // Without a version to name, what is kept could not be continued. Without a kept
        // part, keptPart() has already removed whatever was there.
        IncomingFile::removePart(m_destination);
    }
    return plan;
}

std::optional<Failure> TransferJob::asCaused(const std::optional<Failure> &failure) const
{
    if (!failure)
        return failure;
    if (failure->kind == FailureKind::Proxy && m_proxy.declined())
        return Failure::of(FailureKind::ProxyCancelled, failure->subject);
    if (m_offline && isConnectionFailure(*failure) && failure->kind != FailureKind::Proxy)
        return Failure::of(FailureKind::Offline, failure->subject, describe(*failure));
    return failure;
}

std::optional<TransferEnd> TransferJob::carry(qint16 state)
{
    std::optional<TransferEnd> ended = carryOn(state);
    if (ended)
        m_underWay = false;
    return ended;
}

std::optional<TransferEnd> TransferJob::carryOn(qint16 state)
{
    if (state == HttpTransfer::icError) {
        // A kept part the server cannot continue (416): the whole file is asked for.
        if (m_transfer.status() == 416 && startOverWhole())
            return std::nullopt;
        const std::optional<Failure> failure = asCaused(m_transfer.failure());
        if (retryLater(failure))
            return std::nullopt;
        return end(TransferEnd::Outcome::Failed, failure);
    }
    if (state != HttpTransfer::icResponseCompleted)
        return std::nullopt;

    std::optional<Failure> failure;
    const Received received = receiveBody(failure);
    failure = asCaused(failure);
    switch (received) {
    case Received::Abandoned:
        return std::nullopt;
    case Received::Failed:
        if (retryLater(failure))
            return std::nullopt;
        return end(TransferEnd::Outcome::Failed, failure);
    case Received::PassedOver:
        return end(TransferEnd::Outcome::PassedOver, failure);
    case Received::KeptPresent:
        return end(TransferEnd::Outcome::KeptPresent);
    case Received::Complete:
        break;
    }
    return end(TransferEnd::Outcome::Complete);
}

TransferJob::Received TransferJob::receiveBody(std::optional<Failure> &failure)
{
    const quint64 serial = m_transfer.transferSerial();
    const auto mayGoOn = [&] { return m_host.mayGoOn() && m_transfer.transferSerial() == serial; };
    // Ends this transfer: a failure when the run goes on, nothing to report when the
    // window closed, the program ended or a nested step replaced the transfer.
    const auto stop = [&](const std::optional<Failure> &why) {
        if (m_transfer.transferSerial() == serial)
            m_transfer.Cancel();
        if (!mayGoOn())
            return Received::Abandoned;
        failure = why.value_or(Failure::of(FailureKind::Cancelled));
        return Received::Failed;
    };

    m_host.yield();
    if (!mayGoOn())
        return stop(std::nullopt);

    const QString path = m_destination;
    const TransferRole role = m_request.role;
    const std::optional<qint64> present = role == TransferRole::Plugin ? m_present : std::nullopt;
    const bool readToEnd = readsToEnd(role, m_fileName);
    const PartPlan partPlan = planPart();
    if (partPlan.startOver) {
        startOverWhole(partPlan.startOverReason);
        return stop(std::nullopt);
    }
    if (partPlan.part && partPlan.part->offset > 0) {
        m_host.noted(
            end(TransferEnd::Outcome::Resumed, std::nullopt,
                QStringLiteral("从 %1 处继续").arg(PartBound::sizeText(partPlan.part->offset))));
    }
    HeaderDecision decision = decideOnHeaders({role, m_fileName, partPlan.contentLength, present});
    if (decision.failure && decision.failure->kind == FailureKind::NoContentLength &&
        m_transfer.answeredWithoutFields()) {
        decision.failure->detail =
            QStringLiteral("回答没有任何头部字段；头部超过网络库的上限（单个字段 100 KiB、"
                           "100 个字段或共 256 KiB）时，它的字段全部被丢弃");
    }
    switch (decision.action) {
    case HeaderDecision::Action::Fail:
        return stop(decision.failure);
    case HeaderDecision::Action::PassOver:
        m_transfer.Cancel();
        failure = decision.failure;
        return Received::PassedOver;
    case HeaderDecision::Action::Fetch:
    case HeaderDecision::Action::KeepPresent:
        break;
    }

    const std::optional<qint64> total = decision.total;
    m_host.bodyTotal(total.value_or(0), !readToEnd);
    if (role == TransferRole::Plugin && !readToEnd) {
        m_host.downloading(m_request.name);
        // With a pin, a copy of the right length must also have the right content.
        if (decision.action == HeaderDecision::Action::KeepPresent &&
            (!m_request.pin || Files::sha256Of(path) == *m_request.pin)) {
            m_transfer.Cancel();
            if (m_resumeFrom > 0)
                IncomingFile::removePart(path);
            return Received::KeptPresent;
        }
    }

    // Read only now that it is wanted: a body asked for late is asked for here.
    // One buffer for every body of the job: no allocation per read or per body, and
    // nothing for the heap to scatter while the network's own thread allocates beside it.
    // It is lent to this body: a body read in a nested step meanwhile gets its own.
    struct Lent
    {
        QByteArray &owner;
        QByteArray buffer;
        explicit Lent(QByteArray &owner) : owner(owner) { buffer.swap(owner); }
        ~Lent() { owner.swap(buffer); }
    } lent(m_readBuffer);
    QByteArray &chunk = lent.buffer;
    if (chunk.capacity() < kReadBytes)
        chunk.reserve(kReadBytes);
    m_transfer.GetChunkInto(chunk, kReadBytes);
    if (!mayGoOn())
        return stop(std::nullopt);

    const bool signedFile = !m_setup.publicKeys.isEmpty() && m_request.signedAs.has_value();
    IncomingFile incoming(path, {total, m_request.pin, signedFile || bool(m_request.checkBody),
                                 m_request.sizeLimit, partPlan.part});
    if (const auto failed = incoming.open())
        return stop(failed);
    struct Reading
    {
        Host &host;
        explicit Reading(Host &host) : host(host) { host.reading(true); }
        ~Reading() { host.reading(false); }
    } reading(m_host);
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        if (const auto failed = incoming.append(chunk))
            return stop(failed);
        m_bytes = incoming.received();
        // Whatever has arrived, up to kReadBytes. The window's events get their turn
        // whenever nothing has arrived (GetChunkInto waits in an event loop) and at least
        // every kSliceMs: a person sees the bar and the window answers, and the loop costs
        // little per byte.
        m_transfer.GetChunkInto(chunk, kReadBytes);
        if (slice.elapsed() >= kSliceMs) {
            m_host.yield();
            slice.restart();
        }
        if (!mayGoOn())
            return stop(std::nullopt);
        const qint64 position = incoming.received();
        m_host.progress(position, total.value_or(position));
        if (incoming.reachedTotal() || chunk.isEmpty())
            break;
    }
    if (const auto failed = incoming.finish(m_transfer.failure())) {
        boundPartLeft(incoming, partPlan, total);
        return stop(failed);
    }
    // What the caller asks of the body (a manifest must be one): nothing of it is used
    // otherwise.
    if (m_request.checkBody) {
        if (const auto failed = m_request.checkBody(incoming.body()))
            return stop(failed);
    }
    // Nothing of an unsigned or tampered manifest or list is used.
    if (signedFile) {
        const std::optional<Failure> failed = signatureFailure(incoming.body(), serial);
        if (!mayGoOn())
            return stop(std::nullopt);
        if (failed)
            return stop(failed);
    }
    if (const auto failed = incoming.commit(StagedFile::Durability::Cached))
        return stop(failed);
    return Received::Complete;
}

void TransferJob::boundPartLeft(IncomingFile &incoming, const PartPlan &plan,
                                std::optional<qint64> total)
{
    if (!total || incoming.received() >= *total || (!plan.overLimit && !incoming.writesPart()))
        return;
    const qint64 received = incoming.received();
    const TransferLimits &limits = m_setup.limits;
    const std::optional<qint64> freeBytes = PartBound::freeBytesAt(m_destination);
    const PartBound::Kept kept =
        PartBound::keep(received, *total, freeBytes, limits.maxPartBytes, limits.keepFreeBytes);
    QString remark;
    switch (kept.why) {
    case PartBound::Why::Whole:
        remark = QStringLiteral("已下载的 %1（共 %2）保留，下次从这里继续")
                     .arg(PartBound::sizeText(received), PartBound::sizeText(*total));
        break;
    case PartBound::Why::OverLimit:
        remark = QStringLiteral("服务器宣布的长度 %1 超过可续传的上限 %2：已下载的 %3 不保留，"
                                "下次从头下载")
                     .arg(PartBound::sizeText(*total), PartBound::sizeText(limits.maxPartBytes),
                          PartBound::sizeText(received));
        break;
    case PartBound::Why::DiskLow:
        remark = QStringLiteral("磁盘只剩 %1 可用，少于要为系统和安装程序留出的 %2：已下载的 %3 ")
                     .arg(PartBound::sizeText(freeBytes.value_or(0)),
                          PartBound::sizeText(limits.keepFreeBytes), PartBound::sizeText(received));
        remark +=
            kept.bytes > 0
                ? QStringLiteral("只保留前 %1，下次从那里继续").arg(PartBound::sizeText(kept.bytes))
                : QStringLiteral("不保留，下次从头下载");
        break;
    }
    if (kept.bytes < received)
        incoming.keepPartUpTo(kept.bytes);
    m_host.noted(end(TransferEnd::Outcome::Remark, std::nullopt, remark));
}

std::optional<Failure> TransferJob::signatureFailure(const QByteArray &body, quint64 serial)
{
    const QString url = m_request.url + QStringLiteral(".minisig");
    // The signature's fetch runs the window's events like any other transfer step.
    const HttpTransfer::Whole signature =
        HttpTransfer::fetchWhole(m_network, url, Signature::kFileLimit, m_setup.limits, &m_proxy);
    if (!m_host.mayGoOn() || m_transfer.transferSerial() != serial)
        return Failure::of(FailureKind::Cancelled);
    if (!signature.body) {
        // Longer than a signature file can be: not one, as the check itself would say.
        if (signature.failure && signature.failure->kind == FailureKind::TooLarge) {
            Signature::Verdict malformed;
            malformed.failure = Signature::Failure::Malformed;
            return Failure::of(FailureKind::SignatureInvalid, {},
                               Signature::failureText(malformed));
        }
        if (signature.failure)
            m_signatureFetch = signature;
        return Failure::of(FailureKind::SignatureMissing, fileNameFromUrl(url),
                           signature.failure ? describe(*signature.failure) : QString());
    }
    const SignedRole role = *m_request.signedAs;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Signature::Verdict verdict = Signature::check(body, *signature.body, m_setup.publicKeys,
                                                        role, now, m_setup.highestAccepted);
    if (!verdict.ok())
        return Failure::of(FailureKind::SignatureInvalid, {}, Signature::failureText(verdict));
    (role == SignedRole::Manifest ? m_manifestSignature : m_listSignature) = verdict.info;
    if (Signature::expiresSoon(verdict.info, now)) {
        // Publishers learn of an expiry from their users' logs before it stops the updates.
        m_host.noted(end(TransferEnd::Outcome::Remark, std::nullopt,
                         QStringLiteral("签名将于 %1 过期（还剩 %2 小时），发布者需要重新签名")
                             .arg(verdict.info.expires.toString(Qt::ISODate))
                             .arg(now.secsTo(verdict.info.expires) / 3600)));
    }
    return std::nullopt;
}

bool TransferJob::startOverWhole(const QString &reason)
{
    if (m_resumeFrom <= 0)
        return false;
    IncomingFile::removePart(m_destination);
    m_host.noted(end(TransferEnd::Outcome::StartedOver, std::nullopt,
                     reason.isEmpty() ? QStringLiteral("已下载的部分与服务器上的文件不符，从头下载")
                                      : reason));
    m_retrying = true;
    start(m_request);
    m_retrying = false;
    return true;
}

bool TransferJob::retryLater(const std::optional<Failure> &failure)
{
    if (!failure || !m_host.mayGoOn() || failure->kind == FailureKind::Offline)
        return false;
    // A signature that could not be had is asked for as its file is: the two again, after
    // the wait its own failure calls for.
    const bool bySignature = m_signatureFetch && m_signatureFetch->failure;
    const Failure &cause = bySignature ? *m_signatureFetch->failure : *failure;
    const std::optional<qint64> waitMs =
        bySignature
            ? m_attempts.waitAfter(cause, m_signatureFetch->networkError,
                                   m_signatureFetch->retryAfter)
            : m_attempts.waitAfter(cause, m_transfer.networkError(), m_transfer.retryAfter());
    if (!waitMs)
        return false;
    m_retryReason = shortReason(cause);
    m_host.noted(end(TransferEnd::Outcome::Retrying, failure,
                     QStringLiteral("%1 毫秒后重试（第 %2 次，共 %3 次）")
                         .arg(*waitMs)
                         .arg(m_attempts.retry())
                         .arg(m_attempts.maxRetries())));
    return true;
}

void TransferJob::retry()
{
    if (!m_host.mayGoOn())
        return;
    m_retrying = true;
    start(m_request);
    m_retrying = false;
}

void TransferJob::askAhead(const QStringList &urls)
{
    m_transfer.askAhead(urls);
}

std::optional<TransferEnd> TransferJob::interrupted() const
{
    if (!m_underWay)
        return std::nullopt;
    return end(TransferEnd::Outcome::Interrupted);
}

void TransferJob::stop()
{
    m_proxy.stopAsking();
    m_attempts.stop();
    m_transfer.Cancel();
    m_transfer.dropRequestsAhead();
}

TransferEnd TransferJob::end(TransferEnd::Outcome outcome, const std::optional<Failure> &failure,
                             const QString &remark) const
{
    TransferEnd end;
    end.outcome = outcome;
    end.role = m_request.role;
    end.url = m_request.url;
    end.name = m_request.name;
    end.failure = failure;
    end.remark = remark;
    end.httpStatus = m_transfer.status();
    end.bytes = m_bytes;
    end.durationMs = m_clock.isValid() ? m_clock.elapsed() : -1;
    return end;
}
