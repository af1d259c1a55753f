#include "platform/signature.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    "       orvelle-sign sign [--role ROLE] [--serial N] [--days D] SECRET_KEY_FILE FILE\n"
    "       orvelle-sign verify [--role ROLE] PUBLIC_KEY_BASE64 FILE\n"
    "       orvelle-sign show SIGNATURE_FILE\n"
    "\n"
    "keygen  writes a new secret key to SECRET_KEY_FILE (readable by its owner only,\n"
    "        never over an existing file) and prints the public key in base64.\n"
    "sign    writes the signature of FILE to FILE.sig. ROLE is manifest or list; it\n"
    "        defaults to manifest for setup.ini and list for soft.ini and must be given\n"
    "        for any other name. The serial defaults to the current time in seconds and\n"
    "        must grow with every manifest published; the signature expires after D days\n"
    "        (default 30).\n"
    "verify  exits 0 when FILE.sig is a valid, unexpired signature of FILE for the\n"
    "        public key and the role, 1 otherwise, and says why.\n"
    "show    prints the role, serial and expiry a signature file holds.\n";

constexpr qint64 kDefaultDays = 30;
constexpr qint64 kMostDays = 100 * 366;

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

int sign(const QString &keyPath, const QString &path, const SignatureInfo &info)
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
    const QByteArray signedBytes = Signature::signedMessage(*message, info);
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(signedBytes.constData()),
                         static_cast<unsigned long long>(signedBytes.size()), secretKey);
    sodium_memzero(secretKey, sizeof secretKey);

    const QString signaturePath = path + QStringLiteral(".sig");
    QSaveFile out(signaturePath);
    const QByteArray signatureText = Signature::signatureFile(info, signature);
    if (!out.open(QIODevice::WriteOnly) || out.write(signatureText) != signatureText.size() ||
        !out.commit()) {
        fail(signaturePath, out.errorString());
        return kFailed;
    }
    return kOk;
}

int verify(const QString &publicKey, const QString &path, SignedRole role)
{
    const std::optional<QByteArray> message = readAll(path);
    if (!message)
        return kFailed;
    const QString signaturePath = path + QStringLiteral(".sig");
    const std::optional<QByteArray> signature = readAll(signaturePath);
    if (!signature)
        return kFailed;
    const Signature::Verdict verdict = Signature::check(*message, *signature, publicKey.toLatin1(),
                                                        role, QDateTime::currentDateTimeUtc());
    if (!verdict.ok()) {
        fail(signaturePath, Signature::failureTextEnglish(*verdict.failure));
        return kFailed;
    }
    return kOk;
}

int show(const QString &signaturePath)
{
    const std::optional<QByteArray> content = readAll(signaturePath);
    if (!content)
        return kFailed;
    const std::optional<SignatureInfo> info = Signature::parse(*content);
    if (!info) {
        fail(signaturePath, Signature::failureTextEnglish(Signature::Failure::Malformed));
        return kFailed;
    }
    const QByteArray shownInfo = "role " + Signature::roleName(info->role) + "\nserial " +
                                 QByteArray::number(info->serial) + "\nexpires " +
                                 info->expires.toString(Qt::ISODate).toLatin1() + '\n';
    std::fputs(shownInfo.constData(), stdout);
    return kOk;
}

// The options of sign and verify, then what is left: the positional arguments.
struct Options
{
    std::optional<SignedRole> role;
    std::optional<quint64> serial;
    qint64 days = kDefaultDays;
    QStringList positional;
};

std::optional<Options> parseOptions(const QStringList &args, bool signing)
{
    Options options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == u"--role" && hasValue) {
            options.role = Signature::roleFromName(args.at(++i).toLatin1());
            if (!options.role)
                return std::nullopt;
        } else if (signing && arg == u"--serial" && hasValue) {
            bool ok = false;
            options.serial = args.at(++i).toULongLong(&ok);
            if (!ok)
                return std::nullopt;
        } else if (signing && arg == u"--days" && hasValue) {
            bool ok = false;
            options.days = args.at(++i).toLongLong(&ok);
            if (!ok || options.days < 1 || options.days > kMostDays)
                return std::nullopt;
        } else if (arg.startsWith(u"--")) {
            return std::nullopt;
        } else {
            options.positional.append(arg);
        }
    }
    return options;
}

// The role a file's own name implies.
std::optional<SignedRole> roleFor(const QString &path, const std::optional<SignedRole> &given)
{
    if (given)
        return given;
    const QString name = QFileInfo(path).fileName();
    if (name == u"setup.ini")
        return SignedRole::Manifest;
    if (name == u"soft.ini")
        return SignedRole::List;
    fail(path, QStringLiteral("say which file this is with --role manifest or --role list"));
    return std::nullopt;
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
    if (command == u"show" && args.size() == 2)
        return show(args.at(1));
    if (command == u"sign" || command == u"verify") {
        const bool signing = command == u"sign";
        const std::optional<Options> options = parseOptions(args.mid(1), signing);
        if (options && options->positional.size() == 2) {
            const QString &path = options->positional.at(1);
            const std::optional<SignedRole> role = roleFor(path, options->role);
            if (!role)
                return kUsage;
            if (!signing)
                return verify(options->positional.at(0), path, *role);
            const QDateTime now = QDateTime::currentDateTimeUtc();
            const SignatureInfo info{*role,
                                     options->serial.value_or(quint64(now.toSecsSinceEpoch())),
                                     QDateTime::fromSecsSinceEpoch(
                                         now.toSecsSinceEpoch() + options->days * 86400, Qt::UTC)};
            return sign(options->positional.at(0), path, info);
        }
    }
    std::fputs(kUsageText, stderr);
    return kUsage;
}
