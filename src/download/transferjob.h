#pragma once

#include "download/httptransfer.h"
#include "download/proxyaccess.h"
#include "download/proxysetting.h"
#include "download/resumerules.h"
#include "download/transferattempts.h"
#include "download/transferhost.h"
#include "download/transferlimits.h"
#include "platform/signature.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class IncomingFile;

// A transfer from request to committed file: the request (asking for the rest of a kept
// part), the decision on the answer's headers, the body written as it arrives, the checks
// (pin, length, what the caller asks of the body, the signature), the commit, and the
// retries of a transfer that failed for the moment. It owns the network manager, the proxy
// access and the transfer component, which outlive everything that uses them. What only a
// window can do it asks of its Host.
class TransferJob final : public QObject
{
    Q_OBJECT

public:
    using Host = TransferHost;

    struct Setup
    {
        QString programFolder;
        TransferLimits limits;
        // Trusted minisign public keys, "<base64>[,<base64>...]"; when set, the bodies
        // requested with `signedAs` must come with a valid signature by one of them
        // (".minisig" beside them).
        QByteArray publicKeys;
        ProxySetting::Choice proxy;
        // The highest serial accepted on this machine for a key and role.
        Signature::SerialFloor highestAccepted;
        QByteArray userAgent;      // sent with every request; empty: the network layer's own
        HttpTransfer::Trace trace; // told about every request, when set
    };

    struct Request
    {
        QString url;
        TransferRole role = TransferRole::Plugin;
        std::optional<QByteArray> pin; // SHA-256 the file must have
        QString name;                  // a plugin's display name
        std::optional<qint64> sizeLimit;
        // The body is kept in memory and checked by `checkBody` before it is committed.
        std::function<std::optional<Failure>(const QByteArray &)> checkBody;
        std::optional<SignedRole> signedAs;
    };

    TransferJob(const Setup &setup, Host &host, QObject *parent = nullptr);
    ~TransferJob() override;

    HttpTransfer *transfer() { return &m_transfer; }
    ProxyAccess &proxy() { return m_proxy; }

    // Asks for `request`; the transfer component reports its state later.
    void start(const Request &request);
    // Carries the transfer to its end after its component reported `state`. Nothing while
    // it goes on (a retry is waited for, the whole file is asked for again) or when it was
    // given up (the window closed, the run ended, a nested step replaced it).
    std::optional<TransferEnd> carry(qint16 state);
    // Asks for these URLs while the current transfer runs (see HttpTransfer::askAhead).
    void askAhead(const QStringList &urls);
    QStringList askedAhead() const { return m_transfer.askedAhead(); }
    // Drops the transfer, what was asked ahead and any retry waited for; nobody is asked
    // for a proxy's password any more.
    void stop();
    // The transfer under way (also one waiting for its retry) as it stands, cut off;
    // nothing when none is.
    std::optional<TransferEnd> interrupted() const;

    const Request &current() const { return m_request; }
    // What the last signature accepted for `role` says, to be recorded once the file is used.
    std::optional<SignatureInfo> acceptedSignature(SignedRole role) const
    {
        return role == SignedRole::Manifest ? m_manifestSignature : m_listSignature;
    }
    // The machine was found offline at start: a failed connection is told as that and
    // not tried again.
    void setOffline(bool offline) { m_offline = offline; }

private:
    enum class Received
    {
        Complete,
        Failed,
        PassedOver,
        KeptPresent,
        Abandoned
    };
    struct PartPlan;

    void request();
    std::optional<TransferEnd> carryOn(qint16 state);
    HttpTransfer::Options resumeOptions();
    PartPlan planPart() const;
    Received receiveBody(std::optional<Failure> &failure);
    // What of a body that ended short stays for a later attempt, and a log line saying so.
    void boundPartLeft(IncomingFile &incoming, const PartPlan &plan, std::optional<qint64> total);
    std::optional<Failure> signatureFailure(const QByteArray &body, quint64 serial);
    bool startOverWhole(const QString &reason = {});
    bool retryLater(const std::optional<Failure> &failure);
    // A failure as its cause is known here: a cancelled proxy dialog, a machine offline.
    std::optional<Failure> asCaused(const std::optional<Failure> &failure) const;
    void retry();
    TransferEnd end(TransferEnd::Outcome outcome, const std::optional<Failure> &failure = {},
                    const QString &remark = {}) const;

    Setup m_setup;
    Host &m_host;
    // Declared first: destroyed after everything that uses it. The others are children, so
    // that blocking the owner's children's signals silences them too.
    QNetworkAccessManager m_network;
    ProxyAccess m_proxy;
    HttpTransfer m_transfer;
    TransferAttempts m_attempts;

    Request m_request;
    QString m_fileName;
    QString m_destination;
    std::optional<qint64> m_present; // length of the copy at the destination when asked
    qint64 m_bytes = -1;
    QByteArray m_readBuffer; // kept between bodies; see receiveBody()
    QElapsedTimer m_clock;
    // A request for the rest of a kept part: its length and what it is a part of.
    qint64 m_resumeFrom = 0;
    ResumeRules::RemoteIdentity m_known;
    QDateTime m_partSaved;
    bool m_retrying = false;
    bool m_offline = false;
    bool m_underWay = false; // from the request until carry() returns its end
    QString m_retryReason;
    // The signature's own fetch, when it failed: a retry is decided by its failure.
    std::optional<HttpTransfer::Whole> m_signatureFetch;
    std::optional<SignatureInfo> m_manifestSignature;
    std::optional<SignatureInfo> m_listSignature;
};
