#include "platform/signature.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <sodium.h>

#include <limits>
#include <optional>

namespace {

// Test vectors 1 and 2 of RFC 8032: a check that agrees with them speaks standard Ed25519.
const QByteArray kKey1 = QByteArrayLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
const QByteArray kSignature1 = QByteArrayLiteral(
    "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==");
const QByteArray kSecretKey1 =
    QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
                        "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const QByteArray kKey2 = QByteArrayLiteral("PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=");
const QByteArray kSignature2 = QByteArrayLiteral(
    "kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA==");
const QByteArray kMessage2 = QByteArrayLiteral("\x72");

QByteArray withByteFlipped(const QByteArray &base64, qsizetype index)
{
    QByteArray bytes = QByteArray::fromBase64(base64);
    bytes[index] = char(bytes.at(index) ^ 0x01);
    return bytes.toBase64();
}

struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
};

ToolRun runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(ORVELLE_SIGN_TOOL), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    QByteArray out = process.readAllStandardOutput();
#ifdef Q_OS_WIN
    // A Windows program's text output ends its lines with CR LF.
    out.replace("\r\n", "\n");
#endif
    return {process.exitCode(), out};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

#ifdef Q_OS_WIN
extern Q_CORE_EXPORT int qt_ntfs_permission_lookup;
#endif

using Signature::Failure;
using Outcome = std::optional<Signature::Failure>;
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(SignedRole)

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
const QByteArray kManifest = "2.0\r\nsha256=" + QByteArray(64, 'c') + "\r\n";
const QByteArray kList = QByteArrayLiteral("A|https://h/a.exe|sha256=") + QByteArray(64, 'd');
const SignatureInfo kManifestInfo{SignedRole::Manifest, 1765000000,
                                  QDateTime(QDate(2026, 7, 1), QTime(0, 0), Qt::UTC)};

// A signature file as the publisher's tool writes it, made with RFC 8032's first key.
QByteArray signedWith(const QByteArray &body, const SignatureInfo &info,
                      const QByteArray &secretKey = kSecretKey1)
{
    const QByteArray message = Signature::signedMessage(body, info);
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return Signature::signatureFile(info, signature);
}

QByteArray withLine(const QByteArray &file, const QByteArray &from, const QByteArray &to)
{
    QByteArray changed = file;
    return changed.replace(from, to);
}

} // namespace

class TestSignature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void check_signatureFile_acceptsOnlyGenuineFreshFileOfItsRole_data();
    void check_signatureFile_acceptsOnlyGenuineFreshFileOfItsRole();
    void check_genuineFile_reportsSignedValues();
    void parse_signatureFile_roundTripsEveryValue_data();
    void parse_signatureFile_roundTripsEveryValue();
    void failureText_everyFailure_isChineseAndDistinct();
    void verifyDetached_signatureAndKey_acceptsOnlyExactMatch_data();
    void verifyDetached_signatureAndKey_acceptsOnlyExactMatch();
    void tool_keygen_writesOwnerOnlyKeyOfPrintedPublicKey();
    void tool_keygenExistingFile_keepsIt();
    void tool_signedFile_verifiesAndTamperedDoesNot();
    void tool_signDamagedKey_writesNoSignature();
    void tool_verify_exitsZeroOnlyForValidSignature_data();
    void tool_verify_exitsZeroOnlyForValidSignature();
    void tool_sign_roleSerialAndLifetime_data();
    void tool_sign_roleSerialAndLifetime();
    void tool_show_printsWhatSignatureFileHolds();
};

