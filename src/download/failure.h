#pragma once

#include <QString>

// Why a transfer, a step or an installer start did not succeed. A value, so it can be
// handed from the network layer to the window, the run's record and its log.
enum class FailureKind
{
    HostNotFound,
    ConnectionRefused,
    ConnectionClosed, // closed or reset by the other side
    TimedOut,         // the network layer gave up waiting for an answer
    Offline,          // the machine was found offline at start: nothing was tried again
    Tls,
    Proxy,
    Redirect,
    Network, // any other network error, with the system's text
    Stalled,
    HeaderUnfinished, // the answer's status line and header fields did not end in time
    TooSlow,
    HttpStatus,
    NoContentLength,
    BadContentLength,
    LengthChanged, // the body's length differs from the one announced for its headers
    BodyShort,
    BodyLong,
    TooLarge,
    BelowLengthRule,
    NameRefused,
    PinMismatch,
    SignatureMissing,
    SignatureInvalid,
    NotPinned,   // signed mode: the signed file gives no SHA-256 for it
    BadManifest, // what arrived as the manifest is none
    DiskFull,
    WriteRefused,
    NotRegularFile, // a file the program reads is a link, a pipe or a folder: subject, its path
    StartFailed,
    BadArguments,      // a list entry's args= field: subject says what is wrong with it
    InstallerFailed,   // number: the installer's exit code
    InstallerTimedOut, // number: the limit in seconds
    NotAwaited,        // started, but its end could not be waited for
    NoListAddress,
    Cancelled,
    ProxyCancelled, // the person cancelled the proxy's password dialog
};

struct Failure
{
    FailureKind kind = FailureKind::Network;
    // What the failure is about: a host, a file, a name; and the system's own words.
    QString subject;
    QString detail;
    // HTTP status; or, for lengths, what was received and what was announced.
    qint64 number = 0;
    qint64 expected = 0;

    static Failure of(FailureKind kind, const QString &subject = {}, const QString &detail = {});
    static Failure httpStatus(int status, const QString &reason);
    static Failure lengths(FailureKind kind, qint64 received, qint64 announced);
};

// The reason as the window and the log say it, in one sentence without a final stop.
QString describe(const Failure &failure);
// The same reason in a few words, for the countdown before a retry.
QString shortReason(const Failure &failure);
// What the person can do about it, one sentence with its final stop.
QString advice(const Failure &failure);
// The machine or the network between it and the server, rather than what was served.
bool isConnectionFailure(const Failure &failure);
// Writing in the program's folders: the disk or the folder.
bool isFolderFailure(const Failure &failure);
