/*
 * A command-line tool with four commands: keygen makes a key pair, sign writes FILE.minisig,
 * verify checks one, and show prints what a signature holds without checking it. main starts
 * libsodium, parses the options the command allows, checks the number of positional arguments and
 * dispatches. Secret keys use the minisign layout, with their key id, secret key and checksum
 * optionally XORed with a scrypt stream derived from a password; readSecretKey undoes that, checks
 * the checksum and re-derives the key to detect damage before sign uses it. Parsing, checking and
 * formatting of signatures are left to the Signature functions, and secret material is held in
 * Secret objects that zero their bytes when destroyed.
 */
#include "platform/signature.h"
#include "secretio.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QtEndian>

#include <sodium.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Exit codes: 0 on success, 1 when a command fails, 2 for wrong usage, which includes a file whose
// role cannot be told.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Printed to stdout for --help or -h, otherwise to stderr by usage().
const char kUsageText[] =
    "Usage: orvelle-sign keygen [-W] [-p PUBLIC_KEY_FILE] SECRET_KEY_FILE\n"
    "       orvelle-sign sign [--role ROLE] [--serial N] [--days D] SECRET_KEY_FILE FILE\n"
    "       orvelle-sign verify [--role ROLE] PUBLIC_KEY FILE\n"
    "       orvelle-sign show SIGNATURE_FILE\n"
    "\n"
    "The files are minisign's: keys and signatures work with minisign as well.\n"
    "\n"
    "keygen  writes a new key pair: the secret key to SECRET_KEY_FILE, encrypted with a\n"
    "        password that is asked for twice (-W: not encrypted, for build machines that\n"
    "        keep it safe otherwise), readable by its owner only; the public key to\n"
    "        PUBLIC_KEY_FILE (default: SECRET_KEY_FILE with .pub for its ending). Never\n"
    "        over existing files. Prints the public key line to build the program with.\n"
    "sign    writes FILE.minisig. ROLE is manifest or list; it defaults to manifest for\n"
    "        setup.ini and list for soft.ini and must be given for any other name. The\n"
    "        serial (1 to 2^63-1) defaults to the current time in seconds and must grow\n"
    "        with every publication of a role under a key; the signature expires after D\n"
    "        days (default 30, at most 400). A password, when the key has one, is read\n"
    "        from the terminal, or as one line from standard input.\n"
    "verify  exits 0 when FILE.minisig is a valid, unexpired signature of FILE for the\n"
    "        role by PUBLIC_KEY (a public key file, or its base64 line; several lines\n"
    "        joined by commas), 1 otherwise, and says why.\n"
    "show    prints the key id, role, serial and expiry a signature holds and the time\n"
    "        left, without checking it.\n";

// The default and the cap that parseOptions applies to --days.
constexpr qint64 kDefaultDays = 30;
constexpr qint64 kMostDays = 400;

// minisign's secret key: algorithms, the password's salt and cost, then the key id, the
// secret key and a BLAKE2b-256 checksum of them, these three encrypted with the password.
constexpr qsizetype kSecretKeyBytes = 158;
// Byte offsets into the 158-byte key: two bytes each for the signature algorithm (0), the key
// derivation (2) and the checksum algorithm (4), then a 32-byte salt at 6, an 8-byte little-endian
// ops limit at 38, an 8-byte memory limit at 46 and the encrypted part at 54.
constexpr qsizetype kSaltAt = 6;
constexpr qsizetype kOpsAt = 38;
constexpr qsizetype kMemAt = 46;
constexpr qsizetype kEncryptedAt = 54;
// Key id, Ed25519 secret key and checksum: 8 + 64 + 32 = 104 bytes, and 54 + 104 = 158, the whole
// key.
constexpr qsizetype kEncryptedBytes = 8 + 64 + 32;
constexpr qsizetype kSaltBytes = 32;
// The salt read from and written to the key must be as long as libsodium's scrypt salt.
static_assert(kSaltBytes == crypto_pwhash_scryptsalsa208sha256_SALTBYTES);
// What minisign asks of a password: about a second and 1 GiB, so guessing is slow.
constexpr quint64 kOpsLimit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
constexpr quint64 kMemLimit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
// A key file that asks for more than this is no one's.
constexpr quint64 kMostMemory = quint64(4) << 30;
// Together with kMostMemory, checked in readSecretKey before scrypt runs, so a key file cannot
// demand more than 2^32 ops or 4 GiB.
constexpr quint64 kMostOps = quint64(1) << 32;