void TestSignature::verifyDetached_signatureAndKey_acceptsOnlyExactMatch_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("valid");

    QTest::newRow("known answer, empty message") << QByteArray() << kSignature1 << kKey1 << true;
    QTest::newRow("known answer, one byte") << kMessage2 << kSignature2 << kKey2 << true;
    QTest::newRow("signature file ends in LF")
        << kMessage2 << QByteArray(kSignature2 + '\n') << kKey2 << true;
    QTest::newRow("signature between spaces and CR LF")
        << kMessage2 << QByteArray("  \t" + kSignature2 + "\r\n") << kKey2 << true;
    QTest::newRow("key ends in LF") << kMessage2 << kSignature2 << QByteArray(kKey2 + '\n') << true;

    QTest::newRow("message changed by one byte")
        << QByteArrayLiteral("\x73") << kSignature2 << kKey2 << false;
    QTest::newRow("message one byte longer")
        << QByteArray("\x72\x00", 2) << kSignature2 << kKey2 << false;
    QTest::newRow("signature of another message") << QByteArray() << kSignature2 << kKey2 << false;
    QTest::newRow("first signature byte changed")
        << kMessage2 << withByteFlipped(kSignature2, 0) << kKey2 << false;
    QTest::newRow("last signature byte changed")
        << kMessage2 << withByteFlipped(kSignature2, 63) << kKey2 << false;
    QTest::newRow("wrong key") << kMessage2 << kSignature2 << kKey1 << false;
    QTest::newRow("key changed by one byte")
        << kMessage2 << kSignature2 << withByteFlipped(kKey2, 5) << false;

    QTest::newRow("empty signature file") << kMessage2 << QByteArray() << kKey2 << false;
    QTest::newRow("signature file of whitespace")
        << kMessage2 << QByteArrayLiteral(" \r\n") << kKey2 << false;
    QTest::newRow("signature not base64")
        << kMessage2 << QByteArrayLiteral("not a signature!") << kKey2 << false;
    QTest::newRow("signature without padding")
        << kMessage2 << kSignature2.chopped(2) << kKey2 << false;
    QTest::newRow("signature in URL-safe alphabet")
        << kMessage2 << QByteArray(kSignature2).replace('+', '-').replace('/', '_') << kKey2
        << false;
    QTest::newRow("signature with unused bits set")
        << kMessage2 << QByteArray(kSignature2).replace("MAA==", "MAB==") << kKey2 << false;
    QTest::newRow("line break inside signature")
        << kMessage2 << QByteArray(kSignature2.left(40) + '\n' + kSignature2.mid(40)) << kKey2
        << false;
    QTest::newRow("text after signature")
        << kMessage2 << QByteArray(kSignature2 + "\nsigned by me\n") << kKey2 << false;
    QTest::newRow("signature twice")
        << kMessage2 << QByteArray(kSignature2 + '\n' + kSignature2 + '\n') << kKey2 << false;
    QTest::newRow("NUL after signature")
        << kMessage2 << QByteArray(kSignature2 + '\0') << kKey2 << false;
    QTest::newRow("raw signature bytes")
        << kMessage2 << QByteArray::fromBase64(kSignature2) << kKey2 << false;
    QTest::newRow("signature of 63 bytes")
        << kMessage2 << QByteArray::fromBase64(kSignature2).left(63).toBase64() << kKey2 << false;
    QTest::newRow("signature of 65 bytes")
        << kMessage2 << QByteArray(QByteArray::fromBase64(kSignature2) + 'x').toBase64() << kKey2
        << false;

    QTest::newRow("empty key") << kMessage2 << kSignature2 << QByteArray() << false;
    QTest::newRow("key not base64")
        << kMessage2 << kSignature2 << QByteArrayLiteral("key?") << false;
    QTest::newRow("key of 31 bytes")
        << kMessage2 << kSignature2 << QByteArray::fromBase64(kKey2).left(31).toBase64() << false;
    QTest::newRow("key of 33 bytes")
        << kMessage2 << kSignature2 << QByteArray(QByteArray::fromBase64(kKey2) + 'x').toBase64()
        << false;
    QTest::newRow("secret key given as public key")
        << QByteArray() << kSignature1 << kSecretKey1.toBase64() << false;
    QTest::newRow("all-zero key") << kMessage2 << kSignature2 << QByteArray(32, '\0').toBase64()
                                  << false;
}

void TestSignature::verifyDetached_signatureAndKey_acceptsOnlyExactMatch()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, key);
    QFETCH(bool, valid);

    QCOMPARE(Signature::verifyDetached(message, signature, key), valid);
}

