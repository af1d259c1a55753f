#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// Which file a signature is for: a manifest's signature never stands in for a list's.
enum class SignedRole
{
    Manifest,
    List
};

// What a signature file says besides the signature itself; all of it is signed.
struct SignatureInfo
{
    SignedRole role = SignedRole::Manifest;
    // Grows with every publication; a manifest older than one already accepted is refused.
    quint64 serial = 0;
    // UTC, whole seconds.
    QDateTime expires;
};

// Detached Ed25519 signatures over downloaded files. A signature file is five lines of
// text (LF or CR LF):
//
//     orvelle-signature 2
//     role manifest
//     serial 1765000000
//     expires 2027-01-12T00:00:00Z
//     signature <64 bytes in padded base64>
//
// The signature covers signedMessage(): a fixed prefix, the role, the serial, the expiry
// and the SHA-512 digest of the file, each of fixed width or length-prefixed, so no two
// different sets of values give the same message.
namespace Signature {

// A signature file is a few lines; anything longer is not one.
constexpr qsizetype kFileLimit = 1024;

enum class Failure
{
    Missing,     // no signature file, or an empty one
    Malformed,   // not a signature file of this format, or too long
    KeyUnusable, // the built-in public key is not an Ed25519 key
    Invalid,     // not signed with the key, or the file or a signed line was changed
    WrongRole,   // genuinely signed, but for the other kind of file
    Expired,     // genuinely signed, but its lifetime is over
    Replayed,    // genuinely signed, but older than one this machine already accepted
};

struct Verdict
{
    std::optional<Failure> failure;
    // What the signature file says; meaningful once it parsed.
    SignatureInfo info;

    bool ok() const { return !failure; }
};

QByteArray roleName(SignedRole role);
std::optional<SignedRole> roleFromName(const QByteArray &name);

// What the signature file says, without checking the signature.
std::optional<SignatureInfo> parse(const QByteArray &signatureFile);

// Checks in this order: present, well formed, the key, the signature over the body and
// the signed lines, the role, the expiry (expired from `expires` on), and the serial
// against `lowestSerial` (equal is fine: the same manifest is fetched on every run).
Verdict check(const QByteArray &body, const QByteArray &signatureFile,
              const QByteArray &publicKeyBase64, SignedRole expectedRole, const QDateTime &now,
              quint64 lowestSerial = 0);

// The bytes the Ed25519 signature is made over.
QByteArray signedMessage(const QByteArray &body, const SignatureInfo &info);
// The signature file for `info` and the 64 signature bytes.
QByteArray signatureFile(const SignatureInfo &info, const QByteArray &signature);

// The reason as the window shows it.
QString failureText(Failure failure);
// The reason for the signing tool's output and logs.
QString failureTextEnglish(Failure failure);

// True only when `signatureBase64` holds one base64 Ed25519 signature of `message` made
// with the secret key belonging to `publicKeyBase64` (32 bytes in base64). Both may be
// surrounded by whitespace; anything else about them that is not exactly that makes the
// answer false.
bool verifyDetached(const QByteArray &message, const QByteArray &signatureBase64,
                    const QByteArray &publicKeyBase64);

} // namespace Signature
