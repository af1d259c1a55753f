/*
 * Interrupts the downloader while it writes and checks that the files it was replacing survive
 * whole. One test runs the killchild helper on a slow 256 MiB plugin and kills it once its staged
 * part in Pelmora/.orvelle passes 2 MiB. It then expects the old plugin and setup2.ini unchanged,
 * and the part removed when a form opens the folder. Another kills the helper at random moments
 * while it rewrites setup2.ini. A third fills a 512 KiB tmpfs with a 4 MiB download and expects
 * the old copy kept and the next plugin still installed.
 */
#include "formfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <csignal>

namespace {

QByteArray pluginList(const TestHttpServer &server, const QString &name)
{
    return "Big|" + server.url(QStringLiteral("/files/") + name).toEncoded() + "\r\n";
}

// SIGKILL gives the child no chance to run any cleanup, so the disk holds exactly what the kill
// interrupted; waitForFinished then reaps it, waiting up to 5000 ms.
void killHard(QProcess &process)
{
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished(5000);
}

} // namespace

class DurabilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedMidDownload_previousCopyIntact_nextStartCleansUp()
    {
        FormFixture f;
        const QByteArray settings =
            "1.0\r\nno\r\nlist=" + f.server.base().toLatin1() + "/soft.ini\r\n";
        f.write(QStringLiteral("setup2.ini"), settings);
        QVERIFY(QDir(f.folder.path()).mkpath(QStringLiteral("Pelmora")));
        const QByteArray previous(20000, 'p');
        f.write(QStringLiteral("Pelmora/big.bin"), previous);

        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.0\r\n"));
        f.server.route(QStringLiteral("/soft.ini"),
                       FormFixture::body(pluginList(f.server, QStringLiteral("big.bin"))));
        ScriptedResponse big;
        // 256 MiB sent in 64 KiB pieces every 5 ms is about 12.8 MiB a second, so the download
        // runs for roughly 20 seconds and is still going when the 2 MiB mark is reached.
        big.generatedSize = 256LL << 20;
        big.trickleBytes = 64 * 1024;
        big.trickleIntervalMs = 5;
        f.server.route(QStringLiteral("/files/big.bin"), big);

        QProcess child;
        QVERIFY(f.startDownloadInChild(child, QStringLiteral(KILLCHILD)));

        // The temporary file's name is unique to the writer; find it by its start.
        QString partial;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QDir work(f.path(QStringLiteral("Pelmora/.orvelle")));
                const QStringList parts =
                    work.entryList({QStringLiteral("big.bin~*.orvelle-part")});
                partial = parts.isEmpty() ? QString() : work.filePath(parts.first());
                // Over 2 << 20 bytes shows the child is well into writing the part, not just
                // opening it.
                return !partial.isEmpty() && QFileInfo(partial).size() > (2 << 20);
            },
            20000));
        killHard(child);

        QCOMPARE(f.read(QStringLiteral("Pelmora/big.bin")), previous);
        QCOMPARE(f.read(QStringLiteral("setup2.ini")), settings);
        // The part surviving the kill shows the interruption came mid-write; the next lines check
        // that opening a form removes it without touching the previous copy.
        QVERIFY(QFile::exists(partial));

        f.form->open();
        QVERIFY(!QFile::exists(partial));
        QCOMPARE(f.read(QStringLiteral("Pelmora/big.bin")), previous);
    }

    void killedMidSettingsRewrite_settingsWholeOldOrNew()
    {
        QTemporaryDir folder;
        const QByteArray original = "1.0\r\nno\r\nlist=x\r\n";
        const QByteArray first = "2.0\r\n" + QByteArray(256 * 1024, 'a') + "\r\nlist=x\r\n";
        const QByteArray second = "3.0\r\n" + QByteArray(256 * 1024, 'b') + "\r\nlist=x\r\n";
        const QString settingsPath = folder.filePath(QStringLiteral("setup2.ini"));
        for (int round = 0; round < 5; ++round) {
            QFile file(settingsPath);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(original);
            file.close();

            QProcess child;
            child.start(QStringLiteral(KILLCHILD), {QStringLiteral("settings"), folder.path()});
            QVERIFY(child.waitForStarted());
            // bounded(250) yields 0 to 249, so each kill lands 50 to 299 ms after start, at a
            // different point of the rewrite loop each round.
            QTest::qWait(50 + QRandomGenerator::global()->bounded(250));
            killHard(child);

            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray after = file.readAll();
            file.close();
            // A torn file would match none of the three; first and second must stay byte for byte
            // equal to what killchild writes.
            QVERIFY2(after == original || after == first || after == second,
                     qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(after.size())));
        }
    }

    void diskFullMidDownload_previousCopyIntact_runGoesOn()
    {
        FormFixture f([](Form1Setup &setup) { setup.programFolder += QStringLiteral("/small"); });
        const QString small = f.path(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        // A 512 KiB tmpfs is far smaller than the 4 MiB full.bin, so that download runs out of
        // space partway.
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=512k"), QStringLiteral("tmpfs"), small}) != 0)
            QSKIP("no small file system can be mounted here (needs root)");
        // The guard unmounts when the function returns, including when a QVERIFY below fails and
        // returns early.
        const auto unmount =
            qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {small}); });

        Form1 &form = *f.form;
        QVERIFY(QDir(small).mkpath(QStringLiteral("Pelmora")));
        const QByteArray previous(30000, 'p');
        QFile old(small + QStringLiteral("/Pelmora/full.bin"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(previous);
        old.close();

        ScriptedResponse full;
        full.generatedSize = 4 << 20;
        f.server.route(QStringLiteral("/files/full.bin"), full);
        f.server.route(QStringLiteral("/files/fits.bin"),
                       FormFixture::body(QByteArray(20000, 'f')));
        // trimmed() drops the list line's CRLF, since a DownList slot holds one entry.
        form.DownList[0] = pluginList(f.server, QStringLiteral("full.bin")).trimmed();
        form.DownList[1] = "Fits|" + f.server.url(QStringLiteral("/files/fits.bin")).toEncoded();
        Form1::press(form.Command1);

        // The test treats Command6 becoming visible as the queue having finished.
        QVERIFY(QTest::qWaitFor([&] { return !form.Command6->isHidden(); }, 20000));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), previous);
        old.close();
        // No staged part of full.bin may be left behind in the work folder after the failure.
        QCOMPARE(QDir(small + QStringLiteral("/Pelmora/.orvelle"))
                     .entryList({QStringLiteral("*.orvelle-part")}),
                 QStringList());
        // The failed download records nothing; the next one still arrives.
        QCOMPARE(form.DoneCount, qint16(1));
        QCOMPARE(form.DoneList[0], QByteArray("Fits|fits.bin"));
    }
};

QTEST_MAIN(DurabilityTest)
#include "tst_durability.moc"
