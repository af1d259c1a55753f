#include "platform/signature.h"

#include "platform/decimal.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QtEndian>

#include <sodium.h>

#include <limits>

namespace Signature {

namespace {

const QByteArray kHeader = QByteArrayLiteral("orvelle-signature 2");
// Sets this format's messages apart from any other use of the same key.
const QByteArray kDomain = QByteArrayLiteral("orvelle-signature 2\n");

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard padded base64 of exactly `size` bytes, nothing more: a signature or key that
// is cut, padded out or followed by text is refused rather than repaired.
bool decodeExactly(const QByteArray &text, unsigned char *out, size_t size)
{
    const QByteArray trimmed = text.trimmed();
    size_t decoded = 0;
    if (sodium_base642bin(out, size, trimmed.constData(), size_t(trimmed.size()), nullptr, &decoded,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return decoded == size;
}

template <typename T> void appendBigEndian(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

// Digits only, no leading zero, within 64 bits.
std::optional<quint64> parseSerial(const QByteArray &text)
{
    return Decimal::parse(text, std::numeric_limits<quint64>::max(), Decimal::Leading::NoZero);
}

QString expiresText(const QDateTime &expires)
{
    return expires.toUTC().toString(Qt::ISODate);
}

// Exactly yyyy-MM-ddTHH:mm:ssZ: the text must be the one the value prints as.
std::optional<QDateTime> parseExpires(const QByteArray &text)
{
    if (text.size() != 20)
        return std::nullopt;
    const QDateTime value = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    if (!value.isValid() || expiresText(value).toLatin1() != text)
        return std::nullopt;
    return value.toUTC();
}

struct Parsed
{
    SignatureInfo info;
    QByteArray signatureBase64;
};

std::optional<QByteArray> valueOf(const QByteArray &line, const QByteArray &key)
{
    const QByteArray prefix = key + ' ';
    if (!line.startsWith(prefix))
        return std::nullopt;
    return line.mid(prefix.size());
}

std::optional<Parsed> parseFile(const QByteArray &file)
{
    if (file.size() > kFileLimit)
        return std::nullopt;
    QByteArray text = file;
    if (text.endsWith('\n'))
        text.chop(1);
    QByteArrayList lines = text.split('\n');
    if (lines.size() != 5)
        return std::nullopt;
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (lines.at(0) != kHeader)
        return std::nullopt;
    const std::optional<QByteArray> role = valueOf(lines.at(1), "role");
    const std::optional<QByteArray> serial = valueOf(lines.at(2), "serial");
    const std::optional<QByteArray> expires = valueOf(lines.at(3), "expires");
    const std::optional<QByteArray> signature = valueOf(lines.at(4), "signature");
    if (!role || !serial || !expires || !signature)
        return std::nullopt;
    Parsed parsed;
    const std::optional<SignedRole> signedRole = roleFromName(*role);
    const std::optional<quint64> serialValue = parseSerial(*serial);
    const std::optional<QDateTime> expiresValue = parseExpires(*expires);
    if (!signedRole || !serialValue || !expiresValue || signature->trimmed() != *signature)
        return std::nullopt;
    parsed.info = {*signedRole, *serialValue, *expiresValue};
    parsed.signatureBase64 = *signature;
    return parsed;
}

Verdict refused(Failure failure, const SignatureInfo &info = {})
{
    return {failure, info};
}

} // namespace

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

std::optional<SignatureInfo> parse(const QByteArray &signatureFile)
{
    const std::optional<Parsed> parsed = parseFile(signatureFile);
    return parsed ? std::optional<SignatureInfo>(parsed->info) : std::nullopt;
}

QByteArray signedMessage(const QByteArray &body, const SignatureInfo &info)
{
    QByteArray message = kDomain;
    const QByteArray role = roleName(info.role);
    message.append(char(role.size()));
    message.append(role);
    appendBigEndian<quint64>(message, info.serial);
    appendBigEndian<qint64>(message, info.expires.toSecsSinceEpoch());
    message.append(QCryptographicHash::hash(body, QCryptographicHash::Sha512));
    return message;
}

QByteArray signatureFile(const SignatureInfo &info, const QByteArray &signature)
{
    return kHeader + "\nrole " + roleName(info.role) + "\nserial " +
           QByteArray::number(info.serial) + "\nexpires " + expiresText(info.expires).toLatin1() +
           "\nsignature " + signature.toBase64() + '\n';
}

Verdict check(const QByteArray &body, const QByteArray &signatureFile,
              const QByteArray &publicKeyBase64, SignedRole expectedRole, const QDateTime &now,
              quint64 lowestSerial)
{
    if (signatureFile.trimmed().isEmpty())
        return refused(Failure::Missing);
    const std::optional<Parsed> parsed = parseFile(signatureFile);
    if (!parsed)
        return refused(Failure::Malformed);
    const SignatureInfo &info = parsed->info;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    if (!sodiumReady() || !decodeExactly(publicKeyBase64, publicKey, sizeof publicKey))
        return refused(Failure::KeyUnusable, info);
    if (!verifyDetached(signedMessage(body, info), parsed->signatureBase64, publicKeyBase64))
        return refused(Failure::Invalid, info);
    if (info.role != expectedRole)
        return refused(Failure::WrongRole, info);
    if (now >= info.expires)
        return refused(Failure::Expired, info);
    if (info.serial < lowestSerial)
        return refused(Failure::Replayed, info);
    return {std::nullopt, info};
}

QString failureText(Failure failure)
{
    switch (failure) {
    case Failure::Missing:
        return QStringLiteral(u"缺少签名文件");
    case Failure::Malformed:
        return QStringLiteral(u"签名文件格式无效");
    case Failure::KeyUnusable:
        return QStringLiteral(u"程序内置的公钥无效");
    case Failure::Invalid:
        return QStringLiteral(u"签名无效：文件已被改动，或不是发布者签名的");
    case Failure::WrongRole:
        return QStringLiteral(u"签名属于另一种文件");
    case Failure::Expired:
        return QStringLiteral(u"签名已过期");
    case Failure::Replayed:
        return QStringLiteral(u"版本清单比本机已接受过的更旧");
    }
    return QString();
}

QString failureTextEnglish(Failure failure)
{
    switch (failure) {
    case Failure::Missing:
        return QStringLiteral("the signature file is missing");
    case Failure::Malformed:
        return QStringLiteral("not a signature file of this format");
    case Failure::KeyUnusable:
        return QStringLiteral("the public key is not an Ed25519 key in base64");
    case Failure::Invalid:
        return QStringLiteral("not a valid signature of this file for this key");
    case Failure::WrongRole:
        return QStringLiteral("signed for another kind of file");
    case Failure::Expired:
        return QStringLiteral("the signature has expired");
    case Failure::Replayed:
        return QStringLiteral("older than a manifest already accepted");
    }
    return QString();
}

bool verifyDetached(const QByteArray &message, const QByteArray &signatureBase64,
                    const QByteArray &publicKeyBase64)
{
    if (!sodiumReady())
        return false;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];
    if (!decodeExactly(publicKeyBase64, publicKey, sizeof publicKey) ||
        !decodeExactly(signatureBase64, signature, sizeof signature))
        return false;
    return crypto_sign_verify_detached(
               signature, reinterpret_cast<const unsigned char *>(message.constData()),
               static_cast<unsigned long long>(message.size()), publicKey) == 0;
}

} // namespace Signature
