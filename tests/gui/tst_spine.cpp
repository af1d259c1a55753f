/*
 * Tests the window's core run machinery through FormFixture. A fresh window starts with empty run
 * state. `Form1::press` runs a button's handler at once, even when the button is disabled and
 * hidden. The start click shows the panel and leaves the manifest request to `Timer3`, which fires
 * once per arming. `StartDownload` sets `LocalSize` and `SaveFile` for each destination and
 * reports unusable URLs only later, through the event loop. Each test builds its own FormFixture,
 * so no run state passes from one test to the next.
 */
#include "formfixture.h"

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

class SpineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new window has every `DownList` and `DoneList` slot empty and both counters and
    // `LocalSize` at zero, and `SaveFile` still shows its placeholder text.
    void freshWindow_runStateIsEmpty()
    {
        FormFixture f;
        for (const QByteArray &slot : f.form->DownList)
            QVERIFY(slot.isEmpty());
        for (const QByteArray &slot : f.form->DoneList)
            QVERIFY(slot.isEmpty());
        QCOMPARE(f.form->ListPos, qint16(0));
        QCOMPARE(f.form->DoneCount, qint16(0));
        QCOMPARE(f.form->LocalSize, qint64(0));
        QCOMPARE(f.form->SaveFile->text(), QStringLiteral("SaveFile"));
    }

    void press_runsHandlerNestedAndPresserGoesOnAfter()
    {
        // The list reader presses the queue step, which requests the first entry and
        // advances the cursor: all of it has happened when the press returns, while the
        // transfer itself only starts later.
        FormFixture f;
        // The list holds two entries in the name|url form, each ended by CRLF. No route is set for
        // either path, so the test only looks at state from before any answer arrives.
        f.write(QStringLiteral("soft.ini"),
                "A|" + f.server.url(QStringLiteral("/a.exe")).toEncoded() + "\r\nB|" +
                    f.server.url(QStringLiteral("/b.exe")).toEncoded() + "\r\n");
        Form1::press(f.form->Command5);
        QCOMPARE(f.form->DownList[0].left(2), QByteArray("A|"));
        QCOMPARE(f.form->DownList[1].left(2), QByteArray("B|"));
        // `ListPos` is 1 once the first slot has been taken, so it points at the next slot the
        // queue step will run.
        QCOMPARE(f.form->ListPos, qint16(1));
        QCOMPARE(f.form->CurrentFile, QStringLiteral("a.exe"));
        // No answer has reached the window yet (the network's own thread may already be
        // sending the request).
        QCOMPARE(f.form->Inet1->status(), 0);
        QVERIFY(f.form->record().events().isEmpty());
    }

    // `Form1::press` goes past the enabled and visible state of the button, so a handler can be
    // driven even while its button cannot be clicked.
    void press_disabledHiddenButton_stillRunsItsHandler()
    {
        FormFixture f;
        QVERIFY(!f.form->Command3->isEnabled());
        QVERIFY(!f.form->Command3->isVisible());
        Form1::press(f.form->Command3);
        // Nothing downloaded: installation reports completion and ends at once.
        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
        // `exit.count` of 1 shows the run ended exactly once.
        QCOMPARE(f.exit.count, 1);
    }

    // The click itself only swaps `Command8` for `Frame1` and arms `Timer3`. The request and the
    // creation of the plugin folder wait until the timer fires after the click has returned.
    void start_showsPanelAndRequestsManifestOnlyAfterTheClickReturned()
    {
        FormFixture f;
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.0\r\n"));
        f.form->open();
        // Focus can only be checked while the window is active, so an inactive window, as on an
        // offscreen platform, also passes.
        QVERIFY(f.form->Command8->hasFocus() ||
                QGuiApplication::focusObject() == f.form->Command8 || !f.form->isActiveWindow());
        QVERIFY(f.form->Command8->isVisible());
        QVERIFY(!f.form->Frame1->isVisible());

        QTest::mouseClick(f.form->Command8, Qt::LeftButton);
        QVERIFY(f.form->Frame1->isVisible());
        QVERIFY(!f.form->Command8->isVisible());
        QVERIFY(f.form->Timer3->isActive());
        QVERIFY(f.server.requests().isEmpty());
        QVERIFY(!QDir(f.path(QStringLiteral("Pelmora"))).exists());

        QVERIFY(f.server.waitForRequest(QStringLiteral("/Pelmora/setup.ini"), 5000));
        QVERIFY(!f.form->Timer3->isActive());
        // The first request of a run creates the plugin folder.
        QVERIFY(QDir(f.path(QStringLiteral("Pelmora"))).exists());
        // The short wait gives a second timeout or a repeated request the chance to show; the
        // count must stay at one.
        QTest::qWait(100);
        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/setup.ini")), 1);
    }

    // Counting `Timer3`'s timeouts shows that a single `Command8_Click` arms it once: it fires
    // within 200 ms and not again in that time.
    void timer_firesOnceForEachArming()
    {
        FormFixture f;
        int fired = 0;
        connect(f.form->Timer3, &QTimer::timeout, [&] { ++fired; });
        f.form->Command8_Click();
        QCOMPARE(fired, 0);
        QTest::qWait(200);
        QCOMPARE(fired, 1);
    }

    void startDownload_localSizeFollowsEachDestination()
    {
        FormFixture f;
        // The plugin folder is made by hand so that an existing copy can be written there before
        // any run.
        QDir(f.folder.path()).mkpath(QStringLiteral("Pelmora"));
        QFile present(f.pluginPath(QStringLiteral("have.exe")));
        QVERIFY(present.open(QIODevice::WriteOnly));
        present.write(QByteArray(12345, 'x'));
        present.close();

        f.form->StartDownload(f.server.base() + QStringLiteral("/x/have.exe"),
                              TransferRole::Plugin);
        // `LocalSize` is read from the file already at the destination, 12345 bytes here.
        QCOMPARE(f.form->LocalSize, qint64(12345));
        QCOMPARE(f.form->CurrentFile, QStringLiteral("have.exe"));
        QCOMPARE(f.form->SaveFile->text(), f.pluginPath(QStringLiteral("have.exe")));

        f.form->StartDownload(f.server.base() + QStringLiteral("/x/missing.exe"),
                              TransferRole::Plugin);
        // With no file at the new destination, `LocalSize` goes back to 0 instead of keeping the
        // previous 12345.
        QCOMPARE(f.form->LocalSize, qint64(0));
        QCOMPARE(f.form->SaveFile->text(), f.pluginPath(QStringLiteral("missing.exe")));
    }

    void startDownload_unusableUrl_failsLaterThroughTheEventLoop()
    {
        // Each row gives a URL that is not a usable http or https address. `StartDownload` must
        // not fail at once (errors stays 0); the `icError` state arrives through the event loop.
        // The error then presses the queue step, the empty queue ends the run with `PluginFailed`,
        // and one message gives the reason.
        QFETCH(QString, url);
        FormFixture f;
        int errors = 0;
        connect(f.form->Inet1, &HttpTransfer::StateChanged,
                [&](qint16 state) { errors += state == HttpTransfer::icError; });
        f.form->StartDownload(url, TransferRole::Plugin);
        QCOMPARE(errors, 0);
        // The error presses the queue step; with an empty list the run ends, and says why.
        QVERIFY(f.waitForEnd());
        QCOMPARE(errors, 1);
        QCOMPARE(f.messages.texts.size(), 1);
        QVERIFY2(f.messages.texts.first().contains(QStringLiteral("不是可用的 http 或 https 地址")),
                 qPrintable(f.messages.texts.first()));
        QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::PluginFailed)});
    }
    void startDownload_unusableUrl_failsLaterThroughTheEventLoop_data()
    {
        QTest::addColumn<QString>("url");
        // The rows are a null string, a bare file name, a non-http scheme, and an IPv6 literal
        // missing its closing bracket.
        QTest::newRow("empty") << QString();
        QTest::newRow("no scheme") << QStringLiteral("plugin.exe");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/a.exe");
        QTest::newRow("malformed") << QStringLiteral("http://[::1/a.exe");
    }
};

QTEST_MAIN(SpineTest)
#include "tst_spine.moc"
