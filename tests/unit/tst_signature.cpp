#include "signature.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
    return {process.exitCode(), process.readAllStandardOutput()};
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

class TestSignature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verify_signatureAndKey_acceptsOnlyExactMatch_data();
    void verify_signatureAndKey_acceptsOnlyExactMatch();
    void tool_keygen_writesOwnerOnlyKeyOfPrintedPublicKey();
    void tool_keygenExistingFile_keepsIt();
    void tool_signedFile_verifiesAndTamperedDoesNot();
    void tool_signDamagedKey_writesNoSignature();
    void tool_verify_exitsZeroOnlyForValidSignature_data();
    void tool_verify_exitsZeroOnlyForValidSignature();
};

void TestSignature::verify_signatureAndKey_acceptsOnlyExactMatch_data()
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

void TestSignature::verify_signatureAndKey_acceptsOnlyExactMatch()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, key);
    QFETCH(bool, valid);

    QCOMPARE(Signature::verify(message, signature, key), valid);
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
    QCOMPARE(QByteArray::fromBase64(signature.trimmed()).size(), 64);
    QVERIFY(Signature::verify(content, signature, publicKey));

    QByteArray tampered = content;
    tampered[2] = '3';
    QVERIFY(!Signature::verify(tampered, signature, publicKey));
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
    const QString filePath = dir.filePath(QStringLiteral("update.exe"));
    const QString signaturePath = filePath + QStringLiteral(".sig");
    QVERIFY(writeFile(filePath, "#!/bin/sh\nexit 0\n"));
    QCOMPARE(runTool({QStringLiteral("sign"), keyPath, filePath}).exitCode, 0);

    if (change == u"file") {
        QVERIFY(writeFile(filePath, "#!/bin/sh\nexit 1\n"));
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

QTEST_GUILESS_MAIN(TestSignature)
#include "tst_signature.moc"
