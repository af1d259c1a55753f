/*
 * Tests plugin transfers end to end against the fixture's scripted HTTP server. Each queue entry's
 * outcome is decided by status, length text, body shape and any existing copy. When a copy exists,
 * the HEAD-then-GET path is taken. The tests also cover queue order around a failed entry, caption
 * decoding, progress bar bounds, holding writes back until the body is whole, large bodies, a
 * 1024-byte list, and a manifest without a length. TransferRun wraps FormFixture and records every
 * window title: runQueue fills `DownList` from slot 0 and presses `Command1`, and waitForListEnd
 * waits for the list-end caption. Free helpers build ScriptedResponse values and the expected
 * progress line.
 */
#include "formfixture.h"
#include "platform/codepage936.h"
#include "ui/progressbar.h"

#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTcpServer>

namespace {

// The caption set when the plugin queue has run out; tests wait for it to know the queue is over.
const QString kListEnded = QStringLiteral("插件下载结束！");
const QString kDownloadingCaption = QStringLiteral("插件下载......");
const QString kInstalled = QStringLiteral("安装完成！");

// How a row checks the downloading caption. CaptionUnchecked skips the check for failures where
// the caption may or may not appear before the entry is given up.
enum Caption
{
    CaptionNotShown,
    CaptionShown,
    CaptionUnchecked
};

using Kinds = QList<FailureKind>;

// A plugin of five or more digits, so that the length rule lets it through.
constexpr qint64 kPluginSize = 20000;

// A response whose body the server generates at the given size; tests compare what was written
// with `TestHttpServer::patternBytes(0, size)`.
ScriptedResponse generated(qint64 size)
{
    ScriptedResponse response;
    response.generatedSize = size;
    return response;
}

// The body is kPluginSize bytes, long enough for the length rule, so any failure comes from the
// status line alone.
ScriptedResponse failing(int status, const QByteArray &reason)
{
    ScriptedResponse response;
    response.status = status;
    response.reason = reason;
    response.body = QByteArray(kPluginSize, 'e');
    return response;
}

// Sent in small pieces over a second or so: a reader that takes the whole body before
// deciding shows in the bytes the server managed to send.
ScriptedResponse trickled(qint64 size)
{
    ScriptedResponse response = generated(size);
    response.trickleBytes = 500;
    response.trickleIntervalMs = 25;
    return response;
}

// Bytes as mebibytes with three decimals; for example 16777217 bytes / 1048576 = 16.00000095,
// shown as "16.000".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 3);
}

// The line `Label3` shows after a finished body: done and total in MB, then two spaces and the
// file name.
QString finishedLine(qint64 size, const QString &file)
{
    return megabytes(size) + QStringLiteral(" of ") + megabytes(size) +
           QStringLiteral(" finished(MB)  ") + file;
}

// Temporary files of writes into `folder`, kept in its working folder.
QStringList leftovers(const QString &folder)
{
    // Hidden is in the filter so that part files the platform treats as hidden are still listed.
    return QDir(folder + QStringLiteral("/.orvelle"))
        .entryList({QStringLiteral("*.orvelle-part")}, QDir::Files | QDir::Hidden);
}

// The network layer may send a GET once more on a fresh connection when the server
// closes the first one as the answer arrives; the window asked once all the same.
QStringList distinctRequests(const FormFixture &f)
{
    // removeDuplicates keeps the first copy of each target, so the list stays in the order the
    // requests were made.
    QStringList targets = f.server.requests();
    targets.removeDuplicates();
    return targets;
}

// The fixture, plus every caption the window showed, in order: the queue's end
// overwrites the caption of the last transfer.
class TransferRun
{
public:
    TransferRun()
    {
        // The lambda captures this. captions is declared before f, so the form inside f is
        // destroyed first and any title change during teardown still has a live list to append to.
        QObject::connect(f.form.get(), &QWidget::windowTitleChanged,
                         [this](const QString &title) { captions.append(title); });
    }

    QByteArray url(const QString &path) const { return f.server.url(path).toEncoded(); }

    void writePlugin(const QString &name, const QByteArray &bytes) const
    {
        QVERIFY(QDir(f.folder.path()).mkpath(QStringLiteral("Pelmora")));
        f.write(QStringLiteral("Pelmora/") + name, bytes);
    }