void TestSignature::check_signatureFile_acceptsOnlyGenuineFreshFileOfItsRole_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<SignedRole>("role");
    QTest::addColumn<quint64>("lowestSerial");
    QTest::addColumn<Outcome>("outcome");

    const QByteArray good = signedWith(kManifest, kManifestInfo);
    const SignatureInfo listInfo{SignedRole::List, 1765000000, kManifestInfo.expires};
    const QByteArray list = signedWith(kList, listInfo);
    const QByteArray serialLine = "serial 1765000000";
    const QByteArray expiresLine = "expires 2026-07-01T00:00:00Z";
    const quint64 serial = kManifestInfo.serial;
    const auto manifest = SignedRole::Manifest;

    QTest::newRow("good") << kManifest << good << kKey1 << manifest << quint64(0) << Outcome();
    QTest::newRow("good, CR LF lines") << kManifest << QByteArray(good).replace("\n", "\r\n")
                                       << kKey1 << manifest << quint64(0) << Outcome();
    QTest::newRow("good, no final line end")
        << kManifest << good.chopped(1) << kKey1 << manifest << quint64(0) << Outcome();
    QTest::newRow("good list") << kList << list << kKey1 << SignedRole::List << quint64(0)
                               << Outcome();
    QTest::newRow("serial equal to the highest accepted")
        << kManifest << good << kKey1 << manifest << serial << Outcome();
    const SignatureInfo largest{SignedRole::Manifest, std::numeric_limits<quint64>::max(),
                                kManifestInfo.expires};
    QTest::newRow("largest serial") << kManifest << signedWith(kManifest, largest) << kKey1
                                    << manifest << std::numeric_limits<quint64>::max() << Outcome();

    QTest::newRow("list and its signature served as the manifest")
        << kList << list << kKey1 << manifest << quint64(0) << Outcome(Failure::WrongRole);
    QTest::newRow("manifest served as the list") << kManifest << good << kKey1 << SignedRole::List
                                                 << quint64(0) << Outcome(Failure::WrongRole);
    QTest::newRow("expired a second ago")
        << kManifest << signedWith(kManifest, {SignedRole::Manifest, serial, kNow.addSecs(-1)})
        << kKey1 << manifest << quint64(0) << Outcome(Failure::Expired);
    QTest::newRow("expires this second")
        << kManifest << signedWith(kManifest, {SignedRole::Manifest, serial, kNow}) << kKey1
        << manifest << quint64(0) << Outcome(Failure::Expired);
    QTest::newRow("older than the highest accepted")
        << kManifest << good << kKey1 << manifest << serial + 1 << Outcome(Failure::Replayed);

    QTest::newRow("body changed by one byte")
        << QByteArray(kManifest).replace("2.0", "2.1") << good << kKey1 << manifest << quint64(0)
        << Outcome(Failure::Invalid);
    QTest::newRow("body one byte longer") << QByteArray(kManifest + '\0') << good << kKey1
                                          << manifest << quint64(0) << Outcome(Failure::Invalid);
    QTest::newRow("serial line raised")
        << kManifest << withLine(good, serialLine, "serial 1765000001") << kKey1 << manifest
        << quint64(0) << Outcome(Failure::Invalid);
    QTest::newRow("expires line moved later")
        << kManifest << withLine(good, expiresLine, "expires 2036-07-01T00:00:00Z") << kKey1
        << manifest << quint64(0) << Outcome(Failure::Invalid);
    QTest::newRow("role line changed to the expected role")
        << kList << withLine(list, "role list", "role manifest") << kKey1 << manifest << quint64(0)
        << Outcome(Failure::Invalid);
    QTest::newRow("wrong key") << kManifest << good << kKey2 << manifest << quint64(0)
                               << Outcome(Failure::Invalid);
    QTest::newRow("signed with another key")
        << kManifest
        << signedWith(kManifest, kManifestInfo, kSecretKey1.left(32) + QByteArray(32, 'x')) << kKey1
        << manifest << quint64(0) << Outcome(Failure::Invalid);
    QTest::newRow("key unusable") << kManifest << good << QByteArrayLiteral("key?") << manifest
                                  << quint64(0) << Outcome(Failure::KeyUnusable);

    QTest::newRow("empty") << kManifest << QByteArray() << kKey1 << manifest << quint64(0)
                           << Outcome(Failure::Missing);
    QTest::newRow("white space only") << kManifest << QByteArrayLiteral(" \r\n") << kKey1
                                      << manifest << quint64(0) << Outcome(Failure::Missing);
    QTest::newRow("garbage") << kManifest << QByteArray("\0\x01<html>junk", 12) << kKey1 << manifest
                             << quint64(0) << Outcome(Failure::Malformed);
    QTest::newRow("bare signature of the older format")
        << kManifest << kSignature1 << kKey1 << manifest << quint64(0)
        << Outcome(Failure::Malformed);
    QTest::newRow("one byte over the limit")
        << kManifest << QByteArray(Signature::kFileLimit + 1, 'A') << kKey1 << manifest
        << quint64(0) << Outcome(Failure::Malformed);
    QTest::newRow("good file padded past the limit")
        << kManifest << QByteArray(good + QByteArray(Signature::kFileLimit, '\n')) << kKey1
        << manifest << quint64(0) << Outcome(Failure::Malformed);
    QTest::newRow("a line after the signature")
        << kManifest << QByteArray(good + "comment yes\n") << kKey1 << manifest << quint64(0)
        << Outcome(Failure::Malformed);
    QTest::newRow("lines swapped")
        << kManifest
        << withLine(withLine(good, serialLine, "@@"), expiresLine, serialLine)
               .replace("@@", expiresLine)
        << kKey1 << manifest << quint64(0) << Outcome(Failure::Malformed);
    QTest::newRow("another format version")
        << kManifest << withLine(good, "orvelle-signature 2", "orvelle-signature 3") << kKey1
        << manifest << quint64(0) << Outcome(Failure::Malformed);
    QTest::newRow("unknown role") << kManifest << withLine(good, "role manifest", "role plugin")
                                  << kKey1 << manifest << quint64(0) << Outcome(Failure::Malformed);
    QTest::newRow("serial with a leading zero")
        << kManifest << withLine(good, serialLine, "serial 01765000000") << kKey1 << manifest
        << quint64(0) << Outcome(Failure::Malformed);
    QTest::newRow("serial past 64 bits")
        << kManifest << withLine(good, serialLine, "serial 18446744073709551616") << kKey1
        << manifest << quint64(0) << Outcome(Failure::Malformed);
    QTest::newRow("negative serial")
        << kManifest << withLine(good, serialLine, "serial -1") << kKey1 << manifest << quint64(0)
        << Outcome(Failure::Malformed);
    QTest::newRow("expiry not in UTC")
        << kManifest << withLine(good, expiresLine, "expires 2026-07-01T01:00:00+01:00") << kKey1
        << manifest << quint64(0) << Outcome(Failure::Malformed);
    QTest::newRow("impossible expiry date")
        << kManifest << withLine(good, expiresLine, "expires 2026-02-30T00:00:00Z") << kKey1
        << manifest << quint64(0) << Outcome(Failure::Malformed);
    QTest::newRow("two spaces after a key")
        << kManifest << withLine(good, "role manifest", "role  manifest") << kKey1 << manifest
        << quint64(0) << Outcome(Failure::Malformed);
}

