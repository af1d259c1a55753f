/*
 * Checks the Signature module, which verifies minisign-style detached signature files. Such a file
 * holds a body signature, a global signature binding the trusted comment to it, a trusted comment
 * carrying role, serial and expiry, and is checked against a list of trusted public keys. The
 * helpers in the anonymous namespace make real signatures with libsodium from fixed key pairs,
 * using Signature's own signedBytes, globalSignedBytes and fileText. Each row then damages the
 * file in one way. The main table states the single Failure check must give, or none, at the fixed
 * time kNow. Further tests cover serial floors, trusted comment parsing, key lists, key id text,
 * the expiry warning and failure messages.
 */
#include "platform/signature.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <sodium.h>

#include <optional>

namespace {

// RFC 8032's first test key (seed and public key) and a key pair of minisign's own making,
// with the id its public key file names.
const QByteArray kSecret1 =
    QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
                        "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const QByteArray kKeyId1 = QByteArray::fromHex("0102030405060708");
const QByteArray kMinisignPublic = "RWSEVLLhPDQETRv7O7hIhpEcUdc8FaxNL7MYNVG7ojnA93smEAAVOU6L";
const QByteArray kMinisignKeyId = QByteArray::fromHex("8454b2e13c34044d");

// Builds a minisign public key line by base64-encoding the algorithm bytes "Ed", the 8-byte key id
// and the 32-byte public key. The public key is the second half of a libsodium secret key. 2 + 8 +
// 32 = 42 bytes give 56 characters, the same length as kMinisignPublic.
QByteArray publicLine(const QByteArray &keyId, const QByteArray &secret)
{
    return QByteArray("Ed" + keyId + secret.mid(32)).toBase64();
}

// A second key pair, made from a fixed seed.
QByteArray secretFromSeed(char fill)
{
    // The public key array is an output the call requires but the result ignores, since libsodium
    // also stores that key in the second half of the returned secret key. The same fill byte
    // always gives the same pair, so kSecret2 is stable across runs.
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    QByteArray secret(crypto_sign_SECRETKEYBYTES, '\0');
    const QByteArray seed(crypto_sign_SEEDBYTES, fill);
    crypto_sign_seed_keypair(publicKey, reinterpret_cast<unsigned char *>(secret.data()),
                             reinterpret_cast<const unsigned char *>(seed.constData()));
    return secret;
}
const QByteArray kSecret2 = secretFromSeed('2');
const QByteArray kKeyId2 = QByteArray::fromHex("1112131415161718");
// Trusted-key lines for both pairs; rows leave kKey2 out of the trusted list to get UnknownKey, or
// add it to test choosing among keys.
const QByteArray kKey1 = publicLine(kKeyId1, kSecret1);
const QByteArray kKey2 = publicLine(kKeyId2, kSecret2);

// Makes an Ed25519 detached signature of message; nullptr skips the length output, which
// crypto_sign_BYTES already fixes.
QByteArray signDetached(const QByteArray &message, const QByteArray &secret)
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char *>(secret.constData()));
    return signature;
}

// Options for signedWith. The defaults sign a hashed file with key pair 1 under its own id, so a
// row gives only the trusted comment and what it changes after it.
struct Signing
{
    QByteArray comment;
    Signature::Kind kind = Signature::Kind::Hashed;
    QByteArray secret = kSecret1;
    QByteArray keyId = kKeyId1;
};

// A signature file as minisign writes it.
QByteArray signedWith(const QByteArray &body, const Signing &how)
{
    // The untrusted comment is fixed text; only the trusted comment is taken from the row.
    Signature::File file;
    file.kind = how.kind;
    file.keyId = how.keyId;
    file.untrustedComment = "signature from minisign secret key";
    file.trustedComment = how.comment;
    file.signature = signDetached(Signature::signedBytes(how.kind, body), how.secret);
    // Computed last, over the file as filled so far, which ties the trusted comment to this body
    // signature; rows that change either one break it.
    file.globalSignature = signDetached(Signature::globalSignedBytes(file), how.secret);
    return Signature::fileText(file);
}