// Paths are shown with the platform's separators and in the local 8-bit encoding for terminal
// output.
QByteArray shown(const QString &path)
{
    return QDir::toNativeSeparators(path).toLocal8Bit();
}

// Every failure message has the form "orvelle-sign: PATH: PROBLEM" on stderr.
void fail(const QString &path, const QString &problem)
{
    std::fprintf(stderr, "orvelle-sign: %s: %s\n", shown(path).constData(),
                 problem.toLocal8Bit().constData());
}

// Progress and status text go to stderr, leaving stdout for the public key line and the results of
// verify and show.
void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Reads a whole regular file of at most limit bytes (1 MiB by default); on any failure it reports
// the path and returns nothing.
std::optional<QByteArray> readAll(const QString &path, qint64 limit = 1 << 20)
{
    QFile file(path);
    // isFile rejects directories and other non-files; the message says "no such file" only when
    // nothing exists at the path.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        fail(path, QFileInfo::exists(path) ? file.errorString() : QStringLiteral("no such file"));
        return std::nullopt;
    }
    // Reading one byte past the limit tells an over-long file apart from one of exactly limit
    // bytes without reading all of it.
    QByteArray content = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        fail(path, file.errorString());
        return std::nullopt;
    }
    if (content.size() > limit) {
        fail(path, QStringLiteral("too long for this kind of file"));
        return std::nullopt;
    }
    return content;
}

