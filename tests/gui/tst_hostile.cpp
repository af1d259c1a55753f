// Hostile servers and crafted program folders: each attack fails safely, with its reason
// in the run's record, and changes no file and starts no program it should not.

#include "formfixture.h"
#include "platform/signedserials.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QPushButton>

namespace {

QByteArray sha256Hex(const QByteArray &bytes)
{
    // Lowercase hex of the SHA-256, the form the manifest and list lines carry after sha256=.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A real installer of a size the length rule lets through.
QByteArray installer(char fill)
{
    // 17 header bytes plus 12000 fill plus a newline make 12018 bytes, which is why the
    // partial-content test announces bytes 0-12017.
    return "#!/bin/sh\nexit 0\n" + QByteArray(12000, fill) + '\n';
}

bool runTool(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(QStringLiteral(ORVELLE_SIGN_TOOL), args);
    // A timeout after 20 s or a nonzero exit code counts as failure, and standard output is kept
    // only when `out` is given.
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

// Every file under `folder` with its content, by relative path; links are listed by
// their target.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden and System widen the walk to dot-files and special entries; a link is recorded by its
    // target rather than read through, so a retargeted link counts as a change and the linked
    // file's content stays out of the snapshot. A file that cannot be opened is recorded as empty.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QFile file(path);
        files.insert(QDir(folder).relativeFilePath(path),
                     info.isSymLink()
                         ? "-> " + info.symLinkTarget().toUtf8()
                         : (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()));
    }
    return files;
}

// The files that changed, appeared or went away between two snapshots.
QStringList changes(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    QStringList changed;
    for (auto it = after.begin(); it != after.end(); ++it) {
        // A path new in `after` is compared with the placeholder and so counts as changed; the
        // second loop adds paths that disappeared, and sorting makes the result comparable to a
        // fixed expected list.
        if (before.value(it.key(), QByteArrayLiteral("(absent)")) != it.value())
            changed.append(it.key());
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            changed.append(it.key());
    }
    changed.sort();
    return changed;
}

// A publisher's key pair and signatures made with it.
struct Publisher
{
    Publisher()
    {
        QVERIFY(keys.isValid());
        // keygen writes the secret key to secret() and prints the public key, which is trimmed of
        // its line ending before the form is given it.
        QVERIFY(runTool({QStringLiteral("keygen"), QStringLiteral("-W"), secret()}, &publicKey));
        publicKey = publicKey.trimmed();
    }
    QString secret() const { return keys.filePath(QStringLiteral("secret")); }

    // The .minisig for `content`, signed as the file `name` (which gives its role).
    QByteArray sign(const QByteArray &content, const QString &name, const QStringList &options = {})
    {
        // The content is written under `name` inside the key folder so the signature is made over
        // that file name, and the tool leaves name.minisig beside it. Options go between sign and
        // the key, as with --serial 100 below; any failure returns an empty array.
        const QString file = keys.filePath(name);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        out.write(content);
        out.close();
        if (!runTool(QStringList{QStringLiteral("sign")} + options + QStringList{secret(), file}))
            return {};
        QFile sig(file + QStringLiteral(".minisig"));
        return sig.open(QIODevice::ReadOnly) ? sig.readAll() : QByteArray();
    }

    QTemporaryDir keys;
    QByteArray publicKey;
};

const QList<FailureKind> &kinds(const FormFixture &f, RunStep step)
{
    // The list is static and cleared on every call, so a returned reference holds only until the
    // next call; each test uses it at once.
    static QList<FailureKind> found;
    found.clear();
    for (const RunEvent &event : f.form->record().events()) {
        if (event.step == step && event.failure)
            found.append(event.failure->kind);
    }
    return found;
}

} // namespace

class HostileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Signed files swapped, unpinned or replayed: refused, and nothing is started.
    void signedMode_attack_refusedWithReason()
    {
        QFETCH(QString, attack);
        Publisher publisher;
        // Giving the form the publisher's public key is what puts this run in signed mode.
        FormFixture f([&](Form1Setup &setup) { setup.publicKeys = publisher.publicKey; });
        const QByteArray base = f.server.base().toLatin1();
        const QByteArray updater = installer('u');
        const QByteArray plugin = installer('p');
        const QByteArray settings = "1.0\r\nyes\r\nlist=" + base + "/soft.ini\r\n";
        f.write(QStringLiteral("setup2.ini"), settings);

        // The baseline is a genuine 2.0 manifest pinning the updater's hash, with refusal expected
        // at the manifest step as SignatureInvalid; the list-as-manifest, replay and padding rows
        // keep those expectations and change only what is served.
        QByteArray manifest = "2.0\r\nsha256=" + sha256Hex(updater) + "\r\n";
        QByteArray manifestSig = publisher.sign(manifest, QStringLiteral("setup.ini"));
        QByteArray list = "Tool|" + base + "/tool.exe|sha256=" + sha256Hex(plugin) + "\r\n";
        RunStep refusedStep = RunStep::Manifest;
        FailureKind reason = FailureKind::SignatureInvalid;
        // A genuine manifest that was used raises the highest serial accepted here.
        QStringList expectedChanges;
        if (attack == u"list served as manifest") {
            // The publisher's genuine list and its signature, under the manifest's names.
            manifest = "1.0|" + base + "/tool.exe\r\n";
            // Signed as soft.ini rather than setup.ini, so the signature is genuine but made for
            // the list's role.
            manifestSig = publisher.sign(manifest, QStringLiteral("soft.ini"));
        } else if (attack == u"manifest without the updater's pin") {
            // A validly signed 2.0 manifest with no sha256 line is accepted, so refusal moves to
            // the updater step with NotPinned, and the serial file is the one expected change.
            manifest = "2.0\r\n";
            manifestSig = publisher.sign(manifest, QStringLiteral("setup.ini"));
            refusedStep = RunStep::Updater;
            reason = FailureKind::NotPinned;
            expectedChanges = {SignedSerials::fileName()};
        } else if (attack == u"older manifest replayed") {
            // The manifest is signed with serial 100 after 200 is accepted for this key and the
            // manifest role, so the served copy is older than one already seen.
            manifestSig = publisher.sign(manifest, QStringLiteral("setup.ini"),
                                         {QStringLiteral("--serial"), QStringLiteral("100")});
            QVERIFY(SignedSerials::load(f.folder.path())
                        .accept(Signature::parsePublicKey(publisher.publicKey)->keyId,
                                SignedRole::Manifest, 200)
                        .ok);
        } else if (attack.startsWith(u"signature padded")) {
            // A genuine signature followed by more than a signature file can hold, whether
            // just past that or far past it: one reason, too long to be a signature.
            manifestSig += QByteArray(attack.endsWith(u"1 MiB") ? 1 << 20 : 5000, '\n');
        } else if (attack == u"list entry without a pin") {
            // Version 1.0 matches the one in setup2.ini and the list is signed genuinely, so the
            // first refusal is the unpinned Tool entry at the plugin step.
            manifest = "1.0\r\n";
            manifestSig = publisher.sign(manifest, QStringLiteral("setup.ini"));
            list = "Tool|" + base + "/tool.exe\r\n";
            refusedStep = RunStep::Plugin;
            reason = FailureKind::NotPinned;
            expectedChanges = {SignedSerials::fileName()};
        }
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body(manifest));
        f.server.route(QStringLiteral("/Pelmora/setup.ini.minisig"),
                       FormFixture::body(manifestSig));
        f.server.route(QStringLiteral("/Pelmora/update.exe"), FormFixture::body(updater));
        f.server.route(QStringLiteral("/soft.ini"), FormFixture::body(list));
        f.server.route(QStringLiteral("/soft.ini.minisig"),
                       FormFixture::body(publisher.sign(list, QStringLiteral("soft.ini"))));
        f.server.route(QStringLiteral("/tool.exe"), FormFixture::body(plugin));
        // Taken after every route and file is in place, so only what the run itself writes shows
        // up.
        const auto before = snapshot(f.folder.path());

        f.form->Timer3_Timer();
        QVERIFY(f.waitForEnd());

        QVERIFY2(kinds(f, refusedStep).contains(reason), qPrintable(f.messages.texts.value(0)));
        // Neither the updater nor the plugin may even be requested, let alone started.
        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/update.exe")), 0);
        QCOMPARE(f.server.requestCount(QStringLiteral("/tool.exe")), 0);
        QVERIFY(f.starter.started.isEmpty());
        QCOMPARE(f.read(QStringLiteral("setup2.ini")), settings);
        // A nonzero exit and no completion message show the run ended as a failure.
        QVERIFY(f.exit.codes.value(0) != 0);
        QVERIFY(!f.messages.texts.value(0).contains(QStringLiteral("安装完成！")));
        // Only the run's own bookkeeping changed (the list, its log, the plugin folder).
        QStringList changed = changes(before, snapshot(f.folder.path()));
        // Every row writes the log and downloads soft.ini, so these two are removed before
        // comparing; the serial file is expected only in the rows that accept a genuine manifest.
        changed.removeAll(QStringLiteral("orvelle.log"));
        changed.removeAll(QStringLiteral("soft.ini"));
        QCOMPARE(changed, expectedChanges);
    }
    void signedMode_attack_refusedWithReason_data()
    {
        QTest::addColumn<QString>("attack");
        // Each row is one variant of what is served; the two padding rows share one branch and are
        // told apart by the row name's ending.
        for (const char *attack : {"list served as manifest", "manifest without the updater's pin",
                                   "older manifest replayed", "list entry without a pin",
                                   "signature padded to 5000 bytes", "signature padded to 1 MiB"})
            QTest::newRow(attack) << QString::fromLatin1(attack);
    }

    // A plugin's name never reaches the program's own files or steps.
    void pluginNamedLikeProgramFile_staysAPlugin()
    {
        // Each row names the plugin after one of the program's own files; it must land under
        // Pelmora/ while update.exe and setup2.ini in the program folder keep their content.
        QFETCH(QString, name);
        FormFixture f;
        const QByteArray base = f.server.base().toLatin1();
        const QByteArray settings = "1.0\r\nyes\r\nlist=" + base + "/soft.ini\r\n";
        f.write(QStringLiteral("setup2.ini"), settings);
        f.write(QStringLiteral("update.exe"), "the installed updater");
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.0\r\n"));
        f.server.route(QStringLiteral("/soft.ini"),
                       FormFixture::body("Named|" + base + "/files/" + name.toLatin1() + "\r\n"));
        const QByteArray body = installer('n');
        f.server.route(QStringLiteral("/files/") + name, FormFixture::body(body));

        f.form->Timer3_Timer();
        QVERIFY(f.waitForEnd());

        QCOMPARE(f.read(QStringLiteral("Pelmora/") + name), body);
        QCOMPARE(f.read(QStringLiteral("update.exe")), QByteArray("the installed updater"));
        QCOMPARE(f.read(QStringLiteral("setup2.ini")), settings);
        // A plugin named setup.ini is served from /files/, so the manifest path is still asked for
        // exactly once and the updater never.
        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/setup.ini")), 1);
        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/update.exe")), 0);
        QCOMPARE(f.starter.started, QStringList{f.pluginPath(name)});
        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
    }
    void pluginNamedLikeProgramFile_staysAPlugin_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name :
             {"update.exe", "xupdate.exe.txt", "setup.ini", "soft.ini", "setup2.ini"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // The program folder's own name never picks a step.
    void programFolderPath_runAsEverywhere()
    {
        QFETCH(QString, folderName);
        QString programFolder;
        FormFixture f([&](Form1Setup &setup) {
            // The lambda runs while the fixture builds its setup, so the folder exists and
            // programFolder is filled in before the form is constructed.
            programFolder = setup.programFolder + u'/' + folderName;
            QVERIFY(QDir().mkpath(programFolder));
            setup.programFolder = programFolder;
        });
        const QByteArray base = f.server.base().toLatin1();
        QFile settings(programFolder + QStringLiteral("/setup2.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("1.0\r\nyes\r\nlist=" + base + "/soft.ini\r\n");
        settings.close();
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.0\r\n"));
        f.server.route(QStringLiteral("/soft.ini"),
                       FormFixture::body("A|" + base + "/a.exe\r\nB|" + base + "/b.exe\r\n"));
        f.server.route(QStringLiteral("/a.exe"), FormFixture::body(installer('a')));
        f.server.route(QStringLiteral("/b.exe"), FormFixture::body(installer('b')));

        f.form->Timer3_Timer();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
        // The exact request sequence shows the folder name led to no extra or skipped step.
        QCOMPARE(f.server.requests(),
                 (QStringList{QStringLiteral("/Pelmora/setup.ini"), QStringLiteral("/soft.ini"),
                              QStringLiteral("/a.exe"), QStringLiteral("/b.exe")}));
        QCOMPARE(f.starter.started,
                 (QStringList{programFolder + QStringLiteral("/Pelmora/a.exe"),
                              programFolder + QStringLiteral("/Pelmora/b.exe")}));

        // A second run keeps both plugins by their length: no body is fetched again.
        f.server.clearRequests();
        // A second form over the same folder, with its own exit and message recorders but the
        // first form's starter and connectivity, stands for the next start of the program.
        Form1Setup again;
        again.programFolder = programFolder;
        again.serverBase = f.server.base();
        again.transferLimits = FormFixture::shortLimits();
        RecordingExit exit;
        RecordingMessages messages;
        Form1 second(again, {messages, exit, f.starter, *f.connectivity});
        second.Timer3_Timer();
        // The second run's end is seen through its exit being recorded, within 10 s.
        QVERIFY(QTest::qWaitFor([&] { return exit.count > 0; }, 10000));
        QCOMPARE(f.server.bodyBytesSent(QStringLiteral("/a.exe")), 0);
        QCOMPARE(f.server.bodyBytesSent(QStringLiteral("/b.exe")), 0);
    }
    void programFolderPath_runAsEverywhere_data()
    {
        QTest::addColumn<QString>("folderName");
        for (const char *name :
             {"soft.ini backup", "old setup.ini files", "update.exe.d", "tools.ini"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // What arrives as the manifest must be one; otherwise no update and nothing written.
    void manifest_notAManifest_noUpdate()
    {
        // Every row must fail once at the manifest step, exit with UpdateCheckFailed, request no
        // updater and leave the folder as it was apart from the log.
        QFETCH(ScriptedResponse, answer);
        FormFixture f;
        const QByteArray settings =
            "1.0\r\nyes\r\nlist=" + f.server.base().toLatin1() + "/soft.ini\r\n";
        f.write(QStringLiteral("setup2.ini"), settings);
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), answer);
        f.server.route(QStringLiteral("/Pelmora/update.exe"), FormFixture::body(installer('u')));
        const auto before = snapshot(f.folder.path());

        f.form->Timer3_Timer();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/update.exe")), 0);
        QVERIFY(f.starter.started.isEmpty());
        QCOMPARE(kinds(f, RunStep::Manifest).size(), 1);
        QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::UpdateCheckFailed)});
        QStringList changed = changes(before, snapshot(f.folder.path()));
        changed.removeAll(QStringLiteral("orvelle.log"));
        QCOMPARE(changed, QStringList());
    }
    void manifest_notAManifest_noUpdate_data()
    {
        QTest::addColumn<ScriptedResponse>("answer");
        // A sign-in page over 20000 bytes long, the kind a network portal serves in place of the
        // real file.
        QByteArray page =
            "<!DOCTYPE html>\r\n<html><head><title>Sign in to the network</title></head>"
            "<body>" +
            QByteArray(20000, 'x') + "</body></html>\r\n";
        QTest::newRow("captive portal page") << FormFixture::body(page);
        QTest::newRow("empty") << FormFixture::body(QByteArray());
        // The length 10 is given because the literal starts with a zero byte, which would
        // otherwise end it at once.
        QTest::newRow("binary junk") << FormFixture::body(QByteArray("\x00\x01\x7f\xfe junk", 10));
        QTest::newRow("version of 65 bytes") << FormFixture::body(QByteArray(65, '9') + "\r\n");
        ScriptedResponse noContent;
        noContent.status = 204;
        noContent.reason = "No Content";
        QTest::newRow("204") << noContent;
        ScriptedResponse huge;
        // 300 MiB with no Content-Length, so only a bound on how much is read can end the
        // transfer.
        huge.generatedSize = 300 << 20;
        huge.sendContentLength = false;
        QTest::newRow("endless manifest") << huge;
    }

    // Only the whole file counts: a partial answer never replaces a good copy.
    void partialContent_isAFailure_previousCopyKept()
    {
        FormFixture f;
        QVERIFY(QDir(f.folder.path()).mkpath(QStringLiteral("Pelmora")));
        // The old copy is 12021 bytes, so it differs from the 12018-byte slice in length as well
        // as content.
        const QByteArray old = installer('o') + "old";
        f.write(QStringLiteral("Pelmora/p.exe"), old);
        ScriptedResponse slice = FormFixture::body(installer('s'));
        slice.status = 206;
        slice.reason = "Partial Content";
        // The range covers exactly the slice's 12018 bytes but announces a total of 99999, so the
        // body is only part of a file.
        slice.headers = {{"Content-Range", "bytes 0-12017/99999"}};
        f.server.route(QStringLiteral("/p.exe"), slice);
        f.form->LocalCfg[1] = "yes";
        f.form->DownList[0] = "P|" + f.server.url(QStringLiteral("/p.exe")).toEncoded();
        Form1::press(f.form->Command1);
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.read(QStringLiteral("Pelmora/p.exe")), old);
        // Exactly one failure, of kind HttpStatus, is recorded for the plugin step.
        QCOMPARE(kinds(f, RunStep::Plugin), QList<FailureKind>{FailureKind::HttpStatus});
        QVERIFY(f.starter.started.isEmpty());
    }

    // An endless list is refused at its bound, not read into memory whole.
    void endlessList_refusedAtItsBound()
    {
        FormFixture f;
        ScriptedResponse endless;
        // 300 MiB with no Content-Length; the test allows 30 s and expects TooLarge with no
        // soft.ini written.
        endless.generatedSize = qint64(300) << 20;
        endless.sendContentLength = false;
        f.server.route(QStringLiteral("/soft.ini"), endless);
        // LocalCfg[2] is set to the list= line so the list step fetches the endless route.
        f.form->LocalCfg[2] = "list=" + f.server.base().toLatin1() + "/soft.ini";
        Form1::press(f.form->Command4);
        QVERIFY(f.waitForEnd(30000));
        QCOMPARE(kinds(f, RunStep::List), QList<FailureKind>{FailureKind::TooLarge});
        QVERIFY(!f.exists(QStringLiteral("soft.ini")));
        QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::ListFailed)});
    }

    // A link planted as a plugin is never kept, hashed or started, and what it points to
    // stays as it was.
    void plantedLink_neverKeptOrStarted()
    {
        FormFixture f;
        QTemporaryDir outside;
        const QByteArray body = installer('g');
        // The victim gets the body's exact length, so a check by length alone could not tell the
        // link from a finished download.
        const QString target = outside.filePath(QStringLiteral("victim"));
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write(QByteArray(body.size(), 'v')); // the announced length
        victim.close();
        QVERIFY(QDir(f.folder.path()).mkpath(QStringLiteral("Pelmora")));
        // The link sits at the path the plugin would be saved to and points outside the program
        // folder.
        QVERIFY(QFile::link(target, f.pluginPath(QStringLiteral("a.bin"))));
        f.server.route(QStringLiteral("/a.bin"), FormFixture::body(body));
        f.form->LocalCfg[1] = "yes";
        f.form->DownList[0] = "A|" + f.server.url(QStringLiteral("/a.bin")).toEncoded();
        Form1::press(f.form->Command1);
        QVERIFY(f.waitForEnd());

        QCOMPARE(f.server.requestCount(QStringLiteral("/a.bin")), 1);
        // Afterwards the plugin path must be a regular file with the served body, and the victim
        // must still hold its 'v' bytes.
        QVERIFY(!QFileInfo(f.pluginPath(QStringLiteral("a.bin"))).isSymLink());
        QCOMPARE(f.read(QStringLiteral("Pelmora/a.bin")), body);
        QFile after(target);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray(body.size(), 'v'));
        QCOMPARE(f.starter.started, QStringList{f.pluginPath(QStringLiteral("a.bin"))});
    }
};

QTEST_MAIN(HostileTest)
#include "tst_hostile.moc"