void TestSignature::check_signatureFile_acceptsOnlyGenuineFreshFileOfItsRole()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, signatureFile);
    QFETCH(QByteArray, key);
    QFETCH(SignedRole, role);
    QFETCH(quint64, lowestSerial);
    QFETCH(Outcome, outcome);

    const Signature::Verdict verdict =
        Signature::check(body, signatureFile, key, role, kNow, lowestSerial);
    QCOMPARE(verdict.failure, outcome);
    QCOMPARE(verdict.ok(), !outcome.has_value());
}

void TestSignature::check_genuineFile_reportsSignedValues()
{
    const Signature::Verdict verdict = Signature::check(
        kManifest, signedWith(kManifest, kManifestInfo), kKey1, SignedRole::Manifest, kNow);
    QVERIFY(verdict.ok());
    QCOMPARE(verdict.info.role, SignedRole::Manifest);
    QCOMPARE(verdict.info.serial, kManifestInfo.serial);
    QCOMPARE(verdict.info.expires, kManifestInfo.expires);
}

void TestSignature::parse_signatureFile_roundTripsEveryValue_data()
{
    QTest::addColumn<SignedRole>("role");
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<QDateTime>("expires");

    QTest::newRow("manifest") << SignedRole::Manifest << quint64(1765000000)
                              << QDateTime(QDate(2027, 1, 12), QTime(0, 0), Qt::UTC);
    QTest::newRow("list, serial 0, before 1970")
        << SignedRole::List << quint64(0)
        << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC);
    QTest::newRow("largest serial, year 9999")
        << SignedRole::List << std::numeric_limits<quint64>::max()
        << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
}

