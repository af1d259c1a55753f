// The next plugins are asked for while one arrives; what a person and the folder see
// stays in list order, one plugin at a time.

#include "formfixture.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr qint64 kPluginSize = 200 * 1024;

// An installer that runs: a script, padded to kPluginSize, distinct per `index`.
QByteArray installerBody(qint64 index)
{
    QByteArray body = "#!/bin/sh\nexit 0\n";
    body += QByteArray(kPluginSize - body.size() - 1, char('a' + index)) + '\n';
    return body;
}

ScriptedResponse plugin(qint64 index)
{
    ScriptedResponse response;
    response.body = installerBody(index);
    return response;
}

// Sent slowly, over about a second: the plugins after it are asked for meanwhile.
ScriptedResponse slowPlugin(qint64 offset)
{
    ScriptedResponse response = plugin(offset);
    response.trickleBytes = 16 * 1024;
    response.trickleIntervalMs = 60;
    return response;
}

// A queue of plugins a.bin, b.bin, ... with the given answers, installed automatically;
// `adjust` changes the server's routes before the queue starts.
void startQueue(FormFixture &f, const QList<ScriptedResponse> &answers,
                const std::function<void()> &adjust = {})
{
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const QString file = QStringLiteral("/%1.bin").arg(QChar(char16_t(u'a' + i)));
        f.server.route(file, answers.at(i));
        f.form->DownList[size_t(i)] =
            QByteArray(1, char('A' + i)) + '|' + f.server.url(file).toEncoded();
    }
    f.form->LocalCfg[1] = "yes";
    if (adjust)
        adjust();
    Form1::press(f.form->Command1);
}

QByteArray expectedBody(qint64 index)
{
    return installerBody(index);
}

// Whether a.bin was already whole when the request for `path` arrived. The queue runs
// nested inside the test's waits, so this is noted as the request comes.
struct SeenBefore
{
    SeenBefore(FormFixture &f, const QString &path)
    {
        QObject::connect(&f.server, &TestHttpServer::requestReceived,
                         [this, &f, path](const QString &p) {
                             if (p == path && !seen) {
                                 seen = true;
                                 firstWasWhole = f.exists(QStringLiteral("Pelmora/a.bin"));
                             }
                         });
    }
    bool seen = false;
    bool firstWasWhole = false;
};

} // namespace

class AheadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void laterPluginFirstOnTheWire_doneListAndInstallersInListOrder()
    {
        FormFixture f;
        const SeenBefore d(f, QStringLiteral("/d.bin"));
        const SeenBefore e(f, QStringLiteral("/e.bin"));
        startQueue(f, {slowPlugin(0), plugin(1), plugin(2), plugin(3), plugin(4)});
        QVERIFY(f.waitForEnd(20000));
        // The next three were asked for while the first was still arriving, not a fourth.
        QVERIFY(d.seen && !d.firstWasWhole);
        QVERIFY(e.seen && e.firstWasWhole);

        QCOMPARE(f.form->DoneCount, qint16(5));
        for (int i = 0; i < 5; ++i) {
            const QByteArray name(1, char('A' + i));
            QCOMPARE(f.form->DoneList[size_t(i)], name + '|' + name.toLower() + ".bin");
            QCOMPARE(f.read(QStringLiteral("Pelmora/%1.bin").arg(QChar(u'a' + i))),
                     expectedBody(i));
        }
        QStringList order;
        for (int i = 0; i < 5; ++i)
            order.append(f.pluginPath(QStringLiteral("%1.bin").arg(QChar(u'a' + i))));
        QCOMPARE(f.starter.started, order);
        // Each asked for once.
        for (const char *file : {"/a.bin", "/b.bin", "/c.bin", "/d.bin", "/e.bin"})
            QCOMPARE(f.server.requestCount(QString::fromLatin1(file)), 1);
    }

    void noneAhead_setting_oneRequestAtATime()
    {
        FormFixture f([](Form1Setup &setup) { setup.requestsAhead = 0; });
        const SeenBefore b(f, QStringLiteral("/b.bin"));
        startQueue(f, {slowPlugin(0), plugin(1)});
        QVERIFY(f.waitForEnd(20000));
        QVERIFY(b.seen && b.firstWasWhole);
        QCOMPARE(f.form->DoneCount, qint16(2));
    }

    void requestAheadClosedBeforeItsTurn_askedAgainAndInstalled()
    {
        FormFixture f;
        ScriptedResponse cut = plugin(1);
        cut.closeAfterBytes = 1000;
        startQueue(f, {slowPlugin(0), plugin(1)}, [&] {
            f.server.routeSequence(QStringLiteral("/b.bin"), {cut, plugin(1)});
        });
        QVERIFY(f.waitForEnd(20000));
        QVERIFY(f.server.requestCount(QStringLiteral("/b.bin")) >= 2);
        QCOMPARE(f.read(QStringLiteral("Pelmora/b.bin")), expectedBody(1));
        QCOMPARE(f.form->DoneCount, qint16(2));
        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
    }

    void failedPluginAhead_othersStillInstalled()
    {
        FormFixture f;
        ScriptedResponse missing;
        missing.status = 404;
        missing.reason = "Not Found";
        missing.body = "gone";
        startQueue(f, {slowPlugin(0), missing, plugin(2)});
        QVERIFY(f.waitForEnd(20000));
        QCOMPARE(f.form->DoneList[0], QByteArray("A|a.bin"));
        QCOMPARE(f.form->DoneList[1], QByteArray("C|c.bin"));
        QCOMPARE(f.starter.started, (QStringList{f.pluginPath(QStringLiteral("a.bin")),
                                                 f.pluginPath(QStringLiteral("c.bin"))}));
        QVERIFY(f.messages.texts.value(0).contains(
            QStringLiteral("插件“B”未能下载：服务器回答 HTTP 404")));
    }

    void windowClosedMidQueue_everyRequestDropped()
    {
        FormFixture f;
        ScriptedResponse slow = slowPlugin(0);
        slow.trickleIntervalMs = 200;
        int openWhenClosed = 0;
        // Closed by the user while the first plugin arrives and three more are asked for.
        QObject::connect(&f.server, &TestHttpServer::requestReceived, [&](const QString &p) {
            if (p == u"/d.bin") {
                QTimer::singleShot(300, f.form.get(), [&] {
                    openWhenClosed = f.server.openConnectionCount();
                    f.form->close();
                });
            }
        });
        startQueue(f, {slow, slowPlugin(1), slowPlugin(2), slowPlugin(3)});
        QVERIFY(QTest::qWaitFor([&] { return openWhenClosed > 0; }, 5000));
        QVERIFY(openWhenClosed >= 4);
        QVERIFY2(QTest::qWaitFor([&] { return f.server.openConnectionCount() == 0; }, 3000),
                 qPrintable(QString::number(f.server.openConnectionCount())));
        QCOMPARE(f.exit.count, 0);
        QVERIFY(f.starter.started.isEmpty());
    }

    // Not a speed measurement: a check that the loop gives the window its turn.
    void largeDownload_windowKeepsAnswering()
    {
        FormFixture f;
        ScriptedResponse large;
        large.generatedSize = qint64(128) << 20;
        f.server.route(QStringLiteral("/large.bin"), large);
        f.form->DownList[0] = "Large|" + f.server.url(QStringLiteral("/large.bin")).toEncoded();

        QTimer tick;
        QElapsedTimer since;
        qint64 longestGap = 0;
        int ticks = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (ticks++ > 0)
                longestGap = std::max(longestGap, since.elapsed());
            since.restart();
        });
        tick.start(10);
        since.start();
        Form1::press(f.form->Command1);
        QVERIFY(QTest::qWaitFor([&] { return f.form->DoneCount == 1; }, 60000));
        tick.stop();
        QVERIFY(ticks > 5);
        QVERIFY2(longestGap < 250, qPrintable(QString::number(longestGap)));
    }
};

QTEST_MAIN(AheadTest)
#include "tst_ahead.moc"
