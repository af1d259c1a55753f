#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Which file a signature is for: a manifest's signature never stands in for a list's.
enum class SignedRole
{
    Manifest,
    List
};

// What a signature says besides the signature itself; all of it is signed.
struct SignatureInfo
{
    // The signing key's id, 8 bytes as they stand in the files.
    QByteArray keyId;
    SignedRole role = SignedRole::Manifest;
    // Grows with every publication of a role under one key; 1 to 2^63-1.
    quint64 serial = 0;
    // UTC, whole seconds.
    QDateTime expires;
};

// Detached Ed25519 signatures in minisign's format, so that a publisher may sign with
// minisign itself or with orvelle-sign. A signature file has four lines:
//
//     untrusted comment: <anything>
//     <base64: "ED" or "Ed", the 8-byte key id, the 64-byte signature>
//     trusted comment: role=manifest serial=42 expires=1799999999
//     <base64: the 64-byte signature of the signature and the trusted comment>
//
// "ED" signs the file's BLAKE2b-512 digest, "Ed" (the older kind) the file itself. The
// second signature binds the trusted comment to the first, so its role, serial and expiry
// (Unix time) cannot be changed. Other space-separated fields of the trusted comment are
// ignored. A public key is the base64 line of a minisign public key file: "Ed", the key
// id, the 32-byte key.
namespace Signature {

// Four short lines; anything longer is not a signature file.
constexpr qsizetype kFileLimit = 4096;
// A signature that expires within this many seconds is accepted with a warning.
constexpr qint64 kWarnBeforeExpirySecs = 7 * 86400;
constexpr quint64 kLargestSerial = 0x7fffffffffffffffULL;

enum class Kind
{
    Hashed, // "ED": the file's BLAKE2b-512 digest is signed
    Legacy  // "Ed": the file itself is signed
};

struct PublicKey
{
    QByteArray keyId; // 8 bytes
    QByteArray key;   // 32 bytes
};

// One base64 line of a public key file (surrounding white space allowed).
std::optional<PublicKey> parsePublicKey(const QByteArray &base64);
// "<key>[,<key>...]": nothing unless every entry is a key and no two keys share an id.
std::optional<QList<PublicKey>> parsePublicKeys(const QByteArray &list);
// A key id as minisign prints it: 16 upper-case hex digits, the bytes read little-endian.
QString keyIdText(const QByteArray &keyId);

// A signature file taken apart, nothing checked but its form.
struct File
{
    Kind kind = Kind::Hashed;
    QByteArray keyId;
    QByteArray signature;
    QByteArray untrustedComment;
    QByteArray trustedComment;
    QByteArray globalSignature;
};
std::optional<File> parseFile(const QByteArray &text);
QByteArray fileText(const File &file);

// What is wrong with a trusted comment's role, serial or expires field.
enum class CommentIssue
{
    Missing,
    Repeated,
    Invalid
};
struct CommentProblem
{
    QByteArray field; // "role", "serial" or "expires"
    CommentIssue issue = CommentIssue::Missing;
};
// The role, serial and expiry of a trusted comment (its key id is left empty), or the
// first of its fields that is missing, repeated or out of range.
struct CommentReading
{
    std::optional<SignatureInfo> info;
    CommentProblem problem;
};
CommentReading readTrustedComment(const QByteArray &comment);
QByteArray trustedComment(const SignatureInfo &info);

// The bytes the first signature is made over: the file's digest or the file.
QByteArray signedBytes(Kind kind, const QByteArray &body);
// The bytes the second signature is made over.
QByteArray globalSignedBytes(const File &file);

enum class Failure
{
    Missing,        // no signature file, or an empty one
    Malformed,      // not a signature file of minisign's format, or too long
    KeyUnusable,    // no usable public key is built in
    UnknownKey,     // made with a key this program does not trust
    Invalid,        // not signed with the key, or the file was changed
    CommentChanged, // the trusted comment was changed after signing
    BadComment,     // the trusted comment lacks a valid role, serial or expiry
    WrongRole,      // genuinely signed, but for the other kind of file
    Expired,        // genuinely signed, but its lifetime is over
    Replayed,       // genuinely signed, but older than one this machine already accepted
};

struct Verdict
{
    std::optional<Failure> failure;
    // What the signature says: the key id once the file parsed, the rest once the
    // trusted comment did.
    SignatureInfo info;
    CommentProblem commentProblem; // for BadComment
    quint64 highestAccepted = 0;   // for Replayed

    bool ok() const { return !failure; }
};

// The highest serial this machine accepted for a key and a role (0: none yet).
using SerialFloor = std::function<quint64(const QByteArray &keyId, SignedRole role)>;

// Checks in this order: present, well formed, a trusted key by its id, the signature over
// the body, the trusted comment's signature, its fields, the role, the expiry (expired
// from `expires` on) and the serial against the highest accepted for its key and role
// (equal is fine: the same file is fetched on every run).
Verdict check(const QByteArray &body, const QByteArray &signatureFile,
              const QByteArray &trustedKeys, SignedRole expectedRole, const QDateTime &now,
              const SerialFloor &highestAccepted = {});

// Whether an accepted signature expires within kWarnBeforeExpirySecs of `now`.
bool expiresSoon(const SignatureInfo &info, const QDateTime &now);

QByteArray roleName(SignedRole role);
std::optional<SignedRole> roleFromName(const QByteArray &name);

// The reason as the window shows it.
QString failureText(const Verdict &verdict);
// The reason for the signing tool's output.
QString failureTextEnglish(const Verdict &verdict);

} // namespace Signature