// Secret bytes that are wiped when they go.
class Secret final
{
public:
    // Starts as size zero bytes, so a fresh Secret can be filled in place through data().
    explicit Secret(qsizetype size = 0) : m_bytes(size, '\0') {}
    explicit Secret(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    // Zeroes the buffer through sodium_memzero so the wipe is not optimised away; copying is
    // disabled so a Secret is not duplicated by value.
    ~Secret() { sodium_memzero(m_bytes.data(), size_t(m_bytes.size())); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    unsigned char *data() { return reinterpret_cast<unsigned char *>(m_bytes.data()); }
    const unsigned char *data() const
    {
        return reinterpret_cast<const unsigned char *>(m_bytes.constData());
    }
    QByteArray &bytes() { return m_bytes; }
    const QByteArray &bytes() const { return m_bytes; }
    qsizetype size() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};

// A password from the terminal without echo, or one line of standard input (a build
// machine's pipe), as minisign reads it.
std::optional<QByteArray> readPassword(const char *prompt)
{
    // A terminal gets a hidden prompt from SecretIo; otherwise the password is the first line of
    // standard input, at most 1023 characters.
    if (SecretIo::inputIsTerminal())
        return SecretIo::readHiddenLine(prompt);
    char buffer[1024];
    // End of input or a read error gives no password, which callers report as not given.
    if (!std::fgets(buffer, sizeof buffer, stdin))
        return std::nullopt;
    QByteArray line(buffer);
    // The stack buffer is wiped once its text has been copied into the returned array.
    sodium_memzero(buffer, sizeof buffer);
    // Both \n and \r are stripped, so a line piped with CR LF gives the same password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The BLAKE2b checksum stored in the key's last 32 bytes: hashed over "Ed", the 8-byte key id and
// the 64-byte secret key, in that order.
QByteArray checksum(const QByteArray &keyId, const unsigned char *secretKey)
{
    QByteArray sum(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, size_t(sum.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>("Ed"), 2);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(keyId.constData()),
                              size_t(keyId.size()));
    crypto_generichash_update(&state, secretKey, crypto_sign_SECRETKEYBYTES);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char *>(sum.data()),
                             size_t(sum.size()));
    return sum;
}

// XORs the encrypted part of a secret key with the stream the password gives.
bool applyPassword(Secret &key, const QByteArray &password, quint64 ops, quint64 mem)
{
    // scrypt with the key's own salt gives exactly 104 bytes of stream, one per encrypted byte;
    // XOR is its own inverse, so the same call encrypts in keygen and decrypts in readSecretKey.
    Secret stream(kEncryptedBytes);
    // A non-zero result, such as when the memory cannot be had, leaves the key untouched and
    // returns false.
    if (crypto_pwhash_scryptsalsa208sha256(
            stream.data(), size_t(stream.size()), password.constData(),
            static_cast<unsigned long long>(password.size()), key.data() + kSaltAt,
            static_cast<unsigned long long>(ops), size_t(mem)) != 0)
        return false;
    for (qsizetype i = 0; i < kEncryptedBytes; ++i)
        key.data()[kEncryptedAt + i] ^= stream.data()[i];
    return true;
}

// "id.key" gives "id.pub", and any other name just gains ".pub": "id" gives "id.pub", "id.sec"
// gives "id.sec.pub".
QString publicKeyPathFor(const QString &secretPath)
{
    return secretPath.endsWith(u".key") ? secretPath.chopped(4) + QStringLiteral(".pub")
                                        : secretPath + QStringLiteral(".pub");
}

// Writes a new secret key file (encrypted unless -W) and its public key file, then prints the
// public key line to stdout.
int keygen(const QString &secretPath, const QString &publicPath, bool encrypt)
{
    // Neither file is written when either is there.
    for (const QString &path : {secretPath, publicPath}) {
        // exists() reports a dangling symlink as missing, so symlinks are checked for as well,
        // keeping a link from being written through.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            fail(path, QStringLiteral("already exists; a key is never written over"));
            return kFailed;
        }
    }
    std::optional<QByteArray> password;
    if (encrypt) {
        password = readPassword("Password: ");
        const std::optional<QByteArray> again = readPassword("Password (again): ");
        // The password must be read twice and both readings must match; a missing reading and a
        // mismatch get different messages.
        if (!password || !again || *password != *again) {
            fail(secretPath, password && again
                                 ? QStringLiteral("the passwords differ")
                                 : QStringLiteral("the password was not given twice"));
            return kFailed;
        }
        if (password->isEmpty()) {
            fail(secretPath, QStringLiteral("an empty password protects nothing; -W writes a key "
                                            "without one"));
            return kFailed;
        }
    }
    // The password moves into a Secret so it is wiped on return; it stays empty for a key without
    // one.
    const Secret passwordBytes(password.value_or(QByteArray()));

    // The key id is 8 random bytes; it names the key in both files and in every signature made
    // with it.
    QByteArray keyId(8, Qt::Uninitialized);
    randombytes_buf(keyId.data(), size_t(keyId.size()));
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    Secret secretKey(crypto_sign_SECRETKEYBYTES);
    // The 64-byte secret key holds its 32-byte seed followed by the public key, which
    // readSecretKey relies on later.
    crypto_sign_keypair(publicKey, secretKey.data());

    // The layout starts zero-filled, so an unencrypted key keeps a zero salt and zero limits.
    Secret key(kSecretKeyBytes);
    QByteArray &bytes = key.bytes();
    bytes.replace(0, 2, "Ed");
    // "Sc" marks scrypt encryption and two zero bytes mark none; readSecretKey accepts only these
    // two.
    bytes.replace(2, 2, encrypt ? QByteArrayLiteral("Sc") : QByteArray(2, '\0'));
    bytes.replace(4, 2, "B2");
    bytes.replace(kEncryptedAt, 8, keyId);
    bytes.replace(kEncryptedAt + 8, crypto_sign_SECRETKEYBYTES, secretKey.bytes());
    // The checksum is taken over the plain key before encryption, so after decryption a wrong
    // password shows up as a mismatch.
    bytes.replace(kEncryptedAt + 8 + crypto_sign_SECRETKEYBYTES, crypto_generichash_BYTES,
                  checksum(keyId, secretKey.data()));
    // Salt and limits are stored first, since applyPassword reads the salt from the key itself;
    // then the 104 bytes at kEncryptedAt are encrypted in place.
    if (encrypt) {
        randombytes_buf(key.data() + kSaltAt, kSaltBytes);
        qToLittleEndian<quint64>(kOpsLimit, key.data() + kOpsAt);
        qToLittleEndian<quint64>(kMemLimit, key.data() + kMemAt);
        say(QStringLiteral("Deriving a key from the password..."));
        if (!applyPassword(key, passwordBytes.bytes(), kOpsLimit, kMemLimit)) {
            fail(secretPath,
                 QStringLiteral("not enough memory to protect the key with the password"));
            return kFailed;
        }
    }
    // Two lines: a comment, then the base64 of the 158-byte key, the shape readSecretKey expects.
    const Secret secretText(QByteArray("untrusted comment: minisign ") +
                            (encrypt ? "encrypted secret key\n" : "secret key, not encrypted\n") +
                            bytes.toBase64() + '\n');

    // "Ed", the key id and the 32-byte public key: 42 bytes, which encode to a 56-character base64
    // line.
    const QByteArray publicLine =
        QByteArray("Ed" + keyId +
                   QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey))
            .toBase64();
    const QByteArray publicText = "untrusted comment: minisign public key " +
                                  Signature::keyIdText(keyId).toLatin1() + '\n' + publicLine + '\n';

