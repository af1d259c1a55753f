/*
 * Reads, writes and checks detached Ed25519 signature files through libsodium, whose trusted
 * comment gives a role, serial and expiry. parseFile() and parsePublicKeys() check only form.
 * check() then finds the key by id and verifies the body signature, over the body or its BLAKE2b
 * digest. It verifies the second signature, over signature and trusted comment, reads the comment,
 * and compares role, expiry and serial, stopping at the first failure. A Verdict carries that
 * failure and what the signature said so far, which failureText() and failureTextEnglish() turn
 * into a message.
 */
#include "platform/signature.h"

#include "platform/decimal.h"

#include <QByteArrayList>

#include <sodium.h>

#include <algorithm>

namespace Signature {

namespace {

// Kind tags at the start of a decoded signature line; a public key line starts with the kLegacy
// tag too.
const QByteArray kHashed = QByteArrayLiteral("ED");
const QByteArray kLegacy = QByteArrayLiteral("Ed");
const QByteArray kUntrustedPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray kTrustedPrefix = QByteArrayLiteral("trusted comment: ");
// With 8-byte ids a decoded signature line is 2 + 8 + 64 = 74 bytes and a public key 2 + 8 + 32 =
// 42.
constexpr qsizetype kKeyIdBytes = 8;
// 9999-12-31T23:59:59Z: any later expiry is no date.
constexpr qint64 kLatestExpiry = 253402300799;

// sodium_init() runs once, on the first call from any thread, as a function-local static; if it
// fails, every verify() returns false and check() refuses with KeyUnusable.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard padded base64 of exactly `size` bytes, nothing more: a signature or key that
// is cut, padded out or followed by text is refused rather than repaired.
std::optional<QByteArray> decodeExactly(const QByteArray &text, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    size_t decoded = 0;
    // With no end pointer libsodium fails unless all of the text decodes, and fails when the bytes
    // would not fit in size; the decoded count catches text that is too short.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), size_t(size),
                          text.constData(), size_t(text.size()), nullptr, &decoded, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decoded != size_t(size))
        return std::nullopt;
    return out;
}

// Qt's standard padded base64, the form decodeExactly() reads back.
QByteArray encode(const QByteArray &bytes)
{
    return bytes.toBase64();
}

// Callers pass keys and signatures already cut to the sizes libsodium reads: 32 bytes for the key,
// 64 for the signature.
bool verify(const QByteArray &signature, const QByteArray &message, const QByteArray &key)
{
    return sodiumReady() && crypto_sign_verify_detached(
                                reinterpret_cast<const unsigned char *>(signature.constData()),
                                reinterpret_cast<const unsigned char *>(message.constData()),
                                static_cast<unsigned long long>(message.size()),
                                reinterpret_cast<const unsigned char *>(key.constData())) == 0;
}

// Builds a failed Verdict; info carries whatever was learned before the failure.
Verdict refused(Failure failure, const SignatureInfo &info = {})
{
    Verdict verdict;
    verdict.failure = failure;
    verdict.info = info;
    return verdict;
}

QString issueText(CommentIssue issue)
{
    switch (issue) {
    case CommentIssue::Missing:
        return QStringLiteral(u"缺少");
    case CommentIssue::Repeated:
        return QStringLiteral(u"重复");
    case CommentIssue::Invalid:
        return QStringLiteral(u"无效");
    }
    return {};
}

QString issueTextEnglish(CommentIssue issue)
{
    switch (issue) {
    case CommentIssue::Missing:
        return QStringLiteral("has no");
    case CommentIssue::Repeated:
        return QStringLiteral("repeats its");
    case CommentIssue::Invalid:
        return QStringLiteral("has an invalid");
    }
    return {};
}

// UTC in ISO form, whole seconds, as the trusted comment holds it.
QString expiryText(const QDateTime &expires)
{
    return expires.toUTC().toString(Qt::ISODate);
}

} // namespace

std::optional<PublicKey> parsePublicKey(const QByteArray &base64)
{
    // Surrounding white space is trimmed; the 42 bytes must begin "Ed", and the rest splits into
    // the 8-byte id and the 32-byte key.
    const std::optional<QByteArray> bytes = decodeExactly(base64.trimmed(), 2 + kKeyIdBytes + 32);
    if (!bytes || !bytes->startsWith(kLegacy))
        return std::nullopt;
    return PublicKey{bytes->mid(2, kKeyIdBytes), bytes->mid(2 + kKeyIdBytes)};
}