void TestSignature::parse_signatureFile_roundTripsEveryValue()
{
    QFETCH(SignedRole, role);
    QFETCH(quint64, serial);
    QFETCH(QDateTime, expires);

    const QByteArray file = Signature::signatureFile({role, serial, expires}, QByteArray(64, 'z'));
    QVERIFY(file.size() <= Signature::kFileLimit);
    const std::optional<SignatureInfo> info = Signature::parse(file);
    QVERIFY(info);
    QCOMPARE(info->role, role);
    QCOMPARE(info->serial, serial);
    QCOMPARE(info->expires, expires);
}

void TestSignature::failureText_everyFailure_isChineseAndDistinct()
{
    QStringList texts;
    for (const Failure failure :
         {Failure::Missing, Failure::Malformed, Failure::KeyUnusable, Failure::Invalid,
          Failure::WrongRole, Failure::Expired, Failure::Replayed}) {
        const QString text = Signature::failureText(failure);
        QVERIFY(!text.isEmpty());
        QVERIFY(!Signature::failureTextEnglish(failure).isEmpty());
        for (const QChar c : text)
            QVERIFY2(c.unicode() > 0x7F, qPrintable(text));
        QVERIFY2(!texts.contains(text), qPrintable(text));
        texts.append(text);
    }
}

void TestSignature::tool_keygen_writesOwnerOnlyKeyOfPrintedPublicKey()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath(QStringLiteral("secret.key"));

    const ToolRun run = runTool({QStringLiteral("keygen"), keyPath});
    QCOMPARE(run.exitCode, 0);

    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
#ifdef Q_OS_WIN
    // The key is kept from others by its access control list, which Wine does not keep.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        QSKIP("Wine keeps no access control lists");
    // Qt reads a file's access control list only when asked to.
    ++qt_ntfs_permission_lookup;
    const auto lookup = qScopeGuard([] { --qt_ntfs_permission_lookup; });
#endif
    const QFileDevice::Permissions permissions = QFile::permissions(keyPath);
    QVERIFY(permissions & QFileDevice::ReadOwner);
    QCOMPARE(permissions & others, QFileDevice::Permissions());

    // The secret key carries its public half at the end.
    const QByteArray secret = QByteArray::fromBase64(readFile(keyPath).trimmed(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    QCOMPARE(secret.size(), 64);
    QVERIFY(run.out.endsWith('\n'));
    QCOMPARE(secret.mid(32).toBase64(), run.out.trimmed());

    // Two runs give two different keys.
    const ToolRun second =
        runTool({QStringLiteral("keygen"), dir.filePath(QStringLiteral("other.key"))});
    QCOMPARE(second.exitCode, 0);
    QVERIFY(second.out != run.out);
}

void TestSignature::tool_keygenExistingFile_keepsIt()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath(QStringLiteral("secret.key"));
    QVERIFY(writeFile(keyPath, "the key in use\n"));

    const ToolRun run = runTool({QStringLiteral("keygen"), keyPath});
    QVERIFY(run.exitCode != 0);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(readFile(keyPath), QByteArrayLiteral("the key in use\n"));
}