    QString error;
    // The secret key is written first, readable by its owner only.
    if (!SecretIo::writeOwnerOnly(secretPath, QByteArray(secretText.bytes()), &error)) {
        fail(secretPath, error);
        return kFailed;
    }
    QSaveFile out(publicPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(publicText) != publicText.size() ||
        !out.commit()) {
        fail(publicPath, out.errorString());
        // When the public key cannot be written, the secret key is removed again, so the next run
        // is not refused by the existing-file check.
        QFile::remove(secretPath);
        return kFailed;
    }
    say(QStringLiteral("Key %1: the secret key is in %2 (keep it secret), the public key in %3.")
            .arg(Signature::keyIdText(keyId), QDir::toNativeSeparators(secretPath),
                 QDir::toNativeSeparators(publicPath)));
    std::fputs((publicLine + '\n').constData(), stdout);
    return kOk;
}

// The key is held through a pointer because Secret cannot be copied or moved, and the struct still
// has to be returned in an optional.
struct SecretKey
{
    QByteArray keyId;
    std::unique_ptr<Secret> key; // 64 bytes
};

// A minisign secret key file, decrypted with its password when it has one.
std::optional<SecretKey> readSecretKey(const QString &path)
{
    // A key file is two short lines, so anything over 4096 bytes is refused unread.
    const std::optional<QByteArray> text = readAll(path, 4096);
    if (!text)
        return std::nullopt;
    const Secret content(*text);
    const QByteArrayList lines = content.bytes().trimmed().split('\n');
    Secret key(kSecretKeyBytes);
    size_t decoded = 0;
    // Exactly two lines are accepted; any other count leaves the line empty, which then fails to
    // decode.
    const QByteArray line = lines.size() == 2 ? lines.at(1).trimmed() : QByteArray();
    // The file must start with the comment prefix, decode to exactly 158 bytes, and name "Ed"
    // signing and "B2" checksums; any miss gives the same message.
    if (!lines.value(0).startsWith("untrusted comment: ") ||
        sodium_base642bin(key.data(), size_t(key.size()), line.constData(), size_t(line.size()),
                          nullptr, &decoded, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decoded != size_t(kSecretKeyBytes) || !key.bytes().startsWith("Ed") ||
        key.bytes().mid(4, 2) != "B2") {
        fail(path, QStringLiteral("not a minisign secret key file"));
        return std::nullopt;
    }
    const QByteArray kdf = key.bytes().mid(2, 2);
    const bool encrypted = kdf == "Sc";
    if (!encrypted && kdf != QByteArray(2, '\0')) {
        fail(path, QStringLiteral("the key is protected in a way this tool does not know"));
        return std::nullopt;
    }
    if (encrypted) {
        const quint64 ops = qFromLittleEndian<quint64>(key.data() + kOpsAt);
        const quint64 mem = qFromLittleEndian<quint64>(key.data() + kMemAt);
        // The stored limits are checked before any work, so a file cannot make scrypt run with
        // more than the caps allow.
        if (ops > kMostOps || mem > kMostMemory) {
            fail(path, QStringLiteral("the key asks for more work to unlock than any key should"));
            return std::nullopt;
        }
        const std::optional<QByteArray> password = readPassword("Password: ");
        if (!password) {
            fail(path, QStringLiteral("the key is encrypted and no password was given"));
            return std::nullopt;
        }
        const Secret passwordBytes(*password);
        say(QStringLiteral("Deriving a key from the password and decrypting the secret key..."));
        // Decrypts the 104 bytes in place; a wrong password is not noticed here but by the
        // checksum below.
        if (!applyPassword(key, passwordBytes.bytes(), ops, mem)) {
            fail(path, QStringLiteral("not enough memory to decrypt the key"));
            return std::nullopt;
        }
    }
    SecretKey secret;
    secret.keyId = key.bytes().mid(kEncryptedAt, 8);
    secret.key =
        std::make_unique<Secret>(key.bytes().mid(kEncryptedAt + 8, crypto_sign_SECRETKEYBYTES));
    // minisign leaves the checksum of a key without password empty.
    const QByteArray sum = key.bytes().mid(kEncryptedAt + 8 + crypto_sign_SECRETKEYBYTES);
    // A matching checksum always fits; an all-zero one fits only for an unencrypted key, since
    // decrypting with a wrong password yields garbage, not zeros.
    const bool sumFits = sum == checksum(secret.keyId, secret.key->data()) ||
                         (!encrypted && sum == QByteArray(sum.size(), '\0'));
    if (!sumFits) {
        fail(path, encrypted ? QStringLiteral("wrong password (or a damaged key)")
                             : QStringLiteral("the secret key is damaged"));
        return std::nullopt;
    }
    // The second half of the key is its public key; a damaged copy would sign files that
    // no one can verify.
    unsigned char derivedPublic[crypto_sign_PUBLICKEYBYTES];
    Secret derived(crypto_sign_SECRETKEYBYTES);
    // crypto_sign_seed_keypair rebuilds the 64-byte key from its first 32 bytes (the seed);
    // sodium_memcmp compares in constant time.
    crypto_sign_seed_keypair(derivedPublic, derived.data(), secret.key->data());
    if (sodium_memcmp(derived.data(), secret.key->data(), crypto_sign_SECRETKEYBYTES) != 0) {
        fail(path, QStringLiteral("the secret key is damaged"));
        return std::nullopt;
    }
    return secret;
}

// Signs a file of up to 1 GiB; the file is read before the key, so a missing file fails before any
// password is asked for.
int sign(const QString &keyPath, const QString &path, SignatureInfo info)
{
    const std::optional<QByteArray> body = readAll(path, qint64(1) << 30);
    if (!body)
        return kFailed;
    const std::optional<SecretKey> secret = readSecretKey(keyPath);
    if (!secret)
        return kFailed;
    // The key id goes into the signature info so the trusted comment names the signing key.
    info.keyId = secret->keyId;

    // Each call returns a 64-byte Ed25519 detached signature of the given bytes.
    const auto signDetached = [&](const QByteArray &message) {
        QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(message.constData()),
                             static_cast<unsigned long long>(message.size()), secret->key->data());
        return signature;
    };
    Signature::File file;
    file.kind = Signature::Kind::Hashed;
    file.keyId = secret->keyId;
    file.untrustedComment = "signature from orvelle-sign secret key";
    file.trustedComment = Signature::trustedComment(info);
    // The main signature covers what signedBytes gives for the hashed kind; show describes this
    // kind as a BLAKE2b-512 of the file.
    file.signature = signDetached(Signature::signedBytes(file.kind, *body));
    // The global signature is made last, since its bytes come from the file record after the
    // trusted comment and the main signature have been set.
    file.globalSignature = signDetached(Signature::globalSignedBytes(file));

    // Written through QSaveFile, so an existing FILE.minisig is replaced only once the whole new
    // one has been committed.
    const QString signaturePath = path + QStringLiteral(".minisig");
    QSaveFile out(signaturePath);
    const QByteArray text = Signature::fileText(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        fail(signaturePath, out.errorString());
        return kFailed;
    }
    say(QStringLiteral("Signed %1 with key %2: %3")
            .arg(QDir::toNativeSeparators(path), Signature::keyIdText(info.keyId),
                 QString::fromLatin1(file.trustedComment)));
    return kOk;
}