std::optional<QList<PublicKey>> parsePublicKeys(const QByteArray &list)
{
    QList<PublicKey> keys;
    // An empty entry, as a trailing comma or an empty list leaves, fails to decode and refuses the
    // whole list.
    for (const QByteArray &entry : list.split(',')) {
        const std::optional<PublicKey> key = parsePublicKey(entry);
        if (!key)
            return std::nullopt;
        // Example: "A,A" keeps one key; "A,B" where A and B share an id but differ in key is
        // refused.
        const auto same = std::find_if(keys.cbegin(), keys.cend(),
                                       [&](const PublicKey &k) { return k.keyId == key->keyId; });
        // One key named twice is one key; two keys under one id could not be told apart.
        if (same == keys.cend())
            keys.append(*key);
        else if (same->key != key->key)
            return std::nullopt;
    }
    return keys;
}

QString keyIdText(const QByteArray &keyId)
{
    // Example: id bytes 01 02 03 04 05 06 07 08 are shown as "0807060504030201".
    QByteArray reversed(keyId.size(), Qt::Uninitialized);
    std::reverse_copy(keyId.cbegin(), keyId.cend(), reversed.begin());
    return QString::fromLatin1(reversed.toHex().toUpper());
}

std::optional<File> parseFile(const QByteArray &text)
{
    // The limit is checked on the raw text, before any splitting.
    if (text.size() > kFileLimit)
        return std::nullopt;
    QByteArray content = text;
    // One final newline is allowed; a blank line after it gives a fifth line and the file is
    // refused.
    if (content.endsWith('\n'))
        content.chop(1);
    QByteArrayList lines = content.split('\n');
    if (lines.size() != 4)
        return std::nullopt;
    // "\r\n" line ends are taken too: only the "\r" left by splitting on '\n' is dropped.
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Only the prefixes of the first and third lines are checked; the comments after them may be
    // any bytes.
    if (!lines.at(0).startsWith(kUntrustedPrefix) || !lines.at(2).startsWith(kTrustedPrefix))
        return std::nullopt;
    const std::optional<QByteArray> signature = decodeExactly(lines.at(1), 2 + kKeyIdBytes + 64);
    const std::optional<QByteArray> global = decodeExactly(lines.at(3), 64);
    if (!signature || !global)
        return std::nullopt;
    File file;
    // The two-byte tag picks the kind; any other tag is not a signature file here.
    if (signature->startsWith(kHashed))
        file.kind = Kind::Hashed;
    else if (signature->startsWith(kLegacy))
        file.kind = Kind::Legacy;
    else
        return std::nullopt;
    file.keyId = signature->mid(2, kKeyIdBytes);
    file.signature = signature->mid(2 + kKeyIdBytes);
    file.untrustedComment = lines.at(0).mid(kUntrustedPrefix.size());
    file.trustedComment = lines.at(2).mid(kTrustedPrefix.size());
    file.globalSignature = *global;
    return file;
}

// Writes the four lines in the layout parseFile() reads, each ending in a newline, with the kind
// tag put before key id and signature ahead of encoding.
QByteArray fileText(const File &file)
{
    const QByteArray kind = file.kind == Kind::Hashed ? kHashed : kLegacy;
    return kUntrustedPrefix + file.untrustedComment + '\n' +
           encode(kind + file.keyId + file.signature) + '\n' + kTrustedPrefix +
           file.trustedComment + '\n' + encode(file.globalSignature) + '\n';
}

