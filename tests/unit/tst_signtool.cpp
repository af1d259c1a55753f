// orvelle-sign as publishers run it, and its files against minisign's own, both ways.

#include "platform/signature.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// The default exit code of -1 marks a run that did not start or did not end normally, so no
// expected 0, 1 or 2 can match it.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program, feeds input on stdin, and waits for it to finish.
Run run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    // A process that fails to start within 10 seconds yields the default Run.
    if (!process.waitForStarted(10000))
        return {};
    process.write(input);
    // Closing stdin gives the program end of input; the "given once" and "none" password rows
    // depend on this.
    process.closeWriteChannel();
    // Deriving a key from a password takes seconds and 1 GiB on purpose.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    // stdout and stderr are collected separately, so tests can check which stream a message went
    // to.
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

Run tool(const QStringList &arguments, const QByteArray &input = {})
{
    // The tool's path comes from the ORVELLE_SIGN_TOOL macro, set at build time.
    return run(QStringLiteral(ORVELLE_SIGN_TOOL), arguments, input);
}

QString minisign()
{
    // findExecutable gives an empty string when minisign is not on PATH; initTestCase checks for
    // that.
    return QStandardPaths::findExecutable(QStringLiteral("minisign"));
}

// The base64 line of a public key file.
QByteArray publicLineOf(const QString &path)
{
    // value(1) returns an empty array for a file shorter than two lines, instead of asserting.
    return readFile(path).trimmed().split('\n').value(1).trimmed();
}

QByteArray comment(const char *role, quint64 serial, qint64 days = 30)
{
    // The trusted comment layout the tests sign with minisign. expires is in epoch seconds, so the
    // default 30 days gives now + 2592000.
    return QByteArray("role=") + role + " serial=" + QByteArray::number(serial) +
           " expires=" + QByteArray::number(QDateTime::currentSecsSinceEpoch() + days * 86400);
}

Signature::Verdict checkFile(const QString &path, const QByteArray &keys, SignedRole role)
{
    // The signature is read from the signed file's path plus ".minisig"; checking is against the
    // current UTC time.
    return Signature::check(readFile(path), readFile(path + QStringLiteral(".minisig")), keys, role,
                            QDateTime::currentDateTimeUtc());
}

} // namespace

// Registered so SignedRole can be a data column.
Q_DECLARE_METATYPE(SignedRole)

class TestSignTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void keygen_withoutPassword_writesMinisignKeyPairOwnerOnly();
    void keygen_existingFile_keepsEverything_data();
    void keygen_existingFile_keepsEverything();
    void keygen_passwordNotGivenTwiceAlike_writesNothing_data();
    void keygen_passwordNotGivenTwiceAlike_writesNothing();
    void sign_roleSerialAndLifetime_data();
    void sign_roleSerialAndLifetime();
    void sign_damagedKey_writesNoSignature();
    void verify_exitsZeroOnlyForValidSignature_data();
    void verify_exitsZeroOnlyForValidSignature();
    void show_printsWhatSignatureHoldsAndTimeLeft();
    void show_minisignDefaultComment_saysWhatIsMissing();

    void minisignSignature_isCheckedByProgram_data();
    void minisignSignature_isCheckedByProgram();
    void toolSignature_isVerifiedByMinisign();
    void passwordProtectedKeys_workBothWays();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // A key pair without password: secret.key and secret.pub.
    QByteArray keygen(const QString &name = QStringLiteral("secret"))
    {
        // With -W the key is written without a password. The tool prints the public key line,
        // which is returned trimmed, or empty on failure, so callers check for emptiness.
        const Run made = tool(
            {QStringLiteral("keygen"), QStringLiteral("-W"), path(name + QStringLiteral(".key"))});
        return made.exitCode == 0 ? made.out.trimmed() : QByteArray();
    }
    QString file(const QString &name, const QByteArray &content)
    {
        const QString filePath = path(name);
        // An empty path tells the caller the write failed.
        return writeFile(filePath, content) ? filePath : QString();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSignTool::initTestCase()
{
#ifdef Q_OS_WIN
    // The Windows build's tests run where the publisher's other tool is not installed.
    if (minisign().isEmpty())
        QSKIP("minisign is not installed here");
#endif
    // Outside Windows, a missing minisign fails the whole run instead of skipping it.
    if (minisign().isEmpty())
        QFAIL("minisign is needed for these tests: scripts/setup installs it");
}

void TestSignTool::init()
{
    // Every test and row gets a fresh directory; the old one is deleted when the pointer is
    // replaced or destroyed.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSignTool::keygen_withoutPassword_writesMinisignKeyPairOwnerOnly()
{
    const Run made =
        tool({QStringLiteral("keygen"), QStringLiteral("-W"), path(QStringLiteral("p.key"))});
    QCOMPARE(made.exitCode, 0);

    const QFileInfo secret(path(QStringLiteral("p.key")));
    QVERIFY(secret.isFile());
    // All group and other bits must be clear, leaving the secret key readable by its owner only.
    QCOMPARE(secret.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                     QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
             QFile::Permissions());
    QVERIFY(readFile(secret.filePath()).startsWith("untrusted comment: "));

    const QByteArrayList pub = readFile(path(QStringLiteral("p.pub"))).split('\n');
    // Splitting text that ends with a line end gives an empty third element.
    QCOMPARE(pub.size(), 3); // two lines and the final line end
    const auto key = Signature::parsePublicKey(pub.at(1));
    QVERIFY(key);
    // The public key's first line carries the same key id text the library derives.
    QCOMPARE(pub.at(0), "untrusted comment: minisign public key " +
                            Signature::keyIdText(key->keyId).toLatin1());
    // What it prints is what a build takes.
    QCOMPARE(made.out, pub.at(1) + '\n');
}

void TestSignTool::keygen_existingFile_keepsEverything_data()
{
    QTest::addColumn<QString>("existing");
    QTest::newRow("secret key file") << QStringLiteral("k.key");
    QTest::newRow("public key file") << QStringLiteral("k.pub");
}

void TestSignTool::keygen_existingFile_keepsEverything()
{
    QFETCH(QString, existing);
    // Only one file of the pair exists beforehand.
    QVERIFY(writeFile(path(existing), "an older key"));

    const Run made =
        tool({QStringLiteral("keygen"), QStringLiteral("-W"), path(QStringLiteral("k.key"))});
    // Either existing file blocks keygen with exit 1. The directory still holds only that file,
    // with its bytes unchanged.
    QCOMPARE(made.exitCode, 1);
    QVERIFY(made.err.contains("already exists"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{existing});
    QCOMPARE(readFile(path(existing)), QByteArrayLiteral("an older key"));
}

void TestSignTool::keygen_passwordNotGivenTwiceAlike_writesNothing_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("said");

    QTest::newRow("two different passwords")
        << QByteArrayLiteral("one\ntwo\n") << QByteArrayLiteral("differ");
    QTest::newRow("given once") << QByteArrayLiteral("one\n") << QByteArrayLiteral("twice");
    QTest::newRow("none") << QByteArray() << QByteArrayLiteral("twice");
    // Two empty lines mean no password, and the message points to -W.
    QTest::newRow("empty") << QByteArrayLiteral("\n\n") << QByteArrayLiteral("-W");
}

void TestSignTool::keygen_passwordNotGivenTwiceAlike_writesNothing()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, said);

    // Without -W, keygen reads the password twice from stdin.
    const Run made = tool({QStringLiteral("keygen"), path(QStringLiteral("k.key"))}, input);
    QCOMPARE(made.exitCode, 1);
    QVERIFY2(made.err.contains(said), made.err.constData());
    // No secret or public key file is left after any of these failures.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());
}

