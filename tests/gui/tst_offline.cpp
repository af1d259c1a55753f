/*
 * Runs the form with no network. The offline warning must come before the window is shown and must
 * not stop it opening, and a started run must end with exit code 3 and an offline message, without
 * logging any retry wait.
 */
#include "formfixture.h"

#include <QPushButton>

// Runs inside a network namespace with nothing but a loopback that is down.
class OfflineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void start_offline_warnsBeforeTheWindowOpens()
    {
        FormFixture f;
        bool windowVisibleAtMessage = true;
        // The hook records whether the window was visible when the warning came. It starts true,
        // so the check only passes if the hook ran while the window was still hidden.
        f.messages.onInform = [&](const QString &) {
            windowVisibleAtMessage = f.form->isVisible();
        };
        QVERIFY(!f.form->IsOnline());

        f.form->open();
        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("未连接上网！请检测网络！")});
        QVERIFY(!windowVisibleAtMessage);
        // Being offline stops nothing: the window opens on its start screen.
        QVERIFY(f.form->isVisible());
        QVERIFY(f.form->Command8->isVisible());
        QVERIFY(f.form->Command8->isEnabled());
    }

    void start_offline_noRetries_endSaysOffline()
    {
        FormFixture f;
        f.form->open();
        Form1::press(f.form->Command8);
        QVERIFY(f.waitForEnd());

        QCOMPARE(f.exit.codes, QList<int>{3});
        // Two messages: the warning given at open and the final message of the run.
        QCOMPARE(f.messages.texts.size(), 2);
        const QString message = f.messages.texts.constLast();
        QCOMPARE(message.section(u'\n', 0, 0), QStringLiteral("无法连接更新服务器。"));
        QVERIFY2(message.contains(QStringLiteral("本机没有连接网络")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("请连接网络后重新运行。")), qPrintable(message));
        QFile log(f.form->logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        QVERIFY2(!logged.contains(QStringLiteral("后重试")), qPrintable(logged));
    }
};

QTEST_MAIN(OfflineTest)
#include "tst_offline.moc"