    QByteArray readPlugin(const QString &name) const
    {
        return f.read(QStringLiteral("Pelmora/") + name);
    }
    bool pluginExists(const QString &name) const
    {
        return f.exists(QStringLiteral("Pelmora/") + name);
    }

    // The queue runs the entries from the first slot on.
    void runQueue(const QList<QByteArray> &entries)
    {
        // Slots past the given entries stay as they are; on a fresh fixture they are empty, which
        // ends the queue.
        for (qsizetype i = 0; i < entries.size(); ++i)
            f.form->DownList[size_t(i)] = entries.at(i);
        Form1::press(f.form->Command1);
    }

    bool waitForListEnd(int timeoutMs = 15000)
    {
        // Fifteen seconds by default; the large-body test passes a longer limit.
        return QTest::qWaitFor([&] { return captions.contains(kListEnded); }, timeoutMs);
    }

    QStringList captions;
    FormFixture f;
};

} // namespace

class TransfersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The progress line follows the user's locale; the lines below are the C locale's.
        QLocale::setDefault(QLocale::c());
    }

    void pluginTransfer_case_fileDoneEntryAndNextStep()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, file);
        QFETCH(QByteArray, oldCopy);
        QFETCH(ScriptedResponse, response);
        QFETCH(QByteArray, after);
        QFETCH(bool, done);
        QFETCH(int, caption);
        QFETCH(qint64, maxBodySent);
        QFETCH(Kinds, reasons);

        TransferRun run;
        FormFixture &f = run.f;
        // Settings with a version, a second line, and a list URL. The test later checks the file
        // is unchanged and that the list was never requested, so only the queue step runs here.
        const QByteArray settings =
            "1.0\r\nno\r\nlist=" + run.url(QStringLiteral("/soft.ini")) + "\r\n";
        f.write(QStringLiteral("setup2.ini"), settings);
        // A null oldCopy means no copy exists before the run, and a null after means none may
        // exist afterwards.
        if (!oldCopy.isNull())
            run.writePlugin(file, oldCopy);
        const QString target = QStringLiteral("/files/") + file;
        f.server.route(target, response);

        // A single entry: the queue runs it and then finds the next slot empty.
        run.runQueue({name + '|' + run.url(target)});
        QVERIFY(run.waitForListEnd());

        if (after.isNull())
            QVERIFY(!run.pluginExists(file));
        else
            QCOMPARE(run.readPlugin(file), after);
        // Both the plugin folder and the root folder must be free of part files, whatever the
        // outcome.
        QCOMPARE(leftovers(f.path(QStringLiteral("Pelmora"))), QStringList());
        QCOMPARE(leftovers(f.folder.path()), QStringList());

        // A done entry is stored as name|file, in the list's own bytes and without the URL.
        if (done) {
            QCOMPARE(f.form->DoneCount, qint16(1));
            QCOMPARE(f.form->DoneList[0], name + '|' + file.toLatin1());
            // Something to install: the choice panel waits for the user.
            QCOMPARE(f.exit.count, 0);
            QVERIFY(f.messages.texts.isEmpty());
        } else {
            QCOMPARE(f.form->DoneCount, qint16(0));
            QVERIFY(f.form->DoneList[0].isEmpty());
            QVERIFY(f.waitForEnd());
            // The run says which plugin failed and why, in the box, the record and the log.
            // A transient failure is tried again first; each wait is a note, and the
            // plugin's outcome one event.
            QList<RunEvent> events = f.form->record().events();
            // Retry waits are recorded as notes; removing them leaves the plugin's single outcome
            // event.
            events.removeIf(
                [](const RunEvent &event) { return event.outcome == StepOutcome::Note; });
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.first().step, RunStep::Plugin);
            QVERIFY(events.first().failure);
            QVERIFY2(reasons.contains(events.first().failure->kind),
                     qPrintable(describe(*events.first().failure)));
            const QString reason = describe(*events.first().failure);
            QCOMPARE(f.messages.texts.size(), 1);
            // The message names the plugin between curly quotes and includes the same reason text
            // the record and the log hold.
            QVERIFY2(f.messages.texts.first().contains(u'“' + QString::fromLatin1(name) + u'”') &&
                         f.messages.texts.first().contains(reason),
                     qPrintable(f.messages.texts.first()));
            QVERIFY(f.read(QStringLiteral("orvelle.log")).contains(reason.toUtf8()));
            QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::PluginFailed)});
        }
        // No installer or program may be launched by a transfer alone.
        QVERIFY(f.starter.started.isEmpty());

        // Only the plugin was asked for: no manifest, updater or list step ran.
        QCOMPARE(distinctRequests(f), QStringList{target});
        QCOMPARE(f.read(QStringLiteral("setup2.ini")), settings);
        QVERIFY(!f.exists(QStringLiteral("setup.ini")));
        QVERIFY(!f.exists(QStringLiteral("Setup.ini")));

        const QString shownCaption = kDownloadingCaption + QString::fromLatin1(name);
        if (caption == CaptionShown)
            QVERIFY2(run.captions.contains(shownCaption), qPrintable(run.captions.join(u'|')));
        else if (caption == CaptionNotShown)
            QVERIFY2(!run.captions.contains(shownCaption), qPrintable(run.captions.join(u'|')));

        // The finished line and full bar are only required when a new body was written. A kept
        // copy, or a failed one, leaves them unchecked.
        if (done && !after.isNull() && after != oldCopy) {
            QCOMPARE(f.form->Label3->text(), finishedLine(after.size(), file));
            QCOMPARE(f.form->ProgressBar1->value(), f.form->ProgressBar1->maximum());
        }

        if (maxBodySent >= 0) {
            // A dropped request closes its connection; one read to its end would have had
            // the whole body by the time this wait gives up.
            const bool closed =
                QTest::qWaitFor([&] { return f.server.openConnectionCount() == 0; }, 3000);
            const qint64 sent = f.server.bodyBytesSent(target);
            QVERIFY2(sent <= maxBodySent,
                     qPrintable(
                         QStringLiteral("%1 body bytes sent, connection %2")
                             .arg(sent)
                             .arg(closed ? QLatin1String("closed") : QLatin1String("still open"))));
        }
    }
    void pluginTransfer_case_fileDoneEntryAndNextStep_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("oldCopy"); // null: none
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<QByteArray>("after"); // null: no file
        QTest::addColumn<bool>("done");
        QTest::addColumn<int>("caption");
        QTest::addColumn<qint64>("maxBodySent"); // -1: not checked
        QTest::addColumn<Kinds>("reasons");      // any of these is the recorded reason
        using F = FailureKind;

        const QString exe = QStringLiteral("p.exe");
        // 5000 bytes is neither kPluginSize nor any row's body length, so the same-size rule never
        // keeps this copy.
        const QByteArray old(5000, 'o');
        const QByteArray fresh = TestHttpServer::patternBytes(0, kPluginSize);
        const QByteArray none;

        // Failures: the older copy stays byte for byte and the queue goes on.
        // The plugin is named from its request on: a person sees what is waited for.
        QTest::newRow("404") << QByteArray("P") << exe << old << failing(404, "Not Found") << old
                             << false << int(CaptionShown) << qint64(-1) << Kinds{F::HttpStatus};
        QTest::newRow("500") << QByteArray("P") << exe << old
                             << failing(500, "Internal Server Error") << old << false
                             << int(CaptionShown) << qint64(-1) << Kinds{F::HttpStatus};
        // The connection closes after 6000 of 20000 bytes; depending on how the close is seen,
        // either reason is accepted.
        ScriptedResponse cut = generated(kPluginSize);
        cut.closeAfterBytes = 6000;
        QTest::newRow("body cut short")
            << QByteArray("P") << exe << old << cut << old << false << int(CaptionUnchecked)
            << qint64(-1) << Kinds{F::ConnectionClosed, F::BodyShort};
        ScriptedResponse stalled = generated(kPluginSize);
        stalled.stallAfterBytes = 6000;
        QTest::newRow("stalled in the body")
            << QByteArray("P") << exe << old << stalled << old << false << int(CaptionUnchecked)
            << qint64(-1) << Kinds{F::Stalled};
        ScriptedResponse silent = generated(kPluginSize);
        // The header is held back 20 s, longer than waitForListEnd's default 15 s, so the row can
        // only end in time if the window gives up waiting for the header on its own.
        silent.headerDelayMs = 20000;
        QTest::newRow("no header in time")
            << QByteArray("P") << exe << old << silent << old << false << int(CaptionShown)
            << qint64(-1) << Kinds{F::HeaderUnfinished};
        // Letters inside the number, a negative number, and a list of two values: each must be
        // refused as a length.
        for (const char *length : {"12a45", "-1234567", "5, 6"}) {
            ScriptedResponse malformed = generated(kPluginSize);
            malformed.rawContentLength = length;
            QTest::addRow("length \"%s\"", length)
                << QByteArray("P") << exe << old << malformed << old << false
                << int(CaptionUnchecked) << qint64(-1) << Kinds{F::BadContentLength};
        }
        // A malformed length fails even for an ".ini" plugin, although ".ini" plugins are
        // otherwise read at any length.
        ScriptedResponse iniMalformed = FormFixture::body("abc");
        iniMalformed.rawContentLength = "3x";
        QTest::newRow("ini plugin, length \"3x\"")
            << QByteArray("C") << QStringLiteral("conf.ini") << QByteArray("old") << iniMalformed
            << QByteArray("old") << false << int(CaptionNotShown) << qint64(-1)
            << Kinds{F::BadContentLength};

        // The length text decides whether a plugin is fetched at all.
        QTest::newRow("four digits: skipped, request dropped")
            << QByteArray("P") << exe << none << trickled(9999) << none << false
            << int(CaptionUnchecked) << qint64(9999 / 2) << Kinds{F::BelowLengthRule};
        // 10000 is the smallest five-digit length, the first the length rule admits. The 9999-byte
        // row before it is refused; its body trickles at 500 bytes every 25 ms, about 20 pieces,
        // and must be cut off before half of it (4999 bytes) has been sent.
        QTest::newRow("five digits: fetched") << QByteArray("P") << exe << none << trickled(10000)
                                              << TestHttpServer::patternBytes(0, 10000) << true
                                              << int(CaptionShown) << qint64(-1) << Kinds{};
        // A zero length has fewer than five digits, so an empty body is skipped like any short
        // one.
        ScriptedResponse empty = FormFixture::body(QByteArray());
        QTest::newRow("empty body, length 0: skipped")
            << QByteArray("P") << exe << none << empty << none << false << int(CaptionUnchecked)
            << qint64(-1) << Kinds{F::BelowLengthRule};
        // Without a Content-Length, a non-".ini" plugin cannot pass the length rule, so the older
        // copy stays.
        ScriptedResponse unannounced = generated(kPluginSize);
        unannounced.sendContentLength = false;
        QTest::newRow("no length: skipped, older copy kept")
            << QByteArray("P") << exe << old << unannounced << old << false << int(CaptionUnchecked)
            << qint64(-1) << Kinds{F::NoContentLength};

        // An existing copy of the announced length is taken as already there.
        const QByteArray sameSize(kPluginSize, 'o');
        // maxBodySent of 0 requires that not one body byte was sent: the decision comes from the
        // headers alone.
        QTest::newRow("copy of the same size: kept, not fetched")
            << QByteArray("P") << exe << sameSize << trickled(kPluginSize) << sameSize << true
            << int(CaptionShown) << qint64(0) << Kinds{};
        // A 15000-byte copy differs from the announced 20000, so the fresh body replaces it.
        QTest::newRow("copy of another size: replaced")
            << QByteArray("P") << exe << QByteArray(15000, 'o') << generated(kPluginSize) << fresh
            << true << int(CaptionShown) << qint64(-1) << Kinds{};

        // ".ini" in the path: read whatever its length, no caption, no same-size rule.
        QTest::newRow("ini plugin of 3 bytes")
            << QByteArray("C") << QStringLiteral("conf.ini") << none << FormFixture::body("abc")
            << QByteArray("abc") << true << int(CaptionNotShown) << qint64(-1) << Kinds{};
        // "xyz" and "abc" are both 3 bytes, yet the copy is replaced, because the same-size rule
        // does not apply to ".ini" plugins.
        QTest::newRow("ini plugin over a copy of the same size")
            << QByteArray("C") << QStringLiteral("conf.ini") << QByteArray("xyz")
            << FormFixture::body("abc") << QByteArray("abc") << true << int(CaptionNotShown)
            << qint64(-1) << Kinds{};
        // With no length, an ".ini" plugin is read until the server closes the body.
        ScriptedResponse toTheEnd = FormFixture::body("k=v\r\n");
        toTheEnd.sendContentLength = false;
        QTest::newRow("ini plugin without length")
            << QByteArray("A") << QStringLiteral("a.ini") << none << toTheEnd
            << QByteArray("k=v\r\n") << true << int(CaptionNotShown) << qint64(-1) << Kinds{};
        // Stored as an ordinary plugin in the plugin folder; the main test also checks that no
        // setup.ini or Setup.ini appears in the root folder.
        QTest::newRow("plugin named Setup.ini is no manifest")
            << QByteArray("S") << QStringLiteral("Setup.ini") << none
            << FormFixture::body("9.9\r\n") << QByteArray("9.9\r\n") << true << int(CaptionNotShown)
            << qint64(-1) << Kinds{};
    }

    // With a copy here the headers come first (HEAD); the body is asked for only when the
    // copy is to be replaced, and must be the body those headers announced.
    void presentCopy_headersFirst_bodyOnlyWhenNeeded()
    {
        QFETCH(QByteArray, oldCopy);
        QFETCH(QList<ScriptedResponse>, responses);
        QFETCH(QStringList, requests);
        QFETCH(QByteArray, after);
        QFETCH(bool, done);

        TransferRun run;
        FormFixture &f = run.f;
        run.writePlugin(QStringLiteral("p.exe"), oldCopy);
        // Successive requests to /p.exe get the listed responses in turn, so a HEAD and a GET can
        // be answered differently.
        f.server.routeSequence(QStringLiteral("/p.exe"), responses);

        run.runQueue({"P|" + run.url(QStringLiteral("/p.exe"))});
        QVERIFY(run.waitForListEnd());

        QStringList seen;
        // Method and target are recorded together, so both the order and the kind of each request
        // are compared.
        for (const RecordedRequest &request : f.server.recordedRequests())
            seen.append(QString::fromLatin1(request.method) + u' ' + request.target);
        QCOMPARE(seen, requests);
        QCOMPARE(run.readPlugin(QStringLiteral("p.exe")), after);
        QCOMPARE(f.form->DoneCount, qint16(done ? 1 : 0));
        QCOMPARE(leftovers(f.path(QStringLiteral("Pelmora"))), QStringList());
    }
    void presentCopy_headersFirst_bodyOnlyWhenNeeded_data()
    {
        QTest::addColumn<QByteArray>("oldCopy");
        QTest::addColumn<QList<ScriptedResponse>>("responses");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("done");

        const QStringList headOnly{QStringLiteral("HEAD /p.exe")};
        const QStringList headThenGet{QStringLiteral("HEAD /p.exe"), QStringLiteral("GET /p.exe")};
        const QByteArray other(15000, 'o');
        const QByteArray sameSize(kPluginSize, 'o');
        const QByteArray fresh = TestHttpServer::patternBytes(0, kPluginSize);
        // A 405 to HEAD makes the window fall back to a GET, whose headers then decide as HEAD's
        // would have.
        const ScriptedResponse refused = failing(405, "Method Not Allowed");

        QTest::newRow("same size: HEAD only, kept")
            << sameSize << QList{generated(kPluginSize)} << headOnly << sameSize << true;
        QTest::newRow("other size: HEAD, then GET, replaced")
            << other << QList{generated(kPluginSize)} << headThenGet << fresh << true;
        QTest::newRow("HEAD refused: GET decides, replaced")
            << other << QList{refused, generated(kPluginSize)} << headThenGet << fresh << true;
        QTest::newRow("HEAD refused: GET decides, same size kept")
            << sameSize << QList{refused, generated(kPluginSize)} << headThenGet << sameSize
            << true;
        // HEAD announces 20000 bytes and GET sends 20001. The body must match what HEAD announced,
        // so the entry fails and the copy stays.
        QTest::newRow("body longer than HEAD announced: failed, copy kept")
            << other << QList{generated(kPluginSize), generated(kPluginSize + 1)} << headThenGet
            << other << false;
        QTest::newRow("body gone after HEAD: failed, copy kept")
            << other << QList{generated(kPluginSize), failing(404, "Not Found")} << headThenGet
            << other << false;
    }

    void queue_middleEntryFails_othersDoneInOrder()
    {
        QFETCH(bool, closedPort);
        TransferRun run;
        FormFixture &f = run.f;
        f.server.route(QStringLiteral("/a.exe"), generated(kPluginSize));
        // c.exe is one byte longer than a.exe, so each stored file can be matched to its own
        // entry.
        f.server.route(QStringLiteral("/c.exe"), generated(kPluginSize + 1));
        QByteArray middle = run.url(QStringLiteral("/b.exe"));
        // A port is taken and released at once, so nothing is listening there when B is tried.
        // That request never reaches the fixture server, which is why /b.exe is absent from the
        // expected list.
        if (closedPort) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            middle = "http://127.0.0.1:" + QByteArray::number(probe.serverPort()) + "/b.exe";
            probe.close();
        }

        run.runQueue({"A|" + run.url(QStringLiteral("/a.exe")), "B|" + middle,
                      "C|" + run.url(QStringLiteral("/c.exe"))});
        QVERIFY(run.waitForListEnd());

        // The failed middle entry leaves no gap: A and C take the first two `DoneList` slots in
        // queue order.
        QCOMPARE(f.form->DoneCount, qint16(2));
        QCOMPARE(f.form->DoneList[0], QByteArray("A|a.exe"));
        QCOMPARE(f.form->DoneList[1], QByteArray("C|c.exe"));
        QVERIFY(f.form->DoneList[2].isEmpty());
        QCOMPARE(run.readPlugin(QStringLiteral("a.exe")),
                 TestHttpServer::patternBytes(0, kPluginSize));
        QCOMPARE(run.readPlugin(QStringLiteral("c.exe")),
                 TestHttpServer::patternBytes(0, kPluginSize + 1));
        QVERIFY(!run.pluginExists(QStringLiteral("b.exe")));
        const QStringList expected =
            closedPort ? QStringList{QStringLiteral("/a.exe"), QStringLiteral("/c.exe")}
                       : QStringList{QStringLiteral("/a.exe"), QStringLiteral("/b.exe"),
                                     QStringLiteral("/c.exe")};
        QCOMPARE(distinctRequests(f), expected);
        // Two done entries leave the choice panel waiting, so the run has not ended.
        QCOMPARE(f.exit.count, 0);
    }
    void queue_middleEntryFails_othersDoneInOrder_data()
    {
        QTest::addColumn<bool>("closedPort");
        QTest::newRow("404") << false;
        QTest::newRow("closed port") << true;
    }

    // The caption decodes the name's bytes as code page 936 and drops control characters. The done
    // entry still holds the raw bytes.
    void caption_displayName_decodedAndWithoutControls()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, caption);
        TransferRun run;
        FormFixture &f = run.f;
        f.server.route(QStringLiteral("/p.exe"), generated(kPluginSize));

        run.runQueue({name + '|' + run.url(QStringLiteral("/p.exe"))});
        QVERIFY(run.waitForListEnd());
        QVERIFY2(run.captions.contains(kDownloadingCaption + caption),
                 qPrintable(run.captions.join(u'|')));
        // The done entry keeps the bytes of the list.
        QCOMPARE(f.form->DoneList[0], name + "|p.exe");
    }
    void caption_displayName_decodedAndWithoutControls_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("caption");
        QTest::newRow("code page 936")
            << CodePage936::encode(QStringLiteral("图像插件")) << QStringLiteral("图像插件");
        // The BEL byte is removed from the caption, leaving "Abz".
        QTest::newRow("control character") << QByteArray("Ab\x07z") << QStringLiteral("Abz");
        // An ESC byte between two encoded halves is removed without breaking the decoding of
        // either half.
        QTest::newRow("control character inside code page 936")
            << QByteArray(CodePage936::encode(QStringLiteral("图像")) + "\x1b" +
                          CodePage936::encode(QStringLiteral("插件")))
            << QStringLiteral("图像插件");
    }

    void progress_duringBody_neverAheadOfTheBytesRead()
    {
        QFETCH(ScriptedResponse, response);
        QFETCH(qint64, total);
        QFETCH(qint64, sent);
        TransferRun run;
        FormFixture &f = run.f;
        // One transfer: a cut body is not asked for again.
        ScriptedResponse gone;
        gone.status = 404;
        gone.reason = "Not Found";
        f.server.routeSequence(QStringLiteral("/p.exe"), {response, gone});
        QList<QPair<int, int>> shown;
        // Each change is stored with the maximum at that moment, since the maximum may change
        // along with the value.
        QObject::connect(f.form->ProgressBar1, &ProgressBar::valueChanged, [&](int value) {
            shown.append({value, f.form->ProgressBar1->maximum()});
        });

        run.runQueue({"P|" + run.url(QStringLiteral("/p.exe"))});
        QVERIFY(run.waitForListEnd());

        // From the length decision until the first chunk is written the bar shows full.
        QVERIFY(shown.size() > 1);
        QCOMPARE(shown.constFirst().first, shown.constFirst().second);
        shown.removeFirst();
        // The bar may run one KiB ahead of the bytes sent. For the cut row: (200000 + 1024) /
        // 3221225472 ≈ 0.0000624.
        const double ceiling = double(sent + 1024) / double(total);
        double before = 0;
        for (const auto &[value, maximum] : std::as_const(shown)) {
            const QString at = QStringLiteral("%1 of %2").arg(value).arg(maximum);
            QVERIFY2(maximum > 0 && value <= maximum, qPrintable(at));
            const double fraction = double(value) / maximum;
            // Within one transfer the position only grows, and never past what has come.
            QVERIFY2(fraction >= before, qPrintable(at));
            QVERIFY2(fraction <= ceiling, qPrintable(at));
            before = fraction;
        }
        if (sent == total)
            QCOMPARE(shown.constLast().first, shown.constLast().second);
    }
    void progress_duringBody_neverAheadOfTheBytesRead_data()
    {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("sent");
        QTest::newRow("whole body in pieces")
            << trickled(kPluginSize) << kPluginSize << kPluginSize;
        // Beyond the range of int: the bar counts in coarser units.
        const qint64 huge = 3LL * 1024 * 1024 * 1024;
        ScriptedResponse cut = generated(huge);
        cut.closeAfterBytes = 200000;
        QTest::newRow("3 GiB announced, cut after 200000 bytes") << cut << huge << qint64(200000);
    }

    void destination_duringBody_keepsOlderCopyUntilWhole()
    {
        TransferRun run;
        FormFixture &f = run.f;
        const QByteArray old(5000, 'o');
        run.writePlugin(QStringLiteral("p.exe"), old);
        f.server.route(QStringLiteral("/p.exe"), trickled(kPluginSize));
        const QString destination = f.pluginPath(QStringLiteral("p.exe"));
        int samples = 0;
        int intact = 0;
        bool staged = false;
        // At every progress change, the destination must still hold the old copy byte for byte,
        // and at least once a part file must exist, showing the body is staged elsewhere until
        // whole.
        QObject::connect(f.form->ProgressBar1, &ProgressBar::valueChanged, [&] {
            ++samples;
            QFile file(destination);
            intact += file.open(QIODevice::ReadOnly) && file.readAll() == old;
            staged = staged || !leftovers(f.path(QStringLiteral("Pelmora"))).isEmpty();
        });

        run.runQueue({"P|" + run.url(QStringLiteral("/p.exe"))});
        QVERIFY(run.waitForListEnd());
        QVERIFY(samples > 5);
        QCOMPARE(intact, samples);
        QVERIFY(staged);
        QCOMPARE(run.readPlugin(QStringLiteral("p.exe")),
                 TestHttpServer::patternBytes(0, kPluginSize));
        QCOMPARE(leftovers(f.path(QStringLiteral("Pelmora"))), QStringList());
    }

    void plugin_bodyOver16MiB_writtenWholeWithFinalProgress()
    {
        // 16777217 bytes still fits in an int, so the bar's maximum and value equal the byte count
        // exactly.
        const qint64 size = 16 * 1024 * 1024 + 1;
        TransferRun run;
        FormFixture &f = run.f;
        f.server.route(QStringLiteral("/big.bin"), generated(size));

        run.runQueue({"Big|" + run.url(QStringLiteral("/big.bin"))});
        QVERIFY(run.waitForListEnd(30000));

        QFile written(f.pluginPath(QStringLiteral("big.bin")));
        QCOMPARE(written.size(), size);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll() == TestHttpServer::patternBytes(0, size));
        QCOMPARE(f.form->DoneList[0], QByteArray("Big|big.bin"));
        QCOMPARE(f.form->Label3->text(), finishedLine(size, QStringLiteral("big.bin")));
        // Both sides round to 16.000 MB, although done and total are one byte over 16 MiB.
        QCOMPARE(f.form->Label3->text(), QStringLiteral("16.000 of 16.000 finished(MB)  big.bin"));
        QCOMPARE(f.form->ProgressBar1->maximum(), int(size));
        QCOMPARE(f.form->ProgressBar1->value(), int(size));
    }

    void pluginList_exactly1024BytesInOnePiece_readAndQueued()
    {
        TransferRun run;
        FormFixture &f = run.f;
        QByteArray list;
        for (const char *plugin : {"p0", "p1", "p2"})
            list += QByteArray(plugin) + '|' +
                    run.url(QStringLiteral("/%1.exe").arg(QLatin1String(plugin))) + "\r\n";
        const QByteArray lastUrl = run.url(QStringLiteral("/p3.exe"));
        // The last name fills the list to exactly 1024 bytes; the 3 counts the '|' and the CRLF.
        const QByteArray lastName(1024 - list.size() - lastUrl.size() - 3, 'n');
        list += lastName + '|' + lastUrl + "\r\n";
        QCOMPARE(list.size(), 1024);
        f.server.route(QStringLiteral("/soft.ini"), FormFixture::body(list));

        // The list role saves the body as soft.ini in the root folder and fills `DownList` from
        // it, entries without their CRLF.
        f.form->StartDownload(f.server.base() + QStringLiteral("/soft.ini"), TransferRole::List);
        QVERIFY(f.waitForEnd());

        QCOMPARE(f.read(QStringLiteral("soft.ini")), list);
        QCOMPARE(f.form->DownList[0], "p0|" + run.url(QStringLiteral("/p0.exe")));
        QCOMPARE(f.form->DownList[3], lastName + '|' + lastUrl);
        QVERIFY(f.form->DownList[4].isEmpty());
        // Every entry was asked for, in list order (the server knows none of them).
        QCOMPARE(distinctRequests(f),
                 (QStringList{QStringLiteral("/soft.ini"), QStringLiteral("/p0.exe"),
                              QStringLiteral("/p1.exe"), QStringLiteral("/p2.exe"),
                              QStringLiteral("/p3.exe")}));
        // None of the four plugins is served, so the run ends as failed; the message names the
        // failed plugins in curly quotes.
        QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::PluginFailed)});
        for (const char *plugin : {"“p0”", "“p1”", "“p2”"})
            QVERIFY(f.messages.texts.value(0).contains(QString::fromUtf8(plugin)));
    }

    void manifest_withoutLength_readToItsEndAndChecked()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, updates);
        FormFixture f;
        // The local version is 1.25. The manifest's first line is compared with it to decide
        // whether an update is needed.
        const QByteArray settings =
            "1.25\r\nno\r\nlist=" + f.server.base().toLatin1() + "/soft.ini\r\n";
        f.write(QStringLiteral("setup2.ini"), settings);
        ScriptedResponse response = FormFixture::body(manifest);
        response.sendContentLength = false;
        // The version itself arrives in several pieces.
        response.trickleBytes = 2;
        response.trickleIntervalMs = 20;
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), response);
        f.server.route(QStringLiteral("/soft.ini"), FormFixture::body(QByteArray()));
        ScriptedResponse updater = failing(404, "Not Found");
        f.server.route(QStringLiteral("/Pelmora/update.exe"), updater);

        // Calls the timer's handler directly, running the manifest step without waiting for
        // `Timer3`.
        f.form->Timer3_Timer();
        QVERIFY(f.waitForEnd());
        // An equal version goes on to the list; a different one asks for the updater and never for
        // the list.
        QCOMPARE(f.server.requestCount(QStringLiteral("/soft.ini")), updates ? 0 : 1);
        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/update.exe")), updates ? 1 : 0);
        QVERIFY(!f.exists(QStringLiteral("setup.ini")));
        QCOMPARE(f.read(QStringLiteral("setup2.ini")), settings);
        // An updater that cannot be had is a failed update, and the run says so.
        QCOMPARE(f.messages.texts.size(), 1);
        QCOMPARE(f.messages.texts.first() == kInstalled, !updates);
        QCOMPARE(f.exit.codes,
                 QList<int>{int(updates ? ExitCode::UpdateCheckFailed : ExitCode::Success)});
    }
    void manifest_withoutLength_readToItsEndAndChecked_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("updates");
        // "1.25" and "1.26" differ only in their last byte, which is enough to count as a
        // different version.
        QTest::newRow("equal") << QByteArray("1.25\r\nnotes\r\n") << false;
        QTest::newRow("different in the last byte") << QByteArray("1.26\r\nnotes\r\n") << true;
    }
};

QTEST_MAIN(TransfersTest)
#include "tst_transfers.moc"