void TestSignTool::sign_roleSerialAndLifetime_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<SignedRole>("role");
    QTest::addColumn<qint64>("serial"); // -1: the signing time
    QTest::addColumn<qint64>("days");

    const QString role = QStringLiteral("--role");
    const QString serial = QStringLiteral("--serial");
    const QString days = QStringLiteral("--days");
    const QString setup = QStringLiteral("setup.ini");
    // With no --role, the role follows the file name: setup.ini gives a manifest and soft.ini a
    // list.
    QTest::newRow("setup.ini is a manifest")
        << setup << QStringList() << 0 << SignedRole::Manifest << qint64(-1) << qint64(30);
    QTest::newRow("soft.ini is a list") << QStringLiteral("soft.ini") << QStringList() << 0
                                        << SignedRole::List << qint64(-1) << qint64(30);
    // Exit 2 is what these rows expect for a rejected command line; the role, serial and days
    // columns of such rows go unread.
    QTest::newRow("another name needs a role") << QStringLiteral("plugins.ini") << QStringList()
                                               << 2 << SignedRole::List << qint64(-1) << qint64(30);
    QTest::newRow("another name with a role")
        << QStringLiteral("plugins.ini") << QStringList{role, QStringLiteral("list")} << 0
        << SignedRole::List << qint64(-1) << qint64(30);
    // --role wins over the role the file name would give.
    QTest::newRow("role given over the name") << setup << QStringList{role, QStringLiteral("list")}
                                              << 0 << SignedRole::List << qint64(-1) << qint64(30);
    QTest::newRow("serial and lifetime given")
        << setup << QStringList{serial, QStringLiteral("42"), days, QStringLiteral("1")} << 0
        << SignedRole::Manifest << qint64(42) << qint64(1);
    // 2^63-1 and 400 days are the largest accepted values.
    QTest::newRow("largest serial, longest lifetime")
        << setup
        << QStringList{serial, QStringLiteral("9223372036854775807"), days, QStringLiteral("400")}
        << 0 << SignedRole::Manifest << qint64(9223372036854775807LL) << qint64(400);
    QTest::newRow("lifetime over 400 days") << setup << QStringList{days, QStringLiteral("401")}
                                            << 2 << SignedRole::List << qint64(-1) << qint64(0);
    QTest::newRow("no lifetime") << setup << QStringList{days, QStringLiteral("0")} << 2
                                 << SignedRole::List << qint64(-1) << qint64(0);
    QTest::newRow("serial zero") << setup << QStringList{serial, QStringLiteral("0")} << 2
                                 << SignedRole::List << qint64(-1) << qint64(0);
    QTest::newRow("serial 2^63") << setup
                                 << QStringList{serial, QStringLiteral("9223372036854775808")} << 2
                                 << SignedRole::List << qint64(-1) << qint64(0);
    QTest::newRow("serial not a number") << setup << QStringList{serial, QStringLiteral("x")} << 2
                                         << SignedRole::List << qint64(-1) << qint64(0);
    QTest::newRow("unknown role") << setup << QStringList{role, QStringLiteral("plugin")} << 2
                                  << SignedRole::List << qint64(-1) << qint64(0);
}

void TestSignTool::sign_roleSerialAndLifetime()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(SignedRole, role);
    QFETCH(qint64, serial);
    QFETCH(qint64, days);

    const QByteArray publicKey = keygen();
    QVERIFY(!publicKey.isEmpty());
    // The content ends in CR LF; signing and checking it must not depend on line ends.
    const QString signedFile = file(fileName, "2.0\r\n");

    // Taking the time before and after the run gives the window the default serial and the expiry
    // must fall in.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Run signing = tool(QStringList{QStringLiteral("sign")} + options +
                             QStringList{path(QStringLiteral("secret.key")), signedFile});
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(signing.exitCode, exitCode);
    if (exitCode != 0) {
        // A refused sign writes no signature file.
        QVERIFY(!QFile::exists(signedFile + QStringLiteral(".minisig")));
        QVERIFY(!signing.err.isEmpty());
        return;
    }
    const Signature::Verdict verdict = checkFile(signedFile, publicKey, role);
    QVERIFY2(verdict.ok(), qPrintable(Signature::failureTextEnglish(verdict)));
    QCOMPARE(verdict.info.role, role);
    if (serial >= 0)
        QCOMPARE(verdict.info.serial, quint64(serial));
    else
        QVERIFY(verdict.info.serial >= quint64(before) && verdict.info.serial <= quint64(after));
    const qint64 expires = verdict.info.expires.toSecsSinceEpoch();
    // The expiry is the signing time plus days × 86400, e.g. 1 day adds 86400 seconds.
    QVERIFY(expires >= before + days * 86400 && expires <= after + days * 86400);
}

