#include "signature.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <sodium.h>

#include <cstdio>
#include <optional>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "Usage: orvelle-sign keygen SECRET_KEY_FILE\n"
    "       orvelle-sign sign SECRET_KEY_FILE FILE\n"
    "       orvelle-sign verify PUBLIC_KEY_BASE64 FILE\n"
    "\n"
    "keygen  writes a new secret key to SECRET_KEY_FILE (readable by its owner only,\n"
    "        never over an existing file) and prints the public key in base64.\n"
    "sign    writes the signature of FILE to FILE.sig.\n"
    "verify  exits 0 when FILE.sig is a valid signature of FILE for the public key,\n"
    "        1 otherwise.\n";

QByteArray shown(const QString &path)
{
    return QDir::toNativeSeparators(path).toLocal8Bit();
}

void fail(const QString &path, const QString &problem)
{
    std::fprintf(stderr, "orvelle-sign: %s: %s\n", shown(path).constData(),
                 problem.toLocal8Bit().constData());
}

QByteArray base64(const unsigned char *bytes, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(size))
        .toBase64();
}

std::optional<QByteArray> readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(path, file.errorString());
        return std::nullopt;
    }
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        fail(path, file.errorString());
        return std::nullopt;
    }
    return content;
}

int keygen(const QString &keyPath)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    QByteArray secretText = base64(secretKey, sizeof secretKey) + '\n';
    sodium_memzero(secretKey, sizeof secretKey);

    // Owner-only from the moment it exists, and an existing key is never overwritten.
    QFile file(keyPath);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         file.write(secretText) == secretText.size() && file.flush();
    sodium_memzero(secretText.data(), size_t(secretText.size()));
    if (!written) {
        fail(keyPath, file.errorString());
        if (file.isOpen())
            file.remove();
        return kFailed;
    }
    file.close();

    std::fputs((base64(publicKey, sizeof publicKey) + '\n').constData(), stdout);
    return kOk;
}

int sign(const QString &keyPath, const QString &path)
{
    const std::optional<QByteArray> keyText = readAll(keyPath);
    if (!keyText)
        return kFailed;
    const QByteArray trimmed = keyText->trimmed();
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    size_t keySize = 0;
    const bool decoded =
        sodium_base642bin(secretKey, sizeof secretKey, trimmed.constData(), size_t(trimmed.size()),
                          nullptr, &keySize, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
        keySize == sizeof secretKey;
    if (!decoded) {
        fail(keyPath, QStringLiteral("not a secret key written by orvelle-sign keygen"));
        return kFailed;
    }
    // The second half of the key is its public key; a damaged copy would sign files that
    // no one can verify.
    unsigned char derivedPublic[crypto_sign_PUBLICKEYBYTES];
    unsigned char derivedSecret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(derivedPublic, derivedSecret, secretKey);
    const bool consistent = sodium_memcmp(derivedSecret, secretKey, sizeof secretKey) == 0;
    sodium_memzero(derivedSecret, sizeof derivedSecret);
    if (!consistent) {
        sodium_memzero(secretKey, sizeof secretKey);
        fail(keyPath, QStringLiteral("the secret key is damaged"));
        return kFailed;
    }

    const std::optional<QByteArray> message = readAll(path);
    if (!message) {
        sodium_memzero(secretKey, sizeof secretKey);
        return kFailed;
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr,
                         reinterpret_cast<const unsigned char *>(message->constData()),
                         static_cast<unsigned long long>(message->size()), secretKey);
    sodium_memzero(secretKey, sizeof secretKey);

    const QString signaturePath = path + QStringLiteral(".sig");
    QSaveFile out(signaturePath);
    const QByteArray signatureText = base64(signature, sizeof signature) + '\n';
    if (!out.open(QIODevice::WriteOnly) || out.write(signatureText) != signatureText.size() ||
        !out.commit()) {
        fail(signaturePath, out.errorString());
        return kFailed;
    }
    return kOk;
}

int verify(const QString &publicKey, const QString &path)
{
    const std::optional<QByteArray> message = readAll(path);
    if (!message)
        return kFailed;
    const QString signaturePath = path + QStringLiteral(".sig");
    const std::optional<QByteArray> signature = readAll(signaturePath);
    if (!signature)
        return kFailed;
    if (!Signature::verify(*message, *signature, publicKey.toLatin1())) {
        fail(signaturePath, QStringLiteral("not a valid signature of this file for this key"));
        return kFailed;
    }
    return kOk;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);

    if (args.size() == 1 && (args.at(0) == u"--help" || args.at(0) == u"-h")) {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    if (sodium_init() < 0) {
        std::fputs("orvelle-sign: the cryptography library cannot start\n", stderr);
        return kFailed;
    }
    const QString command = args.value(0);
    if (command == u"keygen" && args.size() == 2)
        return keygen(args.at(1));
    if (command == u"sign" && args.size() == 3)
        return sign(args.at(1), args.at(2));
    if (command == u"verify" && args.size() == 3)
        return verify(args.at(1), args.at(2));
    std::fputs(kUsageText, stderr);
    return kUsage;
}
