// Whole runs in signed mode, from the start button, with signatures made by orvelle-sign
// and by minisign itself: what is accepted, what is refused and why, what orvelle.state
// then holds.

#include "formfixture.h"
#include "platform/signature.h"
#include "platform/signedserials.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

namespace {

// A shell script that exits 0, padded with 12000 copies of fill, so installers made with different
// fill bytes have different digests.
QByteArray installer(char fill)
{
    return "#!/bin/sh\nexit 0\n" + QByteArray(12000, fill) + '\n';
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// False on a failed start, a 20 s timeout or a nonzero exit; standard output is copied only on
// success.
bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

// A publisher's key pair, made by orvelle-sign or by minisign, without a password.
class Publisher
{
public:
    // Picks the command that makes keys and signatures; both are read back through the same
    // publisher.pub and .minisig files.
    enum class Tool
    {
        OrvelleSign,
        Minisign
    };

    // The key pair lives in a temporary folder owned by the object, so the secret key exists as
    // long as the Publisher does.
    explicit Publisher(Tool tool) : m_tool(tool)
    {
        QVERIFY(m_keys.isValid());
        const QString pub = m_keys.filePath(QStringLiteral("publisher.pub"));
        // Either way publisher.pub is read afterwards; orvelle-sign is given only the secret's
        // path.
        if (tool == Tool::OrvelleSign) {
            QVERIFY(run(QStringLiteral(ORVELLE_SIGN_TOOL),
                        {QStringLiteral("keygen"), QStringLiteral("-W"), secret()}));
        } else {
            QVERIFY(run(QStringLiteral("minisign"),
                        {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub,
                         QStringLiteral("-s"), secret()}));
        }
        QFile file(pub);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The second line of publisher.pub holds the key itself, after a comment line; value(1)
        // gives an empty array when that line is missing, and the QVERIFY below then fails.
        publicKey = file.readAll().split('\n').value(1).trimmed();
        const auto key = Signature::parsePublicKey(publicKey);
        QVERIFY(key);
        // keyId is what SignedSerials files serials under and what stateLine writes.
        keyId = key->keyId;
    }

    // The .minisig of `content` for `role`.
    QByteArray sign(const QByteArray &content, const char *role, quint64 serial, int days = 30)
    {
        // Every call writes to the same file, truncated first, so each signature is taken over
        // exactly this content.
        const QString file = m_keys.filePath(QStringLiteral("file"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        out.write(content);
        out.close();
        bool signedOk = false;
        // orvelle-sign takes role, serial and days as options; minisign has none of these, so the
        // same three go into its trusted comment as role=, serial= and expires=.
        if (m_tool == Tool::OrvelleSign) {
            signedOk =
                run(QStringLiteral(ORVELLE_SIGN_TOOL),
                    {QStringLiteral("sign"), QStringLiteral("--role"), QString::fromLatin1(role),
                     QStringLiteral("--serial"), QString::number(serial), QStringLiteral("--days"),
                     QString::number(days), secret(), file});
        } else {
            // expires counts seconds since the epoch: days = 2 gives now + 172,800.
            const qint64 expires = QDateTime::currentSecsSinceEpoch() + qint64(days) * 86400;
            signedOk =
                run(QStringLiteral("minisign"),
                    {QStringLiteral("-S"), QStringLiteral("-s"), secret(), QStringLiteral("-t"),
                     QStringLiteral("role=%1 serial=%2 expires=%3")
                         .arg(QString::fromLatin1(role))
                         .arg(serial)
                         .arg(expires),
                     QStringLiteral("-m"), file});
        }
        QFile signature(file + QStringLiteral(".minisig"));
        // An empty result stands for any failure to write, sign or read back.
        return signedOk && signature.open(QIODevice::ReadOnly) ? signature.readAll() : QByteArray();
    }

    QByteArray publicKey;
    QByteArray keyId;

private:
    QString secret() const { return m_keys.filePath(QStringLiteral("publisher.key")); }

    Tool m_tool;
    QTemporaryDir m_keys;
};

// One line of orvelle.state: key id text, role and serial separated by spaces, e.g. "<id> list
// 100"; callers prepend the "orvelle-state 2" header.
QByteArray stateLine(const Publisher &publisher, const char *role, quint64 serial)
{
    return Signature::keyIdText(publisher.keyId).toLatin1() + ' ' + role + ' ' +
           QByteArray::number(serial) + '\n';
}

// A signed update site of two pinned plugins; the version installed is the one announced.
struct Site
{
    QByteArray manifest = "1.0\r\n";
    QByteArray list;
    QByteArray a = installer('a');
    QByteArray b = installer('b');

    // Each list line reads "A|<base>/a.exe|sha256=<hex>", pinning both plugins to the installers
    // this Site serves.
    explicit Site(const FormFixture &f)
    {
        const QByteArray base = f.server.base().toLatin1();
        list = "A|" + base + "/a.exe|sha256=" + sha256Hex(a) + "\r\nB|" + base +
               "/b.exe|sha256=" + sha256Hex(b) + "\r\n";
    }

    // setup2.ini claims version 1.0 and points list= at the served soft.ini; each signature is
    // served at its file's path plus ".minisig".
    void serve(FormFixture &f, const QByteArray &manifestSignature, const QByteArray &listSignature)
    {
        f.write(QStringLiteral("setup2.ini"),
                "1.0\r\nyes\r\nlist=" + f.server.base().toLatin1() + "/soft.ini\r\n");
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body(manifest));
        f.server.route(QStringLiteral("/Pelmora/setup.ini.minisig"),
                       FormFixture::body(manifestSignature));
        f.server.route(QStringLiteral("/soft.ini"), FormFixture::body(list));
        f.server.route(QStringLiteral("/soft.ini.minisig"), FormFixture::body(listSignature));
        f.server.route(QStringLiteral("/a.exe"), FormFixture::body(a));
        f.server.route(QStringLiteral("/b.exe"), FormFixture::body(b));
    }
};

// The form is shown and Command8 gets a real mouse click, so the run starts as it would from the
// start button.
void pressStart(FormFixture &f)
{
    f.form->show();
    QTest::mouseClick(f.form->Command8, Qt::LeftButton);
}

// The fixture gets the keys joined with commas as its trusted public keys.
std::function<void(Form1Setup &)> trusting(const QByteArrayList &keys)
{
    return [keys](Form1Setup &setup) { setup.publicKeys = keys.join(','); };
}

} // namespace

class SignedRunTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fails rather than skips when minisign is missing, so these tests cannot pass without it.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty())
            QFAIL("minisign is needed for these tests: scripts/setup installs it");
    }

    // Two trusted keys: the manifest signed with minisign, the list with orvelle-sign.
    void signedRun_bothTools_installsAndRecordsEachKeysSerial()
    {
        Publisher minisign(Publisher::Tool::Minisign);
        Publisher ours(Publisher::Tool::OrvelleSign);
        FormFixture f(trusting({minisign.publicKey, ours.publicKey}));
        Site site(f);
        site.serve(f, minisign.sign(site.manifest, "manifest", 42),
                   ours.sign(site.list, "list", 7));

        pressStart(f);
        QVERIFY(f.waitForEnd());

        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
        QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::Success)});
        QCOMPARE(f.starter.started, (QStringList{f.pluginPath(QStringLiteral("a.exe")),
                                                 f.pluginPath(QStringLiteral("b.exe"))}));
        // Serials are kept per key and per role: 42 for minisign's manifest, 7 for orvelle-sign's
        // list, and 0 where a key has signed nothing in that role.
        const SignedSerials state = SignedSerials::load(f.folder.path());
        QCOMPARE(state.found(), SignedSerials::Found::Good);
        QCOMPARE(state.highest(minisign.keyId, SignedRole::Manifest), quint64(42));
        QCOMPARE(state.highest(ours.keyId, SignedRole::List), quint64(7));
        QCOMPARE(state.highest(minisign.keyId, SignedRole::List), quint64(0));
    }

    // A leaked key signed the largest serial; the release that trusts only the new key
    // takes the new key's first serials.
    void signedRun_keyRotation_newKeysSerialsCountFromTheirOwn()
    {
        Publisher leaked(Publisher::Tool::OrvelleSign);
        Publisher current(Publisher::Tool::OrvelleSign);
        FormFixture f(trusting({current.publicKey}));
        // The leaked key's entries sit at kLargestSerial for both roles. Current's serial 5 is
        // still accepted because serials are compared only with the same key's record, and the
        // leaked entries are kept.
        const QByteArray before = "orvelle-state 2\n" +
                                  stateLine(leaked, "manifest", Signature::kLargestSerial) +
                                  stateLine(leaked, "list", Signature::kLargestSerial);
        f.write(SignedSerials::fileName(), before);
        Site site(f);
        site.serve(f, current.sign(site.manifest, "manifest", 5),
                   current.sign(site.list, "list", 5));

        pressStart(f);
        QVERIFY(f.waitForEnd());

        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
        const SignedSerials state = SignedSerials::load(f.folder.path());
        QCOMPARE(state.highest(current.keyId, SignedRole::Manifest), quint64(5));
        QCOMPARE(state.highest(current.keyId, SignedRole::List), quint64(5));
        QCOMPARE(state.highest(leaked.keyId, SignedRole::Manifest), Signature::kLargestSerial);
    }

    // Last week's list, genuinely signed and not expired, would hold back a plugin update.
    void signedRun_listSerial_olderRefusedSameOrNewerAccepted()
    {
        // The state holds 100 for both roles; the manifest is signed at 100 and only the list's
        // serial varies.
        QFETCH(quint64, listSerial);
        QFETCH(bool, accepted);

        Publisher publisher(Publisher::Tool::OrvelleSign);
        FormFixture f(trusting({publisher.publicKey}));
        f.write(SignedSerials::fileName(), "orvelle-state 2\n" +
                                               stateLine(publisher, "manifest", 100) +
                                               stateLine(publisher, "list", 100));
        Site site(f);
        site.serve(f, publisher.sign(site.manifest, "manifest", 100),
                   publisher.sign(site.list, "list", listSerial));

        pressStart(f);
        QVERIFY(f.waitForEnd());

        const QString message = f.messages.texts.value(0);
        QCOMPARE(f.server.requestCount(QStringLiteral("/a.exe")), accepted ? 1 : 0);
        // The recorded list serial never goes down: 99 leaves 100, and 101 raises it to 101.
        QCOMPARE(SignedSerials::load(f.folder.path()).highest(publisher.keyId, SignedRole::List),
                 qMax(listSerial, quint64(100)));
        if (accepted) {
            QCOMPARE(message, QStringLiteral("安装完成！"));
            return;
        }
        // On refusal nothing is started, the run ends with ListFailed, the message names both 99
        // and 100, and soft.ini is not kept.
        QVERIFY(f.starter.started.isEmpty());
        QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::ListFailed)});
        QVERIFY2(message.contains(QStringLiteral("插件列表的序号 99 低于本机已接受过的 100")),
                 qPrintable(message));
        QVERIFY(!f.exists(QStringLiteral("soft.ini")));
    }
    void signedRun_listSerial_olderRefusedSameOrNewerAccepted_data()
    {
        QTest::addColumn<quint64>("listSerial");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("an older list replayed") << quint64(99) << false;
        QTest::newRow("the same list again") << quint64(100) << true;
        QTest::newRow("a newer list") << quint64(101) << true;
    }

    // A damaged state: read for what it still holds, told in the log and the last message,
    // kept aside, and never replaced by lower serials than it held.
    void signedRun_damagedState_toldKeptAsideNeverLowered()
    {
        QFETCH(QByteArray, damagedLines);
        QFETCH(quint64, listSerial);
        QFETCH(bool, accepted);

        Publisher publisher(Publisher::Tool::OrvelleSign);
        FormFixture f(trusting({publisher.publicKey}));
        // damagedLines use KEY where the publisher's key id text goes.
        const QByteArray damaged =
            damagedLines.replace("KEY", Signature::keyIdText(publisher.keyId).toLatin1());
        f.write(SignedSerials::fileName(), damaged);
        Site site(f);
        site.serve(f, publisher.sign(site.manifest, "manifest", 10),
                   publisher.sign(site.list, "list", listSerial));

        pressStart(f);
        QVERIFY(f.waitForEnd());

        const QString message = f.messages.texts.value(0);
        QVERIFY2(message.contains(QStringLiteral("签名序号记录 orvelle.state 无法读取")),
                 qPrintable(message));
        // The notice about the damaged state comes with the completion message when the run is
        // accepted, and with the refusal otherwise.
        QCOMPARE(message.startsWith(QStringLiteral("安装完成！")), accepted);
        QCOMPARE(f.server.requestCount(QStringLiteral("/a.exe")), accepted ? 1 : 0);
        QVERIFY(f.read(QStringLiteral("orvelle.log")).contains("warning"));

        // The damaged file is set aside once under a ".damaged-" name, byte for byte.
        const QStringList aside =
            QDir(f.folder.path())
                .entryList({SignedSerials::fileName() + QStringLiteral(".damaged-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(f.read(aside.first()), damaged);
        // A fresh, well-formed state holds manifest 10 and list 100 in both rows: the junk row
        // accepted list 100, and the other kept the 100 it could still read instead of taking 99.
        const SignedSerials state = SignedSerials::load(f.folder.path());
        QCOMPARE(state.found(), SignedSerials::Found::Good);
        QCOMPARE(state.highest(publisher.keyId, SignedRole::Manifest), quint64(10));
        QCOMPARE(state.highest(publisher.keyId, SignedRole::List), quint64(100));
    }
    void signedRun_damagedState_toldKeptAsideNeverLowered_data()
    {
        QTest::addColumn<QByteArray>("damagedLines");
        QTest::addColumn<quint64>("listSerial");
        QTest::addColumn<bool>("accepted");
        // The first row has nothing readable, so list 100 is accepted as if nothing had been seen.
        // In the second row the list line still gives 100 while the manifest line with a control
        // byte is not read, so list 99 is refused.
        QTest::newRow("junk: read as nothing accepted yet")
            << QByteArray("\x01\x02 not a state\n") << quint64(100) << true;
        QTest::newRow("a readable line still counts")
            << QByteArray("orvelle-state 2\nKEY list 100\nKEY manifest \x01\n") << quint64(99)
            << false;
    }

    void signedRun_signatureExpiringSoon_loggedWithItsDate()
    {
        // The manifest signature lasts 30 days and the list's only 2, so exactly one expiry note
        // is logged, for the list, carrying the UTC date two days ahead in ISO form.
        Publisher publisher(Publisher::Tool::Minisign);
        FormFixture f(trusting({publisher.publicKey}));
        Site site(f);
        site.serve(f, publisher.sign(site.manifest, "manifest", 3, 30),
                   publisher.sign(site.list, "list", 3, 2));

        pressStart(f);
        QVERIFY(f.waitForEnd());

        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
        const QList<QByteArray> notes = f.read(QStringLiteral("orvelle.log")).split('\n');
        QList<QByteArray> expiring;
        for (const QByteArray &line : notes) {
            if (line.contains(QStringLiteral("签名将于").toUtf8()))
                expiring.append(line);
        }
        QCOMPARE(expiring.size(), 1);
        QVERIFY2(expiring.first().contains("| list | note |"), expiring.first().constData());
        const QByteArray day =
            QDateTime::currentDateTimeUtc().addDays(2).date().toString(Qt::ISODate).toLatin1();
        QVERIFY2(expiring.first().contains(day), expiring.first().constData());
    }

    // A signature the server cannot give for the moment is waited out as its file is.
    void signedRun_signatureUnavailableAtFirst_retriedAndRunGoesOn_data()
    {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QByteArray>("retryAfter"); // empty: none
        QTest::addColumn<int>("refusals");

        // Each row serves one signature path with that many 503 answers before the real signature;
        // a retryAfter of "1" asks for one second.
        QTest::newRow("manifest's, 503")
            << QStringLiteral("/Pelmora/setup.ini.minisig") << QByteArray() << 1;
        QTest::newRow("manifest's, 503 with Retry-After: 1")
            << QStringLiteral("/Pelmora/setup.ini.minisig") << QByteArray("1") << 1;
        QTest::newRow("list's, 503 twice")
            << QStringLiteral("/soft.ini.minisig") << QByteArray() << 2;
    }
    void signedRun_signatureUnavailableAtFirst_retriedAndRunGoesOn()
    {
        QFETCH(QString, signature);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, refusals);

        Publisher publisher(Publisher::Tool::OrvelleSign);
        FormFixture f(trusting({publisher.publicKey}));
        Site site(f);
        const QByteArray manifestSignature = publisher.sign(site.manifest, "manifest", 5);
        const QByteArray listSignature = publisher.sign(site.list, "list", 5);
        site.serve(f, manifestSignature, listSignature);
        ScriptedResponse unavailable;
        unavailable.status = 503;
        unavailable.reason = "Service Unavailable";
        unavailable.body = "busy";
        if (!retryAfter.isEmpty())
            unavailable.headers = {{QByteArrayLiteral("Retry-After"), retryAfter}};
        // routeSequence answers requests in this order: the 503 copies first, then the signature
        // itself.
        QList<ScriptedResponse> answers(refusals, unavailable);
        answers.append(FormFixture::body(
            signature.startsWith(QStringLiteral("/soft")) ? listSignature : manifestSignature));
        f.server.routeSequence(signature, answers);
        QElapsedTimer clock;
        clock.start();

        pressStart(f);
        QVERIFY(f.waitForEnd(20000));

        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
        QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::Success)});
        // One request per refusal plus the one that succeeds.
        QCOMPARE(f.server.requestCount(signature), refusals + 1);
        // The server's own wait is kept, not the short one of the tests.
        if (!retryAfter.isEmpty())
            QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
        const QByteArrayList lines = f.read(QStringLiteral("orvelle.log")).split('\n');
        int retries = 0;
        for (const QByteArray &line : lines) {
            // Each 503 is logged as a note line naming HTTP 503, one per refusal.
            if (line.contains("| note |") && line.contains("HTTP 503"))
                ++retries;
        }
        QCOMPARE(retries, refusals);
    }

    // The manifest is signed by a key the form does not trust. The message names that key, the run
    // ends with UpdateCheckFailed before soft.ini is requested, and no orvelle.state is written.
    void signedRun_untrustedKey_refusedNamingIt()
    {
        Publisher trusted(Publisher::Tool::OrvelleSign);
        Publisher stranger(Publisher::Tool::Minisign);
        FormFixture f(trusting({trusted.publicKey}));
        Site site(f);
        site.serve(f, stranger.sign(site.manifest, "manifest", 3),
                   trusted.sign(site.list, "list", 3));

        pressStart(f);
        QVERIFY(f.waitForEnd());

        const QString message = f.messages.texts.value(0);
        QVERIFY2(message.contains(Signature::keyIdText(stranger.keyId)), qPrintable(message));
        QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::UpdateCheckFailed)});
        QCOMPARE(f.server.requestCount(QStringLiteral("/soft.ini")), 0);
        QVERIFY(!f.exists(SignedSerials::fileName()));
    }
};

QTEST_MAIN(SignedRunTest)
#include "tst_signedrun.moc"