void TestSignTool::sign_damagedKey_writesNoSignature()
{
    QVERIFY(!keygen().isEmpty());
    const QString keyPath = path(QStringLiteral("secret.key"));
    QByteArrayList lines = readFile(keyPath).split('\n');
    QByteArray key = QByteArray::fromBase64(lines.at(1));
    // Flips the lowest bit of one byte of the decoded key.
    key[100] = char(key.at(100) ^ 0x01); // inside the secret key
    lines[1] = key.toBase64();
    QVERIFY(QFile::remove(keyPath));
    // The re-encoded line replaces the second line of the key file; the other lines are kept.
    QVERIFY(writeFile(keyPath, lines.join('\n')));

    const QString signedFile = file(QStringLiteral("soft.ini"), "a|http://h/a.exe\r\n");
    const Run signing = tool({QStringLiteral("sign"), keyPath, signedFile});
    QCOMPARE(signing.exitCode, 1);
    // The tool notices the damage itself and exits 1 instead of signing with the altered key.
    QVERIFY(signing.err.contains("damaged"));
    QVERIFY(!QFile::exists(signedFile + QStringLiteral(".minisig")));
}

void TestSignTool::verify_exitsZeroOnlyForValidSignature_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("untouched") << QString() << 0;
    QTest::newRow("public key file given") << QStringLiteral("key file") << 0;
    QTest::newRow("among several keys") << QStringLiteral("several keys") << 0;
    QTest::newRow("file changed") << QStringLiteral("file") << 1;
    QTest::newRow("signature removed") << QStringLiteral("no signature") << 1;
    QTest::newRow("signature emptied") << QStringLiteral("empty signature") << 1;
    QTest::newRow("other key") << QStringLiteral("other key") << 1;
    QTest::newRow("signed as a list") << QStringLiteral("list role") << 1;
}

void TestSignTool::verify_exitsZeroOnlyForValidSignature()
{
    QFETCH(QString, change);
    QFETCH(int, exitCode);

    // keygen's output is the base64 public key line, which verify takes directly as text.
    QString publicKey = QString::fromLatin1(keygen());
    const QString signedFile = file(QStringLiteral("setup.ini"), "2.0\r\n");
    const QString signature = signedFile + QStringLiteral(".minisig");
    const QString secret = path(QStringLiteral("secret.key"));
    QCOMPARE(tool({QStringLiteral("sign"), secret, signedFile}).exitCode, 0);

    if (change == u"key file") {
        publicKey = path(QStringLiteral("secret.pub"));
    } else if (change == u"several keys") {
        // Several keys are given comma-separated; one match is enough.
        publicKey = QString::fromLatin1(keygen(QStringLiteral("other"))) + u',' + publicKey;
    } else if (change == u"file") {
        QVERIFY(writeFile(signedFile, "2.1\r\n"));
    } else if (change == u"list role") {
        // Signing again with --role list replaces the manifest signature, so verifying setup.ini,
        // which expects a manifest, fails.
        QCOMPARE(tool({QStringLiteral("sign"), QStringLiteral("--role"), QStringLiteral("list"),
                       secret, signedFile})
                     .exitCode,
                 0);
    } else if (change == u"no signature") {
        QVERIFY(QFile::remove(signature));
    } else if (change == u"empty signature") {
        // An empty signature file exists but holds nothing to parse.
        QVERIFY(writeFile(signature, QByteArray()));
    } else if (change == u"other key") {
        publicKey = QString::fromLatin1(keygen(QStringLiteral("other")));
    }

    const Run verified = tool({QStringLiteral("verify"), publicKey, signedFile});
    QCOMPARE(verified.exitCode, exitCode);
    // stderr stays empty exactly when verification succeeds.
    QCOMPARE(verified.err.isEmpty(), exitCode == 0);
}

void TestSignTool::show_printsWhatSignatureHoldsAndTimeLeft()
{
    const auto key = Signature::parsePublicKey(keygen());
    QVERIFY(key);
    const QString signedFile = file(QStringLiteral("soft.ini"), "a|http://h/a.exe\r\n");
    // Signed as a list from the name soft.ini, with serial 7 and a 3-day lifetime.
    QCOMPARE(tool({QStringLiteral("sign"), QStringLiteral("--serial"), QStringLiteral("7"),
                   QStringLiteral("--days"), QStringLiteral("3"),
                   path(QStringLiteral("secret.key")), signedFile})
                 .exitCode,
             0);

    const Run shown = tool({QStringLiteral("show"), signedFile + QStringLiteral(".minisig")});
    QCOMPARE(shown.exitCode, 0);
    const QByteArray id = Signature::keyIdText(key->keyId).toLatin1();
    // Each label is padded with spaces before its value, as these fields show.
    QVERIFY2(shown.out.contains("key id   " + id + '\n'), shown.out.constData());
    QVERIFY(shown.out.contains("role     list\n"));
    QVERIFY(shown.out.contains("serial   7\n"));
    // Signed a moment ago for 3 days: 2 days and 23 hours left, and a reminder.
    QVERIFY2(shown.out.contains("(2 days 23 hours left: sign again soon)\n"),
             shown.out.constData());
}

