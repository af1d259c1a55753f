// What the end of a failed run says, for each cause a user meets: the box's first line
// names what failed first, the reason is true to its cause and ends with what to do, the
// log keeps both, and the exit code follows.

#include "formfixture.h"
#include "testproxyserver.h"

#include <QDir>
#include <QPushButton>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// A port on which nothing listens: taken from the system, then given back.
quint16 closedPort()
{
    // Listens on a loopback port the system picks, then closes it, so a later connection there is
    // refused unless something else has taken the port meanwhile. Returns 0 when listening fails.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Creates the folder and mounts a tmpfs of the given size over it. Returns true only when both
// steps succeed and mount exits with 0, which needs the right to mount.
bool mountSmall(const QString &folder, const QString &size)
{
    return QDir().mkpath(folder) &&
           QProcess::execute(QStringLiteral("mount"),
                             {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                              QStringLiteral("size=") + size, QStringLiteral("tmpfs"), folder}) ==
               0;
}

ScriptedResponse generated(qint64 size, bool named)
{
    ScriptedResponse response;
    response.generatedSize = size;
    if (named) {
        // A version the server names: what arrives is kept as a part that can be resumed.
        response.honourRange = true;
        response.headers = {{"ETag", "\"big-1\""}};
    }
    return response;
}

} // namespace

class OutcomesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row holds the cause the test body acts on, the message's expected first line, a reason
    // phrase, an advice phrase, the exit code and the number of retry waits in the log. The
    // refused and reset rows are retried three times; the local causes and the cancelled prompt
    // are not retried.
    void failedRun_endSaysTheCause_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("advice");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("retries");

        const QString network = QStringLiteral("请检查网络连接后重新运行。");
        QTest::newRow("refused") << QStringLiteral("refused")
                                 << QStringLiteral("无法连接更新服务器。")
                                 << QStringLiteral("拒绝连接") << network << 3 << 3;
        QTest::newRow("reset") << QStringLiteral("reset") << QStringLiteral("无法连接更新服务器。")
                               << QStringLiteral("连接被关闭或重置") << network << 3 << 3;
        QTest::newRow("read-only folder")
            << QStringLiteral("read-only") << QStringLiteral("程序文件夹无法写入。")
            << QStringLiteral("文件夹无法写入，setup.ini 未能保存")
            << QStringLiteral("请把程序放到可以写入的文件夹中运行。") << 3 << 0;
        QTest::newRow("disk full, large plugin")
            << QStringLiteral("full large") << QStringLiteral("安装没有全部完成。")
            << QStringLiteral("磁盘已满，无法写入 big.exe")
            << QStringLiteral("请释放磁盘空间后重新运行。") << 5 << 0;
        QTest::newRow("disk full, small plugin")
            << QStringLiteral("full small") << QStringLiteral("安装没有全部完成。")
            << QStringLiteral("磁盘已满，无法写入 small.exe")
            << QStringLiteral("请释放磁盘空间后重新运行。") << 5 << 0;
        QTest::newRow("proxy dialog cancelled")
            << QStringLiteral("proxy cancelled") << QStringLiteral("无法连接更新服务器。")
            << QStringLiteral("输入已被取消")
            << QStringLiteral("请重新运行，并输入代理服务器的用户名和密码。") << 3 << 0;
    }

    void failedRun_endSaysTheCause()
    {
        QFETCH(QString, cause);
        QFETCH(QString, headline);
        QFETCH(QString, reason);
        QFETCH(QString, advice);
        QFETCH(int, exitCode);
        QFETCH(int, retries);

        // Both servers are set up in every row, though only one row points at each. The proxy
        // demands credentials, and the resetting server aborts every connection it accepts, so the
        // client sees the connection closed before any answer.
        TestProxyServer proxy;
        QVERIFY(proxy.listen());
        proxy.requireCredentials(QStringLiteral("anna"), QStringLiteral("s3cret-pw"));
        QTcpServer resetting;
        QObject::connect(&resetting, &QTcpServer::newConnection, [&] {
            while (QTcpSocket *socket = resetting.nextPendingConnection())
                socket->abort();
        });
        QVERIFY(resetting.listen(QHostAddress::LocalHost));

        // The read-only and disk-full rows need a small file system of their own for the program
        // folder.
        const bool mounted = cause == u"read-only" || cause.startsWith(u"full");
        QString folder;
        bool mountable = true;
        // The setup callback runs while the fixture is built, before the form exists. So the
        // program folder, server base, proxy and settings file are all in place when the form
        // first reads them.
        FormFixture f([&](Form1Setup &setup) {
            // The list address is taken before serverBase is changed below, so it keeps the
            // fixture server's address in every row.
            const QByteArray list = setup.serverBase.toLatin1() + "/soft.ini";
            // A log that cannot stay beside the program goes to a cache folder of the test's.
            qputenv("XDG_CACHE_HOME",
                    QFile::encodeName(setup.programFolder + QStringLiteral("/cache")));
            if (mounted) {
                // A 256 KiB tmpfs is too small for either file: big.exe is 4 MiB and small.exe is
                // 600 KiB.
                setup.programFolder += QStringLiteral("/small");
                mountable = mountSmall(setup.programFolder, QStringLiteral("256k"));
            }
            folder = setup.programFolder;
            if (cause == u"refused")
                setup.serverBase = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
            if (cause == u"reset")
                setup.serverBase =
                    QStringLiteral("http://127.0.0.1:%1").arg(resetting.serverPort());
            if (cause == u"proxy cancelled")
                setup.proxy =
                    *ProxySetting::parse(QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()));
            // Written into the small folder when one was mounted, before it is made read-only.
            QFile settings(folder + QStringLiteral("/setup2.ini"));
            if (settings.open(QIODevice::WriteOnly))
                settings.write("1.0\r\nyes\r\nlist=" + list + "\r\n");
            settings.close();
            // Read-only before the window is made: its log goes elsewhere from the start.
            if (cause == u"read-only" && mountable)
                QProcess::execute(QStringLiteral("mount"),
                                  {QStringLiteral("-o"), QStringLiteral("remount,ro"), folder});
        });
        // Created before QSKIP, so the folder is unmounted on every way out of the slot, including
        // a skip or a failed check.
        const auto unmount = qScopeGuard([&] {
            if (mounted && mountable)
                QProcess::execute(QStringLiteral("umount"), {folder});
        });
        if (!mountable)
            QSKIP("no small file system can be mounted here (needs root)");

        // Answers every credentials question with nothing, as a cancelled dialog would.
        struct Cancelling final : CredentialsPrompt
        {
            std::optional<Credentials> ask(const QString &, bool) override { return {}; }
        } cancelling;
        f.form->setCredentialsPrompt(&cancelling);

        const QByteArray base = f.server.base().toLatin1();
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.0\r\n"));
        f.server.route(
            QStringLiteral("/soft.ini"),
            FormFixture::body("Big|" + base + "/big.exe\r\nSmall|" + base + "/small.exe\r\n"));
        // 4 << 20 is 4 MiB and 600 << 10 is 600 KiB. Only the "full large" row makes big.exe
        // resumable, with Range support and an ETag.
        f.server.route(QStringLiteral("/big.exe"), generated(4 << 20, cause == u"full large"));
        f.server.route(QStringLiteral("/small.exe"), generated(600 << 10, false));

        f.form->open();
        Form1::press(f.form->Command8);
        QVERIFY(f.waitForEnd(30000));

        QCOMPARE(f.exit.codes, QList<int>{exitCode});
        // One message only: the final one, as no row gives an offline warning at open.
        QCOMPARE(f.messages.texts.size(), 1);
        const QString message = f.messages.texts.constFirst();
        QCOMPARE(message.section(u'\n', 0, 0), headline);
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY2(message.contains(advice), qPrintable(message));
        // The reason must be the specific one for the row's cause, never the generic unknown-error
        // or proxy-error wording.
        QVERIFY2(!message.contains(QStringLiteral("未知错误")), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("代理服务器出错")), qPrintable(message));
        // Nothing was installed: the caption does not say so.
        QVERIFY2(!f.form->windowTitle().startsWith(QStringLiteral("插件安装")),
                 qPrintable(f.form->windowTitle()));

        QFile log(f.form->logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        // The log line for the message carries " | message | ", then the headline, then " / ".
        QVERIFY2(
            logged.contains(QStringLiteral(" | message | ") + headline + QStringLiteral(" / ")),
            qPrintable(logged));
        QVERIFY2(logged.contains(reason), qPrintable(logged));
        // Each retry wait leaves one countdown phrase in the log, so the count must equal the
        // row's retries.
        QCOMPARE(logged.count(QStringLiteral("秒后重试")), retries);
        QVERIFY2(logged.contains(QStringLiteral("| end | exit code %1").arg(exitCode)),
                 qPrintable(logged));
    }
};

QTEST_MAIN(OutcomesTest)
#include "tst_outcomes.moc"