void TestSignature::tool_signedFile_verifiesAndTamperedDoesNot()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath(QStringLiteral("secret.key"));
    const ToolRun keygen = runTool({QStringLiteral("keygen"), keyPath});
    QCOMPARE(keygen.exitCode, 0);
    const QByteArray publicKey = keygen.out.trimmed();

    const QString filePath = dir.filePath(QStringLiteral("setup.ini"));
    const QByteArray content =
        QByteArrayLiteral("1.2\r\nyes\r\nlist=http://h/soft.ini=\r\n\x00\xFF");
    QVERIFY(writeFile(filePath, content));
    QCOMPARE(runTool({QStringLiteral("sign"), keyPath, filePath}).exitCode, 0);

    const QByteArray signature = readFile(filePath + QStringLiteral(".sig"));
    QVERIFY(signature.endsWith('\n'));
    QVERIFY(Signature::check(content, signature, publicKey, SignedRole::Manifest,
                             QDateTime::currentDateTimeUtc())
                .ok());

    QByteArray tampered = content;
    tampered[2] = '3';
    QCOMPARE(Signature::check(tampered, signature, publicKey, SignedRole::Manifest,
                              QDateTime::currentDateTimeUtc())
                 .failure,
             Outcome(Failure::Invalid));
}

void TestSignature::tool_signDamagedKey_writesNoSignature()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath(QStringLiteral("secret.key"));
    QCOMPARE(runTool({QStringLiteral("keygen"), keyPath}).exitCode, 0);
    QByteArray secret = QByteArray::fromBase64(readFile(keyPath));
    secret[40] = char(secret.at(40) ^ 0x01);
    QVERIFY(writeFile(keyPath, secret.toBase64() + '\n'));

    const QString filePath = dir.filePath(QStringLiteral("soft.ini"));
    QVERIFY(writeFile(filePath, "a|http://h/a.exe\r\n"));
    QVERIFY(runTool({QStringLiteral("sign"), keyPath, filePath}).exitCode != 0);
    QVERIFY(!QFile::exists(filePath + QStringLiteral(".sig")));
}

void TestSignature::tool_verify_exitsZeroOnlyForValidSignature_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("untouched") << QString() << 0;
    QTest::newRow("file changed") << QStringLiteral("file") << 1;
    QTest::newRow("signature removed") << QStringLiteral("no signature") << 1;
    QTest::newRow("signature emptied") << QStringLiteral("empty signature") << 1;
    QTest::newRow("other key") << QStringLiteral("other key") << 1;
    QTest::newRow("signed as a list") << QStringLiteral("list role") << 1;
}

void TestSignature::tool_verify_exitsZeroOnlyForValidSignature()
{
    QFETCH(QString, change);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath(QStringLiteral("secret.key"));
    const ToolRun keygen = runTool({QStringLiteral("keygen"), keyPath});
    QCOMPARE(keygen.exitCode, 0);
    QString publicKey = QString::fromLatin1(keygen.out.trimmed());
    const QString filePath = dir.filePath(QStringLiteral("setup.ini"));
    const QString signaturePath = filePath + QStringLiteral(".sig");
    QVERIFY(writeFile(filePath, "2.0\r\n"));
    QCOMPARE(runTool({QStringLiteral("sign"), keyPath, filePath}).exitCode, 0);

    if (change == u"file") {
        QVERIFY(writeFile(filePath, "2.1\r\n"));
    } else if (change == u"list role") {
        QCOMPARE(runTool({QStringLiteral("sign"), QStringLiteral("--role"), QStringLiteral("list"),
                          keyPath, filePath})
                     .exitCode,
                 0);
    } else if (change == u"no signature") {
        QVERIFY(QFile::remove(signaturePath));
    } else if (change == u"empty signature") {
        QVERIFY(writeFile(signaturePath, QByteArray()));
    } else if (change == u"other key") {
        const ToolRun other =
            runTool({QStringLiteral("keygen"), dir.filePath(QStringLiteral("other.key"))});
        QCOMPARE(other.exitCode, 0);
        publicKey = QString::fromLatin1(other.out.trimmed());
    }

    QCOMPARE(runTool({QStringLiteral("verify"), publicKey, filePath}).exitCode, exitCode);
}