void TestSignTool::show_minisignDefaultComment_saysWhatIsMissing()
{
    const QString signedFile = file(QStringLiteral("setup.ini"), "2.0\r\n");
    const QString pub = path(QStringLiteral("m.pub"));
    const QString secret = path(QStringLiteral("m.key"));
    // A minisign key pair without a password.
    QCOMPARE(run(minisign(), {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub,
                              QStringLiteral("-s"), secret})
                 .exitCode,
             0);
    // Without -t, minisign writes its own default trusted comment, which carries a timestamp but
    // no role.
    QCOMPARE(run(minisign(), {QStringLiteral("-S"), QStringLiteral("-s"), secret,
                              QStringLiteral("-m"), signedFile})
                 .exitCode,
             0);

    const Run shown = tool({QStringLiteral("show"), signedFile + QStringLiteral(".minisig")});
    // show still prints the trusted comment to stdout, but exits 1 and names the missing role
    // field on stderr.
    QCOMPARE(shown.exitCode, 1);
    QVERIFY(shown.out.contains("trusted  timestamp:"));
    QVERIFY2(shown.err.contains("has no role field"), shown.err.constData());
    // verify refuses such a signature for the same reason.
    const Run verified = tool({QStringLiteral("verify"), pub, signedFile});
    QCOMPARE(verified.exitCode, 1);
    QVERIFY(verified.err.contains("has no role field"));
}

void TestSignTool::minisignSignature_isCheckedByProgram_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("ED, minisign's default") << QStringList();
    // -l makes minisign write the legacy kind of signature, so both kinds are checked.
    QTest::newRow("Ed, the legacy kind") << QStringList{QStringLiteral("-l")};
}

void TestSignTool::minisignSignature_isCheckedByProgram()
{
    QFETCH(QStringList, options);

    const QString pub = path(QStringLiteral("publisher.pub"));
    const QString secret = path(QStringLiteral("publisher.key"));
    QCOMPARE(run(minisign(), {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub,
                              QStringLiteral("-s"), secret})
                 .exitCode,
             0);
    const QString manifest = file(QStringLiteral("setup.ini"), "2.0\r\nsha256=abc\r\n");
    // The role and serial come from a trusted comment passed with -t, in the form comment()
    // builds.
    QCOMPARE(run(minisign(),
                 QStringList{QStringLiteral("-S"), QStringLiteral("-s"), secret,
                             QStringLiteral("-t"), QString::fromLatin1(comment("manifest", 42)),
                             QStringLiteral("-m"), manifest} +
                     options)
                 .exitCode,
             0);

    // The library checks against the base64 line of minisign's public key file.
    const Signature::Verdict verdict = checkFile(manifest, publicLineOf(pub), SignedRole::Manifest);
    QVERIFY2(verdict.ok(), qPrintable(Signature::failureTextEnglish(verdict)));
    QCOMPARE(verdict.info.serial, quint64(42));
    // The verdict's key id is the one inside minisign's public key.
    QCOMPARE(verdict.info.keyId, Signature::parsePublicKey(publicLineOf(pub))->keyId);
    // The tool also takes a minisign public key file as its key argument.
    QCOMPARE(tool({QStringLiteral("verify"), pub, manifest}).exitCode, 0);
    // As a list it is refused: the role is signed.
    QCOMPARE(checkFile(manifest, publicLineOf(pub), SignedRole::List).failure,
             std::optional(Signature::Failure::WrongRole));
}