// The fixed clock given to every check here. kExpires lies after it, so comment()'s default expiry
// passes, while rows built from kNow itself test the boundary.
const QDateTime kNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
const qint64 kExpires = QDateTime(QDate(2026, 7, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
// The two signed bodies, one per role; rows change their bytes to break a signature.
const QByteArray kManifest = "2.0\r\nsha256=" + QByteArray(64, 'c') + "\r\n";
const QByteArray kList = QByteArrayLiteral("A|https://h/a.exe|sha256=") + QByteArray(64, 'd');

// Builds the three fields check needs. For example, comment("list", "1") gives "role=list serial=1
// expires=" followed by kExpires in seconds since the epoch.
QByteArray comment(const char *role, const QByteArray &serial = "42", qint64 expires = kExpires)
{
    return QByteArray("role=") + role + " serial=" + serial +
           " expires=" + QByteArray::number(expires);
}

// `file` with its `line`th line (from 0) replaced.
QByteArray withLine(const QByteArray &file, int line, const QByteArray &text)
{
    QByteArrayList lines = file.split('\n');
    lines[line] = text;
    return lines.join('\n');
}

} // namespace

#ifdef Q_OS_WIN
extern Q_CORE_EXPORT int qt_ntfs_permission_lookup;
#endif

using Signature::Failure;
using Outcome = std::optional<Signature::Failure>;
// Registering these types lets QTest columns carry them; an empty Outcome stands for the file
// being accepted.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(SignedRole)
Q_DECLARE_METATYPE(Signature::CommentIssue)

class TestSignature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void check_signatureFile_acceptsOnlyGenuineFreshFileOfItsRole_data();
    void check_signatureFile_acceptsOnlyGenuineFreshFileOfItsRole();
    void check_genuineFile_reportsKeyAndSignedValues();
    void check_serial_comparedWithItsOwnKeyAndRoleOnly_data();
    void check_serial_comparedWithItsOwnKeyAndRoleOnly();
    void readTrustedComment_fields_needRoleSerialAndExpiresOnce_data();
    void readTrustedComment_fields_needRoleSerialAndExpiresOnce();
    void parsePublicKeys_list_acceptsOnlyDistinctMinisignKeys_data();
    void parsePublicKeys_list_acceptsOnlyDistinctMinisignKeys();
    void keyIdText_minisignKey_readsAsItsPublicKeyFileNamesIt();
    void expiresSoon_withinSevenDays();
    void failureText_everyFailure_isChineseAndDistinct();
};

