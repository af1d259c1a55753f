#include "formfixture.h"
#include "platform/codepage936.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>

namespace {

// A real updater: a shell script long enough to pass the length rule, which leaves a
// mark in the folder it is started in.
QByteArray updaterScript()
{
    QByteArray script = "#!/bin/sh\necho ran > updater-ran\n";
    while (script.size() < 12000)
        script += "# padding so that the file is announced with five or more digits\n";
    return script;
}

} // namespace

class VersionCheckTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void check_table()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QByteArray, settings);
        QFETCH(bool, updates);
        QFETCH(QByteArray, settingsAfter);

        FormFixture f;
        const QByteArray listSource = "list=" + f.server.base().toLatin1() + "/soft.ini";
        settings.replace("@LIST@", listSource);
        settingsAfter.replace("@LIST@", listSource);
        if (!settings.isNull())
            f.write(QStringLiteral("setup2.ini"), settings);
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body(manifest));
        f.server.route(QStringLiteral("/Pelmora/update.exe"), FormFixture::body(updaterScript()));
        f.server.route(QStringLiteral("/soft.ini"), FormFixture::body(QByteArray()));

        f.form->Timer3_Timer();
        QVERIFY(f.waitForEnd());

        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/update.exe")), updates ? 1 : 0);
        QCOMPARE(f.server.requestCount(QStringLiteral("/soft.ini")), updates ? 0 : 1);
        QCOMPARE(f.read(QStringLiteral("setup2.ini")), settingsAfter);
        QVERIFY(!f.exists(QStringLiteral("setup.ini")));
        if (updates) {
            QCOMPARE(f.starter.started, QStringList{f.path(QStringLiteral("update.exe"))});
            QVERIFY(f.messages.texts.isEmpty());
            QVERIFY(QTest::qWaitFor([&] { return f.exists(QStringLiteral("updater-ran")); }, 5000));
        } else {
            QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
        }
    }
    void check_table_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("updates");
        QTest::addColumn<QByteArray>("settingsAfter");

        const QByteArray gbk = CodePage936::encode(QStringLiteral("自动"));
        QTest::newRow("equal") << QByteArray("1.2\r\nanything\r\n")
                               << QByteArray("1.2\r\nno\r\n@LIST@\r\n") << false
                               << QByteArray("1.2\r\nno\r\n@LIST@\r\n");
        QTest::newRow("different: first line rewritten, the rest byte for byte")
            << QByteArray("1.2\r\nanything\r\n") << QByteArray("1.1\r\n" + gbk + "\r\n@LIST@\r\n")
            << true << QByteArray("1.2\r\n" + gbk + "\r\n@LIST@\r\n");
        QTest::newRow("case counts")
            << QByteArray("V1.2\r\n") << QByteArray("v1.2\r\nno\r\n@LIST@\r\n") << true
            << QByteArray("V1.2\r\nno\r\n@LIST@\r\n");
        QTest::newRow("single line") << QByteArray("1.2") << QByteArray("1.2\r\nno\r\n@LIST@\r\n")
                                     << false << QByteArray("1.2\r\nno\r\n@LIST@\r\n");
        QTest::newRow("lone LF") << QByteArray("1.2\nnotes\n")
                                 << QByteArray("1.2\r\nno\r\n@LIST@\r\n") << false
                                 << QByteArray("1.2\r\nno\r\n@LIST@\r\n");
        QTest::newRow("comma") << QByteArray("1.2,beta\r\n")
                               << QByteArray("1.2\r\nno\r\n@LIST@\r\n") << false
                               << QByteArray("1.2\r\nno\r\n@LIST@\r\n");
        QTest::newRow("no settings file")
            << QByteArray("1.2\r\n") << QByteArray() << true << QByteArray("1.2\r\n\r\n\r\n");
    }

    void updaterNotArrived_versionNotRecorded_runGoesOn()
    {
        QFETCH(ScriptedResponse, updater);
        FormFixture f;
        const QByteArray settings =
            "1.1\r\nno\r\nlist=" + f.server.base().toLatin1() + "/soft.ini\r\n";
        f.write(QStringLiteral("setup2.ini"), settings);
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.2\r\n"));
        f.server.route(QStringLiteral("/Pelmora/update.exe"), updater);

        f.form->Timer3_Timer();
        QVERIFY(f.waitForEnd());
        // The update is tried again next time: the stored version is still the old one.
        QCOMPARE(f.read(QStringLiteral("setup2.ini")), settings);
        QVERIFY(f.starter.started.isEmpty());
        QVERIFY(!f.exists(QStringLiteral("update.exe")));
        QCOMPARE(f.messages.texts.size(), 1);
        QVERIFY2(f.messages.texts.first().contains(QStringLiteral("更新程序未能下载")),
                 qPrintable(f.messages.texts.first()));
        QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::UpdateCheckFailed)});
    }
    void updaterNotArrived_versionNotRecorded_runGoesOn_data()
    {
        QTest::addColumn<ScriptedResponse>("updater");
        ScriptedResponse missing;
        missing.status = 404;
        missing.reason = "Not Found";
        missing.body = QByteArray(20000, 'x');
        QTest::newRow("404") << missing;
        QTest::newRow("short length text") << FormFixture::body("#!/bin/sh\n");
        ScriptedResponse cut;
        cut.body = updaterScript();
        cut.closeAfterBytes = 3000;
        QTest::newRow("cut short") << cut;
    }

    void settingsCannotBeWritten_updaterStartedAnyway()
    {
        FormFixture f;
        const QByteArray settings = "1.1\r\nno\r\nlist=x\r\n";
        f.write(QStringLiteral("setup2.ini"), settings);
        // The new settings cannot take the old ones' place: an immutable file is not
        // replaced, not even by root.
        const QString settingsPath = f.path(QStringLiteral("setup2.ini"));
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), settingsPath}) != 0)
            QSKIP("Cannot make a file immutable here (needs root)");
        const auto release = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), settingsPath});
        });
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.2\r\n"));
        f.server.route(QStringLiteral("/Pelmora/update.exe"), FormFixture::body(updaterScript()));

        f.form->Timer3_Timer();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.read(QStringLiteral("setup2.ini")), settings);
        QCOMPARE(f.starter.started.size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return f.exists(QStringLiteral("updater-ran")); }, 5000));
    }

    void manifestMissing_noCheck_queueRuns()
    {
        FormFixture f;
        const QByteArray settings = "1.1\r\nno\r\nlist=x\r\n";
        f.write(QStringLiteral("setup2.ini"), settings);
        f.form->Timer3_Timer(); // the server answers 404
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.read(QStringLiteral("setup2.ini")), settings);
        QVERIFY(!f.exists(QStringLiteral("setup.ini")));
        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/update.exe")), 0);
    }
};

QTEST_MAIN(VersionCheckTest)
#include "tst_versioncheck.moc"