void TestSignTool::toolSignature_isVerifiedByMinisign()
{
    const QByteArray publicKey = keygen();
    const QString list = file(QStringLiteral("soft.ini"), "A|https://h/a.exe|sha256=abc\r\n");
    QCOMPARE(tool({QStringLiteral("sign"), QStringLiteral("--serial"), QStringLiteral("17"),
                   path(QStringLiteral("secret.key")), list})
                 .exitCode,
             0);

    // -P passes the tool's printed public key line directly to minisign.
    const Run verified =
        run(minisign(), {QStringLiteral("-V"), QStringLiteral("-P"), QString::fromLatin1(publicKey),
                         QStringLiteral("-m"), list});
    QCOMPARE(verified.exitCode, 0);
    // minisign shows the trusted comment the tool wrote, with role, serial and expiry.
    QVERIFY2(verified.out.contains("Trusted comment: role=list serial=17 expires="),
             verified.out.constData());

    // After the file is changed, minisign rejects it, this time checked with the .pub file the
    // tool wrote.
    QVERIFY(writeFile(list, "A|https://evil/a.exe|sha256=abc\r\n"));
    QVERIFY(run(minisign(), {QStringLiteral("-V"), QStringLiteral("-p"),
                             path(QStringLiteral("secret.pub")), QStringLiteral("-m"), list})
                .exitCode != 0);
}

void TestSignTool::passwordProtectedKeys_workBothWays()
{
    const QString manifest = file(QStringLiteral("setup.ini"), "2.0\r\n");
    const QString signature = manifest + QStringLiteral(".minisig");

    // A key of orvelle-sign, encrypted by default, unlocked by minisign.
    const QString ours = path(QStringLiteral("ours.key"));
    // Without -W the tool asks twice and encrypts the key with the password given.
    const Run made = tool({QStringLiteral("keygen"), ours}, "correct horse\ncorrect horse\n");
    QCOMPARE(made.exitCode, 0);
    // Scrypt-protected: the key's public half, kept inside the secret key, is not readable.
    const QByteArray secretKey = QByteArray::fromBase64(readFile(ours).split('\n').value(1));
    QCOMPARE(secretKey.mid(2, 2), QByteArrayLiteral("Sc"));
    // The bytes there in the stored secret key differ from the public key the tool printed.
    QVERIFY(secretKey.mid(54 + 8 + 32, 32) != QByteArray::fromBase64(made.out).mid(10));
    // minisign reads the password from stdin to unlock the tool's key.
    QCOMPARE(run(minisign(),
                 {QStringLiteral("-S"), QStringLiteral("-s"), ours, QStringLiteral("-t"),
                  QString::fromLatin1(comment("manifest", 5)), QStringLiteral("-m"), manifest},
                 "correct horse\n")
                 .exitCode,
             0);
    // The signature minisign made with the tool's key passes the library check.
    QVERIFY(checkFile(manifest, made.out.trimmed(), SignedRole::Manifest).ok());

    // A wrong password signs nothing and says so.
    QVERIFY(QFile::remove(signature));
    const Run wrong = tool({QStringLiteral("sign"), ours, manifest}, "battery staple\n");
    QCOMPARE(wrong.exitCode, 1);
    QVERIFY2(wrong.err.contains("wrong password"), wrong.err.constData());
    // A wrong password exits 1 and leaves no signature file behind.
    QVERIFY(!QFile::exists(signature));

    // A key of minisign, encrypted, unlocked by orvelle-sign.
    const QString theirs = path(QStringLiteral("theirs.key"));
    const QString theirsPub = path(QStringLiteral("theirs.pub"));
    // minisign, without -W, asks for the password twice.
    QCOMPARE(
        run(minisign(),
            {QStringLiteral("-G"), QStringLiteral("-p"), theirsPub, QStringLiteral("-s"), theirs},
            "tr0ub4dor\ntr0ub4dor\n")
            .exitCode,
        0);
    // The tool unlocks minisign's encrypted key with the password from stdin.
    QCOMPARE(tool({QStringLiteral("sign"), theirs, manifest}, "tr0ub4dor\n").exitCode, 0);
    // minisign accepts the tool's signature, checked against minisign's own public key file.
    QCOMPARE(run(minisign(), {QStringLiteral("-V"), QStringLiteral("-p"), theirsPub,
                              QStringLiteral("-m"), manifest})
                 .exitCode,
             0);
}

QTEST_GUILESS_MAIN(TestSignTool)
#include "tst_signtool.moc"