// Rows run from accepted files, through faults in the comment's values, to changed or forged
// signatures, unusable keys and files that cannot be read. Together they pin which Failure check
// reports for each. For example, a list's genuine signature given as the manifest is WrongRole,
// not Invalid, because the signature itself is sound.
void TestSignature::check_signatureFile_acceptsOnlyGenuineFreshFileOfItsRole_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<SignedRole>("role");
    QTest::addColumn<Outcome>("outcome");

    const auto manifest = SignedRole::Manifest;
    const QByteArray good = signedWith(kManifest, {comment("manifest")});
    const QByteArray legacy = signedWith(kManifest, {comment("manifest"), Signature::Kind::Legacy});
    const QByteArray list = signedWith(kList, {comment("list")});
    // Key 1 comes second, so acceptance shows that check looks past the first trusted key.
    const QByteArray both = kKey2 + ',' + kKey1;

    QTest::newRow("good") << kManifest << good << kKey1 << manifest << Outcome();
    QTest::newRow("good, legacy kind (the file itself signed)")
        << kManifest << legacy << kKey1 << manifest << Outcome();
    // A copy is taken because replace works in place and good is const.
    QTest::newRow("good, CR LF lines")
        << kManifest << QByteArray(good).replace("\n", "\r\n") << kKey1 << manifest << Outcome();
    // chopped(1) drops the final '\n', which check does not require.
    QTest::newRow("good, no final line end")
        << kManifest << good.chopped(1) << kKey1 << manifest << Outcome();
    QTest::newRow("good list") << kList << list << kKey1 << SignedRole::List << Outcome();
    QTest::newRow("good, the second of two trusted keys")
        << kManifest << good << both << manifest << Outcome();
    // Fields may be separated by spaces or tabs. Unknown words, such as minisign's timestamp and
    // file fields and a value holding a second '=', are skipped.
    QTest::newRow("good, other fields and tabs as minisign writes them")
        << kManifest
        << signedWith(kManifest, {"timestamp:1765000000\tfile:setup.ini\thashed " +
                                  comment("manifest") + " note=x=y"})
        << kKey1 << manifest << Outcome();
    QTest::newRow("good, fields in another order")
        << kManifest
        << signedWith(kManifest,
                      {"expires=" + QByteArray::number(kExpires) + " serial=42 role=manifest"})
        << kKey1 << manifest << Outcome();
    // An empty body still carries a signature that check accepts.
    QTest::newRow("good, empty file")
        << QByteArray() << signedWith(QByteArray(), {comment("manifest")}) << kKey1 << manifest
        << Outcome();

    QTest::newRow("list and its signature served as the manifest")
        << kList << list << kKey1 << manifest << Outcome(Failure::WrongRole);
    QTest::newRow("manifest served as the list")
        << kManifest << good << kKey1 << SignedRole::List << Outcome(Failure::WrongRole);
    // Expiry must be strictly later than now, so a comment expiring in kNow's own second is
    // already Expired.
    QTest::newRow("expired a second ago")
        << kManifest
        << signedWith(kManifest, {comment("manifest", "42", kNow.toSecsSinceEpoch() - 1)}) << kKey1
        << manifest << Outcome(Failure::Expired);
    QTest::newRow("expires this second")
        << kManifest << signedWith(kManifest, {comment("manifest", "42", kNow.toSecsSinceEpoch())})
        << kKey1 << manifest << Outcome(Failure::Expired);
    QTest::newRow("trusted comment without a serial")
        << kManifest
        << signedWith(kManifest, {"role=manifest expires=" + QByteArray::number(kExpires)}) << kKey1
        << manifest << Outcome(Failure::BadComment);
    // Minisign's default trusted comment has none of role, serial or expires, so it is refused as
    // BadComment.
    QTest::newRow("minisign's default trusted comment")
        << kManifest << signedWith(kManifest, {"timestamp:1765000000\tfile:setup.ini\thashed"})
        << kKey1 << manifest << Outcome(Failure::BadComment);

    // One changed byte, or one appended NUL below, leaves the file well-formed but the signature
    // no longer matches, which gives Invalid.
    QTest::newRow("body changed by one byte") << QByteArray(kManifest).replace("2.0", "2.1") << good
                                              << kKey1 << manifest << Outcome(Failure::Invalid);
    QTest::newRow("body one byte longer")
        << QByteArray(kManifest + '\0') << good << kKey1 << manifest << Outcome(Failure::Invalid);
    // Replacing the first two decoded bytes, the algorithm name, with "Ed" keeps the file
    // readable. check then verifies the signature against the body as a legacy one, which it was
    // not made over, so the result is Invalid rather than Malformed.
    QTest::newRow("hashed signature relabelled legacy")
        << kManifest
        << withLine(good, 1,
                    QByteArray(QByteArray::fromBase64(good.split('\n').at(1)).replace(0, 2, "Ed"))
                        .toBase64())
        << kKey1 << manifest << Outcome(Failure::Invalid);
    // 4200000000 is a well-formed serial, so the only fault is that the global signature no longer
    // covers the comment.
    QTest::newRow("trusted comment changed after signing")
        << kManifest << withLine(good, 2, "trusted comment: " + comment("manifest", "4200000000"))
        << kKey1 << manifest << Outcome(Failure::CommentChanged);
    QTest::newRow("another signature's trusted comment and its signature")
        << kManifest
        << withLine(withLine(good, 2, list.split('\n').at(2)), 3, list.split('\n').at(3)) << kKey1
        << manifest << Outcome(Failure::CommentChanged);
    QTest::newRow("signed by an untrusted key")
        << kManifest << signedWith(kManifest, {comment("manifest"), {}, kSecret2, kKeyId2}) << kKey1
        << manifest << Outcome(Failure::UnknownKey);
    // The signature claims key 1's id but was made by key 2. check takes key 1 by that id,
    // verification fails, and the result is Invalid rather than UnknownKey.
    QTest::newRow("another trusted key's id on this key's signature")
        << kManifest << signedWith(kManifest, {comment("manifest"), {}, kSecret2, kKeyId1}) << both
        << manifest << Outcome(Failure::Invalid);
    // A trusted key list that does not parse leaves check with no key, which gives KeyUnusable
    // even though the file is genuine.
    QTest::newRow("no trusted key is usable") << kManifest << good << QByteArrayLiteral("key?")
                                              << manifest << Outcome(Failure::KeyUnusable);

    QTest::newRow("empty") << kManifest << QByteArray() << kKey1 << manifest
                           << Outcome(Failure::Missing);
    // White space alone counts as an absent signature, not a malformed one.
    QTest::newRow("white space only") << kManifest << QByteArrayLiteral(" \r\n") << kKey1
                                      << manifest << Outcome(Failure::Missing);
    // The explicit length keeps the leading NUL and all 12 bytes in the array.
    QTest::newRow("garbage") << kManifest << QByteArray("\0\x01<html>junk", 12) << kKey1 << manifest
                             << Outcome(Failure::Malformed);
    // A file in another line layout, with no comment prefixes, cannot be read and is Malformed.
    QTest::newRow("the retired five-line format")
        << kManifest
        << QByteArray("orvelle-signature 2\nrole manifest\nserial 1\nexpires "
                      "2026-07-01T00:00:00Z\nsignature " +
                      QByteArray(64, 'x').toBase64() + '\n')
        << kKey1 << manifest << Outcome(Failure::Malformed);
    QTest::newRow("a line after the signature") << kManifest << QByteArray(good + "more\n") << kKey1
                                                << manifest << Outcome(Failure::Malformed);
    // lastIndexOf searches back from size - 2, past the final '\n'. left then keeps everything up
    // to and including the line end before the last line, which drops the global signature.
    QTest::newRow("global signature missing")
        << kManifest << good.left(good.lastIndexOf('\n', good.size() - 2) + 1) << kKey1 << manifest
        << Outcome(Failure::Malformed);
    QTest::newRow("no untrusted comment prefix")
        << kManifest << withLine(good, 0, "signature from minisign secret key") << kKey1 << manifest
        << Outcome(Failure::Malformed);
    QTest::newRow("no trusted comment prefix")
        << kManifest << withLine(good, 2, comment("manifest")) << kKey1 << manifest
        << Outcome(Failure::Malformed);
    // "EX" names no known algorithm, so unlike the "Ed" relabel above the file cannot be read at
    // all.
    QTest::newRow("unknown algorithm")
        << kManifest
        << withLine(good, 1,
                    QByteArray(QByteArray::fromBase64(good.split('\n').at(1)).replace(0, 2, "EX"))
                        .toBase64())
        << kKey1 << manifest << Outcome(Failure::Malformed);
    // 96 characters are whole base64 groups and decode cleanly to 72 bytes, so the refusal comes
    // from the line being too short for a signature rather than from bad base64.
    QTest::newRow("signature line cut")
        << kManifest << withLine(good, 1, good.split('\n').at(1).left(96)) << kKey1 << manifest
        << Outcome(Failure::Malformed);
    // The padding alone is kFileLimit bytes, so the file is over Signature::kFileLimit and is
    // refused even though its signature lines are intact.
    QTest::newRow("good file padded past the limit")
        << kManifest << QByteArray(good.chopped(1) + QByteArray(Signature::kFileLimit, ' ') + '\n')
        << kKey1 << manifest << Outcome(Failure::Malformed);
}