// Turns the time to expiry into whole days and hours, e.g. 90000 seconds gives 25 hours, "1 days 1
// hours left"; zero or less reads as expired, using the absolute span.
QString timeLeft(const QDateTime &expires, const QDateTime &now)
{
    const qint64 secs = now.secsTo(expires);
    const qint64 hours = (secs < 0 ? -secs : secs) / 3600;
    const QString span = QStringLiteral("%1 days %2 hours").arg(hours / 24).arg(hours % 24);
    if (secs <= 0)
        return QStringLiteral("expired %1 ago").arg(span);
    if (secs < Signature::kWarnBeforeExpirySecs)
        return QStringLiteral("%1 left: sign again soon").arg(span);
    return QStringLiteral("%1 left").arg(span);
}

// A public key file, or base64 lines joined by commas.
QByteArray trustedKeysFrom(const QString &given)
{
    // An argument that is not a regular file is taken as the key text itself, one base64 line or
    // several joined by commas.
    if (!QFileInfo(given).isFile())
        return given.toLatin1();
    const std::optional<QByteArray> text = readAll(given, 4096);
    const QByteArrayList lines = text ? text->trimmed().split('\n') : QByteArrayList();
    // A key file must be exactly a comment line and a key line; an unreadable or other-shaped file
    // yields empty key text.
    return lines.size() == 2 ? lines.at(1).trimmed() : QByteArray();
}