CommentReading readTrustedComment(const QByteArray &comment)
{
    // Fields are separated by spaces (or tabs, as minisign's own comments are).
    QByteArray fields = comment;
    fields.replace('\t', ' ');
    std::optional<QByteArray> role, serial, expires;
    for (const QByteArray &field : fields.split(' ')) {
        // A field without '=' is skipped, as are the empty fields that two spaces in a row leave.
        const qsizetype equals = field.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray name = field.left(equals);
        // Only these three names are collected; any other name=value field is ignored.
        std::optional<QByteArray> *slot = name == "role"      ? &role
                                          : name == "serial"  ? &serial
                                          : name == "expires" ? &expires
                                                              : nullptr;
        if (!slot)
            continue;
        // A repeated name is refused even when both values agree, so one comment never carries two
        // readings of a field.
        if (slot->has_value())
            return {std::nullopt, {name, CommentIssue::Repeated}};
        *slot = field.mid(equals + 1);
    }
    // Missing fields are reported before invalid ones, each in the order role, serial, expires: a
    // comment with a bad role and no serial reports the missing serial.
    if (!role)
        return {std::nullopt, {"role", CommentIssue::Missing}};
    if (!serial)
        return {std::nullopt, {"serial", CommentIssue::Missing}};
    if (!expires)
        return {std::nullopt, {"expires", CommentIssue::Missing}};
    const std::optional<SignedRole> roleValue = roleFromName(*role);
    if (!roleValue)
        return {std::nullopt, {"role", CommentIssue::Invalid}};
    // Both numbers go through Decimal::parsePositive, a serial bounded by kLargestSerial, an
    // expiry by kLatestExpiry.
    const std::optional<quint64> serialValue = Decimal::parsePositive(*serial, kLargestSerial);
    if (!serialValue)
        return {std::nullopt, {"serial", CommentIssue::Invalid}};
    const std::optional<quint64> expiresValue = Decimal::parsePositive(*expires, kLatestExpiry);
    if (!expiresValue)
        return {std::nullopt, {"expires", CommentIssue::Invalid}};
    SignatureInfo info;
    info.role = *roleValue;
    info.serial = *serialValue;
    // Example: expires=1799999999 becomes that many seconds after the Unix epoch, in UTC.
    info.expires = QDateTime::fromSecsSinceEpoch(qint64(*expiresValue), Qt::UTC);
    return {info, {}};
}

QByteArray trustedComment(const SignatureInfo &info)
{
    // The three fields in the form readTrustedComment() accepts, the expiry as Unix seconds.
    return "role=" + roleName(info.role) + " serial=" + QByteArray::number(info.serial) +
           " expires=" + QByteArray::number(info.expires.toSecsSinceEpoch());
}

QByteArray signedBytes(Kind kind, const QByteArray &body)
{
    // "Ed" signs the body as it stands; "ED" signs an unkeyed BLAKE2b digest of
    // crypto_generichash_BYTES_MAX (64) bytes.
    if (kind == Kind::Legacy)
        return body;
    QByteArray digest(crypto_generichash_BYTES_MAX, Qt::Uninitialized);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, size_t(digest.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(body.constData()),
                              static_cast<unsigned long long>(body.size()));
    crypto_generichash_final(&state, reinterpret_cast<unsigned char *>(digest.data()),
                             size_t(digest.size()));
    return digest;
}

QByteArray globalSignedBytes(const File &file)
{
    // The 64-byte signature without its tag and key id, then the comment bytes after their prefix,
    // with nothing between.
    return file.signature + file.trustedComment;
}

Verdict check(const QByteArray &body, const QByteArray &signatureFile,
              const QByteArray &trustedKeys, SignedRole expectedRole, const QDateTime &now,
              const SerialFloor &highestAccepted)
{
    // White space alone counts as no signature file, set apart from a malformed one.
    if (signatureFile.trimmed().isEmpty())
        return refused(Failure::Missing);
    const std::optional<File> file = parseFile(signatureFile);
    if (!file)
        return refused(Failure::Malformed);
    SignatureInfo info;
    info.keyId = file->keyId;
    const std::optional<QList<PublicKey>> keys = parsePublicKeys(trustedKeys);
    // The trusted keys are parsed on every call; a bad key list and a failed libsodium start both
    // give KeyUnusable, with the key id already in info.
    if (!keys || !sodiumReady())
        return refused(Failure::KeyUnusable, info);
    const auto key = std::find_if(keys->cbegin(), keys->cend(),
                                  [&](const PublicKey &k) { return k.keyId == file->keyId; });
    if (key == keys->cend())
        return refused(Failure::UnknownKey, info);
    // The body signature is checked first, so a changed body reports Invalid even when its comment
    // was changed as well.
    if (!verify(file->signature, signedBytes(file->kind, body), key->key))
        return refused(Failure::Invalid, info);
    if (!verify(file->globalSignature, globalSignedBytes(*file), key->key))
        return refused(Failure::CommentChanged, info);

    const CommentReading comment = readTrustedComment(file->trustedComment);
    if (!comment.info) {
        Verdict verdict = refused(Failure::BadComment, info);
        verdict.commentProblem = comment.problem;
        return verdict;
    }
    info.role = comment.info->role;
    info.serial = comment.info->serial;
    info.expires = comment.info->expires;
    if (info.role != expectedRole)
        return refused(Failure::WrongRole, info);
    if (now >= info.expires)
        return refused(Failure::Expired, info);
    // With no SerialFloor the floor is 0, and no serial is refused as replayed.
    const quint64 highest = highestAccepted ? highestAccepted(info.keyId, info.role) : 0;
    // Strictly lower only: with 42 accepted, serial 42 passes and 41 is Replayed.
    if (info.serial < highest) {
        Verdict verdict = refused(Failure::Replayed, info);
        verdict.highestAccepted = highest;
        return verdict;
    }
    // Success still carries the floor in highestAccepted.
    return {std::nullopt, info, {}, highest};
}