void TestSignature::check_signatureFile_acceptsOnlyGenuineFreshFileOfItsRole()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, signatureFile);
    QFETCH(QByteArray, keys);
    QFETCH(SignedRole, role);
    QFETCH(Outcome, outcome);

    const Signature::Verdict verdict = Signature::check(body, signatureFile, keys, role, kNow);
    QCOMPARE(verdict.failure, outcome);
}

void TestSignature::check_genuineFile_reportsKeyAndSignedValues()
{
    // Signs with key 2 at serial 2^63 - 1 while trusting keys 1 and 2. The verdict must name key 2
    // and carry that serial as kLargestSerial, and kExpires as a UTC time.
    const QByteArray file =
        signedWith(kList, {comment("list", "9223372036854775807"), {}, kSecret2, kKeyId2});
    const Signature::Verdict verdict =
        Signature::check(kList, file, kKey1 + ',' + kKey2, SignedRole::List, kNow);
    QVERIFY(verdict.ok());
    QCOMPARE(verdict.info.keyId, kKeyId2);
    QCOMPARE(verdict.info.role, SignedRole::List);
    QCOMPARE(verdict.info.serial, Signature::kLargestSerial);
    QCOMPARE(verdict.info.expires, QDateTime::fromSecsSinceEpoch(kExpires, Qt::UTC));

    // An unknown key is named by the id minisign shows for it.
    const Signature::Verdict unknown = Signature::check(kList, file, kKey1, SignedRole::List, kNow);
    QCOMPARE(unknown.failure, Outcome(Failure::UnknownKey));
    // The text shows the id's bytes in reverse order, so kKeyId2, stored as 11 12 ... 18, appears
    // as 1817161514131211.
    QVERIFY2(Signature::failureText(unknown).contains(QStringLiteral("1817161514131211")),
             qPrintable(Signature::failureText(unknown)));
}