// Checks FILE.minisig against FILE for the role at the current UTC time; only a passing check
// prints to stdout and returns 0.
int verify(const QString &publicKey, const QString &path, SignedRole role)
{
    const std::optional<QByteArray> body = readAll(path, qint64(1) << 30);
    if (!body)
        return kFailed;
    const QString signaturePath = path + QStringLiteral(".minisig");
    const std::optional<QByteArray> signature = readAll(signaturePath, Signature::kFileLimit);
    if (!signature)
        return kFailed;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Signature::Verdict verdict =
        Signature::check(*body, *signature, trustedKeysFrom(publicKey), role, now);
    if (!verdict.ok()) {
        fail(signaturePath, Signature::failureTextEnglish(verdict));
        return kFailed;
    }
    // One line with the key id, role, serial, ISO expiry and the time left.
    std::printf("Signature and trusted comment verified: key %s, role %s, serial %llu, expires %s "
                "(%s)\n",
                Signature::keyIdText(verdict.info.keyId).toLatin1().constData(),
                Signature::roleName(verdict.info.role).constData(),
                static_cast<unsigned long long>(verdict.info.serial),
                verdict.info.expires.toString(Qt::ISODate).toLatin1().constData(),
                timeLeft(verdict.info.expires, now).toLatin1().constData());
    return kOk;
}

// Prints what a signature file holds without checking the signature, returning 1 when the file or
// its trusted comment cannot be read.
int show(const QString &signaturePath)
{
    const std::optional<QByteArray> content = readAll(signaturePath, Signature::kFileLimit);
    if (!content)
        return kFailed;
    const std::optional<Signature::File> file = Signature::parseFile(*content);
    if (!file) {
        // A verdict is built only to reuse failureTextEnglish's wording for a malformed file.
        Signature::Verdict verdict;
        verdict.failure = Signature::Failure::Malformed;
        fail(signaturePath, Signature::failureTextEnglish(verdict));
        return kFailed;
    }
    QByteArray out = "key id   " + Signature::keyIdText(file->keyId).toLatin1() + "\nkind     " +
                     (file->kind == Signature::Kind::Hashed ? "ED (BLAKE2b-512 of the file)"
                                                            : "Ed (legacy: the file itself)") +
                     "\ntrusted  " + file->trustedComment + '\n';
    const Signature::CommentReading comment = Signature::readTrustedComment(file->trustedComment);
    // Role, serial and expiry are printed only when the trusted comment can be read.
    if (comment.info) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        out += "role     " + Signature::roleName(comment.info->role) + "\nserial   " +
               QByteArray::number(comment.info->serial) + "\nexpires  " +
               comment.info->expires.toString(Qt::ISODate).toLatin1() + " (" +
               timeLeft(comment.info->expires, now).toLatin1() + ")\n";
    }
    std::fputs(out.constData(), stdout);
    // What could be shown has already gone to stdout; an unreadable comment is reported
    // afterwards, together with the reason found while reading it.
    if (!comment.info) {
        Signature::Verdict verdict;
        verdict.failure = Signature::Failure::BadComment;
        verdict.commentProblem = comment.problem;
        fail(signaturePath, Signature::failureTextEnglish(verdict));
        return kFailed;
    }
    return kOk;
}

// The options of each command, then what is left: the positional arguments.
struct Options
{
    bool unencrypted = false;
    QString publicKeyFile;
    std::optional<SignedRole> role;
    std::optional<quint64> serial;
    qint64 days = kDefaultDays;
    QStringList positional;
    // Empty while the options are acceptable; the first problem found stops parsing.
    QString problem; // set when the options are wrong
};

