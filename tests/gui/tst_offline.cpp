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
};

QTEST_MAIN(OfflineTest)
#include "tst_offline.moc"