// check asks the callback for the highest serial already accepted for the file's key and role. The
// file's serial 42 passes when it is at least that, so a floor of 0 or 42 is fine and 43 gives
// Replayed. Floors recorded for another key or another role do not apply.
void TestSignature::check_serial_comparedWithItsOwnKeyAndRoleOnly_data()
{
    QTest::addColumn<QByteArray>("floorKey");
    QTest::addColumn<SignedRole>("floorRole");
    QTest::addColumn<quint64>("floor");
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("nothing accepted yet")
        << kKeyId1 << SignedRole::Manifest << quint64(0) << Outcome();
    QTest::newRow("equal to the highest accepted")
        << kKeyId1 << SignedRole::Manifest << quint64(42) << Outcome();
    QTest::newRow("lower than the highest accepted")
        << kKeyId1 << SignedRole::Manifest << quint64(43) << Outcome(Failure::Replayed);
    QTest::newRow("another key at the largest serial")
        << kKeyId2 << SignedRole::Manifest << Signature::kLargestSerial << Outcome();
    QTest::newRow("the list's serial is higher")
        << kKeyId1 << SignedRole::List << quint64(1000) << Outcome();
}

void TestSignature::check_serial_comparedWithItsOwnKeyAndRoleOnly()
{
    QFETCH(QByteArray, floorKey);
    QFETCH(SignedRole, floorRole);
    QFETCH(quint64, floor);
    QFETCH(Outcome, outcome);

    const QByteArray file = signedWith(kManifest, {comment("manifest")});
    const Signature::Verdict verdict =
        Signature::check(kManifest, file, kKey1 + ',' + kKey2, SignedRole::Manifest, kNow,
                         [&](const QByteArray &keyId, SignedRole role) {
                             // Returns the floor only for the row's key and role and 0 for
                             // anything else, so each row shows which pair check asks about.
                             return keyId == floorKey && role == floorRole ? floor : 0;
                         });
    QCOMPARE(verdict.failure, outcome);
    // On Replayed, the verdict reports the floor the serial was compared with.
    if (outcome)
        QCOMPARE(verdict.highestAccepted, floor);
}