Options parseOptions(const QString &command, const QStringList &args)
{
    Options options;
    const bool keygen = command == u"keygen";
    const bool signing = command == u"sign";
    // The loop ends at the first problem, so only that one is reported.
    for (qsizetype i = 0; i < args.size() && options.problem.isEmpty(); ++i) {
        const QString &arg = args.at(i);
        // An option whose value is missing at the end of the arguments falls through to the
        // unknown-option branch: "sign --role" reports "unknown option --role".
        const bool hasValue = i + 1 < args.size();
        if (keygen && arg == u"-W") {
            options.unencrypted = true;
        } else if (keygen && arg == u"-p" && hasValue) {
            options.publicKeyFile = args.at(++i);
        } else if (!keygen && arg == u"--role" && hasValue) {
            options.role = Signature::roleFromName(args.at(++i).toLatin1());
            if (!options.role)
                options.problem = QStringLiteral("--role is manifest or list");
        } else if (signing && arg == u"--serial" && hasValue) {
            bool ok = false;
            const quint64 serial = args.at(++i).toULongLong(&ok);
            // toULongLong refuses signs and junk, and the range check leaves 1 to 2^63-1; the
            // value is kept even when refused, but problem then stops the command.
            if (!ok || serial < 1 || serial > Signature::kLargestSerial)
                options.problem = QStringLiteral("--serial is a number from 1 to 2^63-1");
            options.serial = serial;
        } else if (signing && arg == u"--days" && hasValue) {
            bool ok = false;
            options.days = args.at(++i).toLongLong(&ok);
            if (!ok || options.days < 1)
                options.problem = QStringLiteral("--days is a whole number of days from 1");
            else if (options.days > kMostDays)
                options.problem =
                    QStringLiteral(
                        "a signature that lives over %1 days is refused: a leaked key's signatures "
                        "would live as long; sign again more often instead")
                        .arg(kMostDays);
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            options.problem = QStringLiteral("unknown option %1").arg(arg);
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

// Prints the problem, if any, then the usage text, all to stderr, and returns the usage exit code.
int usage(const QString &problem = {})
{
    if (!problem.isEmpty())
        std::fprintf(stderr, "orvelle-sign: %s\n\n", problem.toLocal8Bit().constData());
    std::fputs(kUsageText, stderr);
    return kUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The program name is dropped, so the command is the first element.
    const QStringList args = QCoreApplication::arguments().mid(1);

    // Help is answered only when it is the sole argument, and before libsodium is started.
    if (args.size() == 1 && (args.at(0) == u"--help" || args.at(0) == u"-h")) {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    // sodium_init must succeed before any other libsodium call made by the commands.
    if (sodium_init() < 0) {
        std::fputs("orvelle-sign: the cryptography library cannot start\n", stderr);
        return kFailed;
    }
    const QString command = args.value(0);
    if (command != u"keygen" && command != u"sign" && command != u"verify" && command != u"show")
        return usage();
    const Options options = parseOptions(command, args.mid(1));
    if (!options.problem.isEmpty())
        return usage(options.problem);
    // keygen and show take one path; sign and verify take a key and then the file.
    const qsizetype wanted = command == u"keygen" || command == u"show" ? 1 : 2;
    if (options.positional.size() != wanted)
        return usage();
    if (command == u"keygen") {
        const QString secretPath = options.positional.at(0);
        return keygen(secretPath,
                      options.publicKeyFile.isEmpty() ? publicKeyPathFor(secretPath)
                                                      : options.publicKeyFile,
                      !options.unencrypted);
    }
    if (command == u"show")
        return show(options.positional.at(0));

    // For both sign and verify the second argument is the file and the first the key.
    const QString &path = options.positional.at(1);
    const std::optional<SignedRole> role = roleFor(path, options.role);
    if (!role)
        return kUsage;
    if (command == u"verify")
        return verify(options.positional.at(0), path, *role);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    SignatureInfo info;
    info.role = *role;
    // Without --serial the serial is the current time in seconds since the epoch, so later
    // signings get larger serials.
    info.serial = options.serial.value_or(quint64(now.toSecsSinceEpoch()));
    // Expiry is now plus days * 86400 seconds in UTC: the default 30 days adds 2592000 seconds.
    info.expires =
        QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() + options.days * 86400, Qt::UTC);
    return sign(options.positional.at(0), path, info);
}