bool expiresSoon(const SignatureInfo &info, const QDateTime &now)
{
    // Example: an expiry three days ahead is 259200 seconds, below 604800, so it warns; a past
    // expiry gives a negative count and warns too.
    return now.secsTo(info.expires) < kWarnBeforeExpirySecs;
}

QByteArray roleName(SignedRole role)
{
    return role == SignedRole::Manifest ? QByteArrayLiteral("manifest") : QByteArrayLiteral("list");
}

std::optional<SignedRole> roleFromName(const QByteArray &name)
{
    if (name == "manifest")
        return SignedRole::Manifest;
    if (name == "list")
        return SignedRole::List;
    return std::nullopt;
}

QString failureText(const Verdict &verdict)
{
    if (!verdict.failure)
        return {};
    // The role picks the noun of the Replayed message, the only case that reads it, by which point
    // the comment has set it.
    const bool manifest = verdict.info.role == SignedRole::Manifest;
    switch (*verdict.failure) {
    case Failure::Missing:
        return QStringLiteral(u"缺少签名文件");
    case Failure::Malformed:
        return QStringLiteral(u"签名文件不是 minisign 格式");
    case Failure::KeyUnusable:
        return QStringLiteral(u"程序内置的公钥无效");
    case Failure::UnknownKey:
        return QStringLiteral(u"签名所用的密钥 %1 不受本程序信任")
            .arg(keyIdText(verdict.info.keyId));
    case Failure::Invalid:
        return QStringLiteral(u"文件已被改动，或不是用这个密钥签名的");
    case Failure::CommentChanged:
        return QStringLiteral(u"签名的可信注释已被改动");
    case Failure::BadComment:
        return QStringLiteral(u"签名的可信注释中%1 %2 字段")
            .arg(issueText(verdict.commentProblem.issue),
                 QString::fromLatin1(verdict.commentProblem.field));
    case Failure::WrongRole:
        return QStringLiteral(u"签名属于另一种文件");
    case Failure::Expired:
        return QStringLiteral(u"签名已于 %1 过期").arg(expiryText(verdict.info.expires));
    case Failure::Replayed:
        return QStringLiteral(u"%1的序号 %2 低于本机已接受过的 %3（密钥 %4），是旧的%1")
            .arg(manifest ? QStringLiteral(u"版本清单") : QStringLiteral(u"插件列表"))
            .arg(verdict.info.serial)
            .arg(verdict.highestAccepted)
            .arg(keyIdText(verdict.info.keyId));
    }
    return {};
}

QString failureTextEnglish(const Verdict &verdict)
{
    if (!verdict.failure)
        return {};
    switch (*verdict.failure) {
    case Failure::Missing:
        return QStringLiteral("the signature file is missing or empty");
    case Failure::Malformed:
        return QStringLiteral("not a signature file in minisign's format");
    case Failure::KeyUnusable:
        return QStringLiteral("the public key is not a minisign public key");
    case Failure::UnknownKey:
        return QStringLiteral("signed with key %1, which is not a trusted key")
            .arg(keyIdText(verdict.info.keyId));
    case Failure::Invalid:
        return QStringLiteral("not a valid signature of this file for this key");
    case Failure::CommentChanged:
        return QStringLiteral("the trusted comment was changed after signing");
    case Failure::BadComment:
        return QStringLiteral("the trusted comment %1 %2 field (role=, serial=, expires=)")
            .arg(issueTextEnglish(verdict.commentProblem.issue),
                 QString::fromLatin1(verdict.commentProblem.field));
    case Failure::WrongRole:
        // The role shown is the signature's own, taken from its comment, not the one expected.
        return QStringLiteral("signed for another kind of file (role=%1)")
            .arg(QString::fromLatin1(roleName(verdict.info.role)));
    case Failure::Expired:
        return QStringLiteral("the signature expired at %1").arg(expiryText(verdict.info.expires));
    case Failure::Replayed:
        return QStringLiteral("serial %1 is lower than %2, already accepted for key %3")
            .arg(verdict.info.serial)
            .arg(verdict.highestAccepted)
            .arg(keyIdText(verdict.info.keyId));
    }
    return {};
}

} // namespace Signature