void TestSignature::tool_sign_roleSerialAndLifetime_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<SignedRole>("role");
    QTest::addColumn<qint64>("serial"); // -1: the signing time
    QTest::addColumn<qint64>("days");

    const QString roleOption = QStringLiteral("--role");
    QTest::newRow("setup.ini is a manifest") << QStringLiteral("setup.ini") << QStringList() << 0
                                             << SignedRole::Manifest << qint64(-1) << qint64(30);
    QTest::newRow("soft.ini is a list") << QStringLiteral("soft.ini") << QStringList() << 0
                                        << SignedRole::List << qint64(-1) << qint64(30);
    QTest::newRow("another name needs a role") << QStringLiteral("plugins.ini") << QStringList()
                                               << 2 << SignedRole::List << qint64(-1) << qint64(30);
    QTest::newRow("another name with a role")
        << QStringLiteral("plugins.ini") << QStringList{roleOption, QStringLiteral("list")} << 0
        << SignedRole::List << qint64(-1) << qint64(30);
    QTest::newRow("role given over the name")
        << QStringLiteral("setup.ini") << QStringList{roleOption, QStringLiteral("list")} << 0
        << SignedRole::List << qint64(-1) << qint64(30);
    QTest::newRow("serial and lifetime given")
        << QStringLiteral("setup.ini")
        << QStringList{QStringLiteral("--serial"), QStringLiteral("42"), QStringLiteral("--days"),
                       QStringLiteral("1")}
        << 0 << SignedRole::Manifest << qint64(42) << qint64(1);
    QTest::newRow("unknown role") << QStringLiteral("setup.ini")
                                  << QStringList{roleOption, QStringLiteral("plugin")} << 2
                                  << SignedRole::List << qint64(-1) << qint64(30);
    QTest::newRow("no lifetime") << QStringLiteral("setup.ini")
                                 << QStringList{QStringLiteral("--days"), QStringLiteral("0")} << 2
                                 << SignedRole::List << qint64(-1) << qint64(30);
    QTest::newRow("serial not a number")
        << QStringLiteral("setup.ini")
        << QStringList{QStringLiteral("--serial"), QStringLiteral("x")} << 2 << SignedRole::List
        << qint64(-1) << qint64(30);
}

void TestSignature::tool_sign_roleSerialAndLifetime()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(SignedRole, role);
    QFETCH(qint64, serial);
    QFETCH(qint64, days);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath(QStringLiteral("secret.key"));
    QCOMPARE(runTool({QStringLiteral("keygen"), keyPath}).exitCode, 0);
    const QString filePath = dir.filePath(fileName);
    QVERIFY(writeFile(filePath, "2.0\r\n"));

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(runTool(QStringList{QStringLiteral("sign")} + options + QStringList{keyPath, filePath})
                 .exitCode,
             exitCode);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    if (exitCode != 0) {
        QVERIFY(!QFile::exists(filePath + QStringLiteral(".sig")));
        return;
    }
    const std::optional<SignatureInfo> info =
        Signature::parse(readFile(filePath + QStringLiteral(".sig")));
    QVERIFY(info);
    QCOMPARE(info->role, role);
    if (serial >= 0) {
        QCOMPARE(info->serial, quint64(serial));
    } else {
        QVERIFY(info->serial >= quint64(before) && info->serial <= quint64(after));
    }
    const qint64 expires = info->expires.toSecsSinceEpoch();
    QVERIFY(expires >= before + days * 86400 && expires <= after + days * 86400);
}

void TestSignature::tool_show_printsWhatSignatureFileHolds()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath(QStringLiteral("secret.key"));
    QCOMPARE(runTool({QStringLiteral("keygen"), keyPath}).exitCode, 0);
    const QString filePath = dir.filePath(QStringLiteral("soft.ini"));
    QVERIFY(writeFile(filePath, kList));
    QCOMPARE(runTool({QStringLiteral("sign"), QStringLiteral("--serial"), QStringLiteral("7"),
                      keyPath, filePath})
                 .exitCode,
             0);
    const QString signaturePath = filePath + QStringLiteral(".sig");
    const std::optional<SignatureInfo> info = Signature::parse(readFile(signaturePath));
    QVERIFY(info);

    const ToolRun shown = runTool({QStringLiteral("show"), signaturePath});
    QCOMPARE(shown.exitCode, 0);
    QCOMPARE(shown.out, "role list\nserial 7\nexpires " +
                            info->expires.toString(Qt::ISODate).toLatin1() + '\n');

    QVERIFY(writeFile(signaturePath, kSignature1));
    const ToolRun old = runTool({QStringLiteral("show"), signaturePath});
    QCOMPARE(old.exitCode, 1);
    QVERIFY(old.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestSignature)
#include "tst_signature.moc"
