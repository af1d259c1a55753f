/*
 * Runs Form1 against FormFixture's local HTTP server to check how downloads are screened. Plugin
 * names that are not plain file names are passed over unrequested. Sha256 pins decide whether a
 * fetched file replaces the copy on disk, and they are checked again when the installer is
 * started. A transfer slower than its window is dropped, a manifest is acted on only when its
 * minisig verifies against a configured key, and HTTPS is verified and not turned into plain HTTP.
 * Each test builds its own fixture, sets routes or DownList, starts a run, waits for Command6 or
 * an exit, then inspects requests, files and counters.
 */
#include "formfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {

// Lowercase hex digest, the form the tests put after "sha256=" in DownList entries and manifests.
QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// 16 << 20 is 16,777,216 bytes of a single value, so two bodies made here have the same size and
// differ only in content; the same-size rows of pin_table rely on this.
QByteArray pluginBody(char fill)
{
    return QByteArray(16 << 20, fill);
}

// Returns false when the program cannot be started, has not finished within 20 s, or exits
// nonzero; standard output is copied only on success, so the caller's buffer is untouched
// otherwise.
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

} // namespace

class SecurityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each bad name is routed at /files/<name>, so any attempt to fetch it would show in
    // server.requests(); the good entry after it proves the run carries on past the skipped one.
    void pluginName_notPlain_passedOverWithoutRequest()
    {
        QFETCH(QString, name);
        FormFixture f;
        const QString target = QStringLiteral("/files/") + name;
        f.server.route(target, FormFixture::body(pluginBody('x')));
        f.server.route(QStringLiteral("/files/good.exe"), FormFixture::body(pluginBody('g')));
        // Built from raw bytes rather than through server.url(), so the name reaches the form
        // exactly as written in the data row.
        f.form->DownList[0] = "Bad|" + f.server.base().toUtf8() + target.toUtf8();
        f.form->DownList[1] = "Good|" + f.server.url(QStringLiteral("/files/good.exe")).toEncoded();
        Form1::press(f.form->Command1);

        // Command6 showing marks the end of the download phase; the wait gives up after 10 s.
        QVERIFY(QTest::qWaitFor([&] { return !f.form->Command6->isHidden(); }, 10000));
        QStringList requested = f.server.requests();
        // Only which paths were asked for matters here, so repeated requests for good.exe count
        // once.
        requested.removeDuplicates();
        QCOMPARE(requested, QStringList{QStringLiteral("/files/good.exe")});
        QCOMPARE(f.form->DoneCount, qint16(1));
        // A DoneList entry pairs the label with the saved file name.
        QCOMPARE(f.form->DoneList[0], QByteArray("Good|good.exe"));
        // Pelmora holds only good.exe, so nothing was written under a bad name either.
        QCOMPARE(QDir(f.path(QStringLiteral("Pelmora"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("good.exe")});
    }
    // Every row is a name that is not a plain file name: a parent reference, reserved device names
    // with and without extension, a stream suffix, backslash separators, a trailing dot, a
    // wildcard and a query part.
    void pluginName_notPlain_passedOverWithoutRequest_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("device") << QStringLiteral("CON");
        QTest::newRow("device with extension") << QStringLiteral("nul.exe");
        QTest::newRow("stream") << QStringLiteral("a.exe:hidden");
        QTest::newRow("backslash") << QStringLiteral("..\\..\\evil.exe");
        QTest::newRow("trailing dot") << QStringLiteral("tool.exe.");
        QTest::newRow("forbidden char") << QStringLiteral("a*b.exe");
        QTest::newRow("query part") << QStringLiteral("tool.exe?v=2");
    }

    // existing is what Pelmora/tool.exe holds before the run (null for no file), pinnedTo is the
    // content whose digest goes into the entry, and bodiesSent says whether the body must be
    // fetched in full.
    void pin_table()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QByteArray, served);
        QFETCH(QByteArray, pinnedTo);
        QFETCH(bool, done);
        QFETCH(QByteArray, fileAfter);
        QFETCH(int, bodiesSent);

        FormFixture f;
        QVERIFY(QDir(f.folder.path()).mkpath(QStringLiteral("Pelmora")));
        // isNull rather than isEmpty keeps "no file" apart from an empty file.
        if (!existing.isNull())
            f.write(QStringLiteral("Pelmora/tool.exe"), existing);
        f.server.route(QStringLiteral("/tool.exe"), FormFixture::body(served));
        // The third field pins the download to the digest of pinnedTo, not of served.
        f.form->DownList[0] = "Tool|" + f.server.url(QStringLiteral("/tool.exe")).toEncoded() +
                              "|sha256=" + sha256Hex(pinnedTo);
        Form1::press(f.form->Command1);

        QVERIFY(QTest::qWaitFor([&] { return !f.form->Command6->isHidden(); }, 10000));
        QCOMPARE(f.form->DoneCount, qint16(done ? 1 : 0));
        QCOMPARE(f.read(QStringLiteral("Pelmora/tool.exe")), fileAfter);
        // No .orvelle-part file is left in the work folder, whether the download was kept or
        // discarded.
        QCOMPARE(QDir(f.path(QStringLiteral("Pelmora/.orvelle")))
                     .entryList({QStringLiteral("*.orvelle-part")}),
                 QStringList());
        // A skipped body is aborted, but loopback buffers let several MiB through, so only
        // a fetched one is counted exactly; the untouched file shows the skip.
        if (bodiesSent != 0)
            QCOMPARE(f.server.bodyBytesSent(QStringLiteral("/tool.exe")), qint64(served.size()));
    }
    // The rows trace how size and digest decide. When existing equals good, size and digest both
    // match the pin, so nothing is fetched and bodiesSent is 0. The 'c' file has the same 16 MiB
    // size but another digest, so it is fetched again. pluginBody('o') plus "x" is one byte
    // longer, so it is fetched; evil's digest then fails the pin and the file stays as it was.
    void pin_table_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QByteArray>("pinnedTo");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QByteArray>("fileAfter");
        QTest::addColumn<int>("bodiesSent");

        const QByteArray good = pluginBody('g');
        const QByteArray evil = pluginBody('e');
        QTest::newRow("match") << QByteArray() << good << good << true << good << 1;
        QTest::newRow("mismatch: discarded")
            << QByteArray() << evil << good << false << QByteArray() << 1;
        QTest::newRow("mismatch keeps the previous copy")
            << pluginBody('o') + "x" << evil << good << false << pluginBody('o') + "x" << 1;
        QTest::newRow("same size, right content: not fetched")
            << good << good << good << true << good << 0;
        QTest::newRow("same size, other content: fetched again")
            << pluginBody('c') << good << good << true << good << 1;
    }

    // The pin is checked a second time when installers are started: tool.exe matched when
    // downloaded but is rewritten afterwards, so only other.exe is started and the run ends with
    // InstallerNotStarted.
    void pin_fileChangedBeforeStart_notStarted()
    {
        FormFixture f;
        f.write(QStringLiteral("setup2.ini"), "1.0\r\nyes\r\nlist=x\r\n");
        QByteArray script = "#!/bin/sh\n";
        // "#!/bin/sh\n" plus 12000 '#' and a newline makes 12,011 bytes; other.exe gets one more
        // '#' so the two bodies differ.
        script += QByteArray(12000, '#') + "\n";
        f.server.route(QStringLiteral("/tool.exe"), FormFixture::body(script));
        f.server.route(QStringLiteral("/other.exe"), FormFixture::body(script + "#"));
        f.form->LocalCfg[1] = "no";
        f.form->DownList[0] = "Tool|" + f.server.url(QStringLiteral("/tool.exe")).toEncoded() +
                              "|sha256=" + sha256Hex(script);
        f.form->DownList[1] = "Other|" + f.server.url(QStringLiteral("/other.exe")).toEncoded();
        Form1::press(f.form->Command1);
        QVERIFY(QTest::qWaitFor([&] { return !f.form->Command6->isHidden(); }, 10000));
        // Both downloads completed, tool.exe's digest matching its pin at that point.
        QCOMPARE(f.form->DoneCount, qint16(2));

        // Changed on disk after its download, before the user presses Next.
        f.write(QStringLiteral("Pelmora/tool.exe"), script + "rm -rf \"$HOME\"\n");
        // Pressing Next is what starts the installers; starter.started lists the paths the form
        // asked to run.
        Form1::press(f.form->Command6);
        QCOMPARE(f.starter.started, QStringList{f.pluginPath(QStringLiteral("other.exe"))});
        QCOMPARE(f.messages.texts.size(), 1);
        // The single message names the plugin and carries the text describe() gives for a
        // PinMismatch, tying the wording to that failure kind.
        QVERIFY2(
            f.messages.texts.first().contains(QStringLiteral("插件“Tool”的安装程序未能启动：") +
                                              describe(Failure::of(FailureKind::PinMismatch))),
            qPrintable(f.messages.texts.first()));
        QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::InstallerNotStarted)});
    }

    // At 100 bytes every 250 ms the 16 MiB body would take 16,777,216 / 400 ≈ 41,943 s. Data keeps
    // arriving, so only an overall time window for the transfer can end it within the 30 s wait.
    void slowTransfer_failsAfterItsWindow_previousCopyIntact()
    {
        FormFixture f;
        QVERIFY(QDir(f.folder.path()).mkpath(QStringLiteral("Pelmora")));
        f.write(QStringLiteral("Pelmora/slow.exe"), "old");
        ScriptedResponse slow;
        slow.body = pluginBody('s');
        slow.trickleBytes = 100;
        slow.trickleIntervalMs = 250; // 400 B/s, never a stall
        f.server.route(QStringLiteral("/slow.exe"), slow);
        f.form->DownList[0] = "Slow|" + f.server.url(QStringLiteral("/slow.exe")).toEncoded();
        Form1::press(f.form->Command1);
        QVERIFY(QTest::qWaitFor([&] { return !f.form->Command6->isHidden(); }, 30000));
        // Nothing counted as done and "old" remains, so the partial download never replaced it.
        QCOMPARE(f.form->DoneCount, qint16(0));
        QCOMPARE(f.read(QStringLiteral("Pelmora/slow.exe")), QByteArray("old"));
    }

    // Two key pairs are made, but the form is told only the first public key. Rows sign with the
    // right key, the other key or not at all, and may alter the manifest after signing.
    void signedFiles_table()
    {
        QFETCH(QString, signedWith); // "right", "other" or "" for no signature
        QFETCH(bool, tamper);
        QFETCH(bool, accepted);

        QTemporaryDir keys;
        QByteArray publicKey, otherKey;
        const QString secret = keys.filePath(QStringLiteral("secret"));
        const QString otherSecret = keys.filePath(QStringLiteral("other"));
        // keygen -W writes the secret key file without a password; its standard output is taken as
        // the public key and trimmed before going into Form1Setup.publicKeys.
        QVERIFY(run(QStringLiteral(ORVELLE_SIGN_TOOL),
                    {QStringLiteral("keygen"), QStringLiteral("-W"), secret}, &publicKey));
        QVERIFY(run(QStringLiteral(ORVELLE_SIGN_TOOL),
                    {QStringLiteral("keygen"), QStringLiteral("-W"), otherSecret}, &otherKey));

        FormFixture f([&](Form1Setup &setup) { setup.publicKeys = publicKey.trimmed(); });
        Form1 &form = *f.form;

        const QByteArray settings = "1.0\r\nno\r\nlist=x\r\n";
        f.write(QStringLiteral("setup2.ini"), settings);
        const QByteArray updater = "#!/bin/sh\n" + QByteArray(12000, '#') + "\n";
        // Signed, the manifest vouches for the updater through its digest.
        const QByteArray manifest = "2.0\r\nsha256=" + sha256Hex(updater) + "\r\n";
        const QString manifestFile = keys.filePath(QStringLiteral("setup.ini"));
        QFile out(manifestFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(manifest);
        out.close();
        // Only signed rows route a .minisig; the missing-signature row leaves that path unrouted.
        if (!signedWith.isEmpty()) {
            QVERIFY(run(QStringLiteral(ORVELLE_SIGN_TOOL),
                        {QStringLiteral("sign"), signedWith == u"right" ? secret : otherSecret,
                         manifestFile}));
            QFile sig(manifestFile + QStringLiteral(".minisig"));
            QVERIFY(sig.open(QIODevice::ReadOnly));
            f.server.route(QStringLiteral("/Pelmora/setup.ini.minisig"),
                           FormFixture::body(sig.readAll()));
        }
        // The signature covers the untouched manifest; the tampered row serves "2.1" in place of
        // "2.0", a one-byte change.
        f.server.route(
            QStringLiteral("/Pelmora/setup.ini"),
            FormFixture::body(tamper ? QByteArray(manifest).replace("2.0", "2.1") : manifest));
        f.server.route(QStringLiteral("/Pelmora/update.exe"), FormFixture::body(updater));

        // Calling the timer slot directly starts the update check at once.
        form.Timer3_Timer();
        QVERIFY(QTest::qWaitFor([&] { return f.exit.count > 0; }, 10000));
        // Acceptance means the updater is fetched once, the first line of setup2.ini becomes the
        // manifest's 2.0 while its other lines stay, and one program is started; any refusal
        // leaves all three untouched.
        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/update.exe")), accepted ? 1 : 0);
        QCOMPARE(f.read(QStringLiteral("setup2.ini")),
                 accepted ? QByteArray("2.0\r\nno\r\nlist=x\r\n") : settings);
        QCOMPARE(f.starter.started.size(), accepted ? 1 : 0);
        // No setup.ini is left in the folder in any row.
        QVERIFY(!f.exists(QStringLiteral("setup.ini")));
    }
    void signedFiles_table_data()
    {
        QTest::addColumn<QString>("signedWith");
        QTest::addColumn<bool>("tamper");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("valid signature") << QStringLiteral("right") << false << true;
        QTest::newRow("tampered by one byte") << QStringLiteral("right") << true << false;
        QTest::newRow("wrong key") << QStringLiteral("other") << false << false;
        QTest::newRow("missing signature") << QString() << false << false;
    }

    // A key is configured but soft.ini has no .minisig route, so the list is refused: a.exe is
    // never requested and soft.ini is not kept.
    void unsignedList_withKey_nothingDownloaded()
    {
        QTemporaryDir keys;
        QByteArray publicKey;
        QVERIFY(run(QStringLiteral(ORVELLE_SIGN_TOOL),
                    {QStringLiteral("keygen"), QStringLiteral("-W"),
                     keys.filePath(QStringLiteral("secret"))},
                    &publicKey));
        FormFixture f([&](Form1Setup &setup) { setup.publicKeys = publicKey.trimmed(); });
        Form1 &form = *f.form;
        f.server.route(
            QStringLiteral("/soft.ini"),
            FormFixture::body("A|" + f.server.url(QStringLiteral("/a.exe")).toEncoded() + "\r\n"));
        // The list= line gives the list's URL on the fixture server.
        form.LocalCfg[2] = "list=" + f.server.base().toLatin1() + "/soft.ini";
        Form1::press(form.Command4);
        QVERIFY(QTest::qWaitFor([&] { return f.exit.count > 0; }, 10000));
        QCOMPARE(f.server.requestCount(QStringLiteral("/a.exe")), 0);
        QVERIFY(!f.exists(QStringLiteral("soft.ini")));
    }

    void https_verifiedAndNeverDowngradedToHttp()
    {
        QTemporaryDir certs;
        const QString cert = certs.filePath(QStringLiteral("cert.pem"));
        const QString key = certs.filePath(QStringLiteral("key.pem"));
        if (!run(QStringLiteral("openssl"),
                 {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                  QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                  key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
                  QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                  QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")}))
            QSKIP("openssl cannot make a test certificate here");

        // The plain server answers "9.9" for setup.ini. The checks below expect "1.0" over HTTPS
        // and no setup.ini request here, so the HTTPS answer did not come from this server.
        FormFixture plain;
        plain.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("9.9\r\n"));
        QProcess tls;
        // The TLS_SERVER script is given the certificate, the key and the plain server's base, and
        // prints its own port as its first line.
        tls.start(QStringLiteral("python3"),
                  {QStringLiteral(TLS_SERVER), cert, key, plain.server.base()});
        QVERIFY(tls.waitForReadyRead(10000));
        const QString base =
            QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(tls.readLine().trimmed());
        // Set up once the port is read, so any later QVERIFY or QCOMPARE return still kills the
        // helper process.
        const auto stop = qScopeGuard([&] {
            tls.kill();
            tls.waitForFinished();
        });

        const auto fetch = [&](const QString &url) {
            QNetworkAccessManager network;
            return HttpTransfer::fetchWhole(network, url, 1024, FormFixture::shortLimits()).body;
        };
        // Not trusted yet: the certificate is verified, not ignored, and the failure
        // carries the certificate's complaint.
        {
            QNetworkAccessManager network;
            const HttpTransfer::Whole untrusted =
                HttpTransfer::fetchWhole(network, base + QStringLiteral("/Pelmora/setup.ini"), 1024,
                                         FormFixture::shortLimits());
            QVERIFY(!untrusted.body);
            QVERIFY(untrusted.failure && untrusted.failure->kind == FailureKind::Tls);
            QVERIFY2(describe(*untrusted.failure).contains(u"TLS") &&
                         !untrusted.failure->detail.isEmpty(),
                     qPrintable(describe(*untrusted.failure)));
        }

        // The test certificate is added to the process-wide default configuration, and the guard
        // puts the earlier configuration back when the test returns.
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration original = trusting;
        trusting.addCaCertificates(cert);
        QSslConfiguration::setDefaultConfiguration(trusting);
        const auto restore =
            qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });

        QCOMPARE(fetch(base + QStringLiteral("/Pelmora/setup.ini")),
                 std::optional<QByteArray>("1.0\r\n"));
        // Even with the certificate trusted, /to-plain yields no body.
        QVERIFY(!fetch(base + QStringLiteral("/to-plain")));
        QCOMPARE(plain.server.requestCount(QStringLiteral("/Pelmora/setup.ini")), 0);
    }
};

QTEST_MAIN(SecurityTest)
#include "tst_security.moc"