// Fields are name=value words. role, serial and expires must each appear exactly once, and other
// words are skipped; when all three are absent, role is the one reported. role must be a known
// role in lower case. serial must be a decimal from 1 to 2^63 - 1 with no sign or leading zero.
// expires must be a plain count of seconds above zero and below 253402300800.
void TestSignature::readTrustedComment_fields_needRoleSerialAndExpiresOnce_data()
{
    QTest::addColumn<QByteArray>("comment");
    QTest::addColumn<QByteArray>("field"); // empty: read
    QTest::addColumn<Signature::CommentIssue>("issue");

    using I = Signature::CommentIssue;
    QTest::newRow("all three") << comment("list", "1") << QByteArray() << I::Missing;
    // mid(10) drops "role=list " from comment("list"), so role appears once, at the front, among
    // words that are not fields at all or are names the reader ignores, such as role2.
    QTest::newRow("extra fields") << "a=b role=list c d:e " + comment("list").mid(10) + " role2=x"
                                  << QByteArray() << I::Missing;
    QTest::newRow("empty") << QByteArray() << QByteArray("role") << I::Missing;
    QTest::newRow("no role") << QByteArray("serial=1 expires=2") << QByteArray("role")
                             << I::Missing;
    QTest::newRow("no serial") << QByteArray("role=list expires=2") << QByteArray("serial")
                               << I::Missing;
    QTest::newRow("no expires") << QByteArray("role=list serial=1") << QByteArray("expires")
                                << I::Missing;
    QTest::newRow("role twice") << QByteArray("role=list " + comment("list")) << QByteArray("role")
                                << I::Repeated;
    // A second role is Repeated even when it names another valid role, rather than one of the two
    // values being chosen.
    QTest::newRow("role twice, a manifest's after a list's")
        << QByteArray(comment("list") + " role=manifest") << QByteArray("role") << I::Repeated;
    QTest::newRow("serial twice") << QByteArray(comment("list") + " serial=42")
                                  << QByteArray("serial") << I::Repeated;
    QTest::newRow("expires twice")
        << QByteArray(comment("list") + " expires=9") << QByteArray("expires") << I::Repeated;
    QTest::newRow("unknown role") << comment("plugin") << QByteArray("role") << I::Invalid;
    QTest::newRow("role in capitals") << comment("LIST") << QByteArray("role") << I::Invalid;
    QTest::newRow("empty role") << comment("") << QByteArray("role") << I::Invalid;
    QTest::newRow("serial zero") << comment("list", "0") << QByteArray("serial") << I::Invalid;
    QTest::newRow("serial 2^63") << comment("list", "9223372036854775808") << QByteArray("serial")
                                 << I::Invalid;
    QTest::newRow("serial 2^64") << comment("list", "18446744073709551616") << QByteArray("serial")
                                 << I::Invalid;
    QTest::newRow("negative serial") << comment("list", "-1") << QByteArray("serial") << I::Invalid;
    QTest::newRow("serial with a sign")
        << comment("list", "+1") << QByteArray("serial") << I::Invalid;
    QTest::newRow("serial with a leading zero")
        << comment("list", "042") << QByteArray("serial") << I::Invalid;
    QTest::newRow("serial not a number")
        << comment("list", "4x") << QByteArray("serial") << I::Invalid;
    QTest::newRow("expires as a date") << QByteArray("role=list serial=1 expires=2026-07-01")
                                       << QByteArray("expires") << I::Invalid;
    QTest::newRow("expires zero") << QByteArray("role=list serial=1 expires=0")
                                  << QByteArray("expires") << I::Invalid;
    QTest::newRow("expires after the year 9999")
        << QByteArray("role=list serial=1 expires=253402300800") << QByteArray("expires")
        << I::Invalid;
}

void TestSignature::readTrustedComment_fields_needRoleSerialAndExpiresOnce()
{
    QFETCH(QByteArray, comment);
    QFETCH(QByteArray, field);
    QFETCH(Signature::CommentIssue, issue);

    const Signature::CommentReading reading = Signature::readTrustedComment(comment);
    // An empty field column means the comment must read, so info is present exactly then. Only
    // role List is checked because every accepting row uses a list comment.
    QCOMPARE(reading.info.has_value(), field.isEmpty());
    if (field.isEmpty()) {
        QCOMPARE(reading.info->role, SignedRole::List);
        return;
    }
    QCOMPARE(reading.problem.field, field);
    QCOMPARE(reading.problem.issue, issue);
}

// Entries are separated by commas, with optional white space around them, including a final line
// feed. Each entry must decode to "Ed", an 8-byte id and a 32-byte key; the signature algorithm
// name "ED" is refused in a key. A repeated identical key counts once, but two different keys
// under one id, an empty entry, an empty list or any bad entry refuse the whole list.
void TestSignature::parsePublicKeys_list_acceptsOnlyDistinctMinisignKeys_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("count"); // -1: refused

    QTest::newRow("one") << kKey1 << 1;
    QTest::newRow("minisign's own") << kMinisignPublic << 1;
    QTest::newRow("three") << QByteArray(kKey1 + ',' + kKey2 + ',' + kMinisignPublic) << 3;
    QTest::newRow("spaces around entries") << QByteArray(kKey1 + " , " + kKey2 + '\n') << 2;
    QTest::newRow("the same key twice") << QByteArray(kKey1 + ',' + kKey1) << 1;
    QTest::newRow("two keys under one id")
        << QByteArray(kKey1 + ',' + publicLine(kKeyId1, kSecret2)) << -1;
    QTest::newRow("empty entry") << QByteArray(kKey1 + ',') << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("bare Ed25519 key without id") << QByteArray(kSecret1.mid(32).toBase64()) << -1;
    QTest::newRow("a signature's algorithm ED")
        << QByteArray(QByteArray("ED" + kKeyId1 + kSecret1.mid(32)).toBase64()) << -1;
    QTest::newRow("public key file's comment line")
        << QByteArrayLiteral("untrusted comment: minisign public key 4D04343CE1B25484") << -1;
    QTest::newRow("one byte short")
        << QByteArray(QByteArray::fromBase64(kKey1).chopped(1).toBase64()) << -1;
}

void TestSignature::parsePublicKeys_list_acceptsOnlyDistinctMinisignKeys()
{
    QFETCH(QByteArray, list);
    QFETCH(int, count);

    const auto keys = Signature::parsePublicKeys(list);
    QCOMPARE(keys.has_value(), count >= 0);
    if (keys)
        QCOMPARE(keys->size(), count);
}

void TestSignature::keyIdText_minisignKey_readsAsItsPublicKeyFileNamesIt()
{
    // parsePublicKey keeps the id bytes in the order they are stored. keyIdText writes them
    // reversed in upper-case hex, matching the id in the public key file's comment line.
    const auto key = Signature::parsePublicKey(kMinisignPublic);
    QVERIFY(key);
    QCOMPARE(key->keyId, kMinisignKeyId);
    QCOMPARE(Signature::keyIdText(key->keyId), QStringLiteral("4D04343CE1B25484"));
}

// Soon means less than seven days left: exactly seven days is not soon, and one second less is.
void TestSignature::expiresSoon_withinSevenDays()
{
    SignatureInfo info;
    info.expires = kNow.addDays(7);
    QVERIFY(!Signature::expiresSoon(info, kNow));
    info.expires = kNow.addDays(7).addSecs(-1);
    QVERIFY(Signature::expiresSoon(info, kNow));
}

// Each of the ten failures needs a non-empty message with at least one CJK ideograph in U+4E00 to
// U+9FFF, plus a non-empty English message. Removing duplicates and expecting a count of 10 checks
// that no two messages are the same.
void TestSignature::failureText_everyFailure_isChineseAndDistinct()
{
    QStringList texts;
    for (const Failure failure :
         {Failure::Missing, Failure::Malformed, Failure::KeyUnusable, Failure::UnknownKey,
          Failure::Invalid, Failure::CommentChanged, Failure::BadComment, Failure::WrongRole,
          Failure::Expired, Failure::Replayed}) {
        Signature::Verdict verdict;
        verdict.failure = failure;
        const QString text = Signature::failureText(verdict);
        QVERIFY(!text.isEmpty());
        QVERIFY(text.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))));
        QVERIFY(!Signature::failureTextEnglish(verdict).isEmpty());
        texts.append(text);
    }
    texts.removeDuplicates();
    QCOMPARE(texts.size(), 10);
}

// Runs the tests under a QCoreApplication without a GUI; the .moc include supplies the meta-object
// code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestSignature)
#include "tst_signature.moc"
