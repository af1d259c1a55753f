/*
 * Runs the form's plugin queue against a scripted HTTP server to check how downloads survive
 * trouble. A transfer cut halfway either resumes or starts over, and a kept part is dropped when
 * the server cannot show it is the same file. An oversized announced length keeps nothing,
 * transient statuses are retried with a countdown, a killed process's part is resumed by the next
 * run, stale parts are removed at start, and a proxy password is asked one prompt at a time and
 * never written to disk. Each slot builds its own FormFixture, then reads files, server requests,
 * the run record and the log.
 */
#include "formfixture.h"
#include "download/incomingfile.h"
#include "download/partrecord.h"
#include "testproxyserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <csignal>

namespace {

// Used as the ETag of the first version; the quotes are part of the value.
const QByteArray kFirstVersion = QByteArrayLiteral("\"v1\"");

// Forms a pin as "sha256=" followed by the hex SHA-256 of the bytes, the form a list entry
// carries.
QByteArray pinOf(const QByteArray &bytes)
{
    return "sha256=" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Builds a list entry "name|url" for a file under /files/, adding "|pin" only when a pin is given.
QByteArray entry(const TestHttpServer &server, const QString &name, const QByteArray &pin = {})
{
    QByteArray line =
        name.toLatin1() + '|' + server.url(QStringLiteral("/files/") + name).toEncoded();
    if (!pin.isEmpty())
        line += '|' + pin;
    return line;
}

// A file of `size` pattern bytes from `offset`, named by `etag`, that can be asked for in
// ranges.
ScriptedResponse rangeable(qint64 size, const QByteArray &etag, qint64 offset = 0)
{
    ScriptedResponse response;
    response.generatedSize = size;
    response.generatedOffset = offset;
    response.honourRange = true;
    response.headers = {{QByteArrayLiteral("ETag"), etag}};
    return response;
}

// A plain error answer with the given status and a short body.
ScriptedResponse status(int code, const QByteArray &reason)
{
    ScriptedResponse response;
    response.status = code;
    response.reason = reason;
    response.body = "not now";
    return response;
}

// Runs the plugin queue over `entries` until the choice panel shows.
bool runQueue(FormFixture &f, const QList<QByteArray> &entries, int timeoutMs = 30000)
{
    for (qsizetype i = 0; i < entries.size(); ++i)
        f.form->DownList[size_t(i)] = entries.at(i);
    Form1::press(f.form->Command1);
    return QTest::qWaitFor([&] { return !f.form->Command6->isHidden(); }, timeoutMs);
}

// The pattern ends in *, so it matches both the part files and their .meta notes; an empty list
// means nothing was kept.
QStringList keptParts(const FormFixture &f)
{
    return QDir(f.path(QStringLiteral("Pelmora/.orvelle")))
        .entryList({QStringLiteral("*.orvelle-resume*")});
}

// The waits before a retry the run noted.
int retryNotes(const RunRecord &record)
{
    int notes = 0;
    for (const RunEvent &event : record.events())
        notes += event.outcome == StepOutcome::Note && event.failure.has_value();
    return notes;
}

// Stands in for the dialog: hands out the prepared answers in turn, an empty password
// meaning Cancel, and notes each question. With `answerAfterMs`, it waits that long in a
// loop of its own, as a modal dialog does while a person types.
class ScriptedCredentials final : public CredentialsPrompt
{
public:
    // The open count is raised before the optional nested loop and lowered after it. So mostOpen
    // goes above 1 only if a second question arrives while the loop runs. The n-th question gets
    // answers[n-1], and any question past the end of the list gets an empty string, which means
    // Cancel.
    std::optional<Credentials> ask(const QString &proxy, bool again) override
    {
        asked.append({proxy, again});
        mostOpen = std::max(mostOpen, ++open);
        if (answerAfterMs > 0) {
            QEventLoop typing;
            QTimer::singleShot(answerAfterMs, &typing, &QEventLoop::quit);
            typing.exec();
        }
        --open;
        const QString password = answers.value(asked.size() - 1);
        if (password.isEmpty())
            return std::nullopt;
        return Credentials{QStringLiteral("anna"), password};
    }
    QStringList answers;
    int answerAfterMs = 0;
    QList<QPair<QString, bool>> asked;
    int open = 0;
    int mostOpen = 0; // dialogs open at once
};

} // namespace

class ResilienceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Works on a 2 MiB file. In row two the server names version "v2" and its bytes start at
    // pattern offset 7, so If-Range does not match and the whole new file comes with 200. In row
    // three the server ignores Range and sends 200 with the whole file.
    void cutAtHalf_nextAttempt_wholeFileFromRestOrAgain_data()
    {
        QTest::addColumn<ScriptedResponse>("second");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("onlyTheRest");

        constexpr qint64 size = 2 << 20;
        const QByteArray original = TestHttpServer::patternBytes(0, size);
        QTest::newRow("206 continues the part")
            << rangeable(size, kFirstVersion) << original << true;
        const ScriptedResponse changed = rangeable(size, QByteArrayLiteral("\"v2\""), 7);
        QTest::newRow("If-Range mismatch: 200, from the start")
            << changed << TestHttpServer::patternBytes(7, size) << false;
        ScriptedResponse noRanges = rangeable(size, kFirstVersion);
        noRanges.honourRange = false;
        QTest::newRow("no range support: 200, from the start") << noRanges << original << false;
    }

    void cutAtHalf_nextAttempt_wholeFileFromRestOrAgain()
    {
        QFETCH(ScriptedResponse, second);
        QFETCH(QByteArray, expected);
        QFETCH(bool, onlyTheRest);

        FormFixture f;
        const qint64 size = expected.size();
        ScriptedResponse cut = rangeable(size, kFirstVersion);
        // The first answer closes after 1 MiB.
        cut.closeAfterBytes = size / 2;
        const QString target = QStringLiteral("/files/big.bin");
        f.server.routeSequence(target, {cut, second});

        // The pin is checked over the whole file: the part kept and the rest.
        QVERIFY(runQueue(f, {entry(f.server, QStringLiteral("big.bin"), pinOf(expected))}));

        QCOMPARE(f.form->DoneCount, qint16(1));
        QCOMPARE(f.read(QStringLiteral("Pelmora/big.bin")), expected);
        QCOMPARE(keptParts(f), QStringList());
        const QList<RecordedRequest> requests = f.server.recordedRequests();
        QVERIFY(requests.size() >= 2);
        const RecordedRequest &last = requests.constLast();
        QVERIFY2(last.header("Range").startsWith("bytes="), last.header("Range").constData());
        QCOMPARE(last.header("If-Range"), kFirstVersion);
        // The header reads "bytes=N-": mid(6) drops "bytes=" and chopped(1) drops the trailing
        // "-". For example, "bytes=1048576-" gives 1048576. N may be below half, since the client
        // need not have kept everything the server sent before the close.
        const qint64 offset = last.header("Range").mid(6).chopped(1).toLongLong();
        QVERIFY(offset > 0 && offset <= size / 2);
        if (onlyTheRest) {
            // The rest only, for the request that asked for it; and the whole file only once,
            // cut. Qt's network layer at times repeats a GET whose answer was cut, on its
            // own and header for header; nothing reads that answer, so it is not counted.
            const RecordedRequest &first = requests.constFirst();
            QCOMPARE(first.bodyBytesSent, size / 2);
            for (qsizetype i = 1; i + 1 < requests.size(); ++i)
                QCOMPARE(requests.at(i).headers, first.headers);
            // Polled, since the server's record of the bytes it sent may lag the end of the
            // download.
            QTRY_COMPARE(f.server.recordedRequests().constLast().bodyBytesSent, size - offset);
            // The cut and its resumption count as one retry wait.
            QCOMPARE(retryNotes(f.form->record()), 1);
        } else {
            // Without resumption the server sends at least the cut half plus the whole file again:
            // 1 MiB + 2 MiB = 3 MiB.
            const qint64 sent = f.server.bodyBytesSent(target);
            QVERIFY2(sent >= size / 2 + size, qPrintable(QString::number(sent)));
        }
    }

    // The file changed (same length) while its part was kept, and the server ignores If-Range
    // and names no version: its 206 cannot be told from a slice of the new file.
    void partialWithoutValidator_partDropped_wholeFileFetched()
    {
        FormFixture f;
        constexpr qint64 size = 4 << 20;
        ScriptedResponse cut = rangeable(size, kFirstVersion);
        cut.closeAfterBytes = size / 2;
        // The second answer names no version and ignores If-Range, so it answers the Range request
        // with a slice from the new content, which starts at pattern offset 7.
        ScriptedResponse changed = rangeable(size, {}, 7);
        changed.headers.clear();
        changed.ignoreIfRange = true;
        const QString target = QStringLiteral("/files/big.bin");
        f.server.routeSequence(target, {cut, changed});

        QVERIFY(runQueue(f, {entry(f.server, QStringLiteral("big.bin"))}));

        QCOMPARE(f.form->DoneCount, qint16(1));
        QCOMPARE(f.read(QStringLiteral("Pelmora/big.bin")), TestHttpServer::patternBytes(7, size));
        QCOMPARE(keptParts(f), QStringList());
        const QList<RecordedRequest> requests = f.server.recordedRequests();
        QVERIFY(std::any_of(requests.cbegin(), requests.cend(), [](const RecordedRequest &r) {
            return r.header("If-Range") == kFirstVersion;
        }));
        // The last request asks for no range: the kept part was dropped and the whole file fetched
        // again.
        QVERIFY(requests.constLast().header("Range").isNull());
        const QString log = QString::fromUtf8(f.read(QStringLiteral("orvelle.log")));
        QVERIFY2(log.contains(QStringLiteral("无法确认是同一个文件")), qPrintable(log));
    }

    // A server announces more than it ever sends and closes each time: what arrived is not
    // kept for a file announced over the limit, so nothing grows from attempt to attempt,
    // and each attempt's line in the log says what was kept and why.
    void lengthLie_overTheLimit_nothingKeptAndSaidEachTime()
    {
        // Allows parts of at most 4 MiB. The server announces 6 MiB but closes after 2 MiB on
        // every request.
        FormFixture f([](Form1Setup &setup) { setup.transferLimits.maxPartBytes = 4 << 20; });
        ScriptedResponse lying = rangeable(6 << 20, kFirstVersion);
        lying.closeAfterBytes = 2 << 20;
        const QString target = QStringLiteral("/files/big.bin");
        f.server.route(target, lying);

        QVERIFY(runQueue(f, {entry(f.server, QStringLiteral("big.bin"))}));

        QCOMPARE(f.form->DoneCount, qint16(0));
        QCOMPARE(keptParts(f), QStringList());
        QVERIFY(!f.exists(QStringLiteral("Pelmora/big.bin")));
        for (const RecordedRequest &request : f.server.recordedRequests())
            QVERIFY2(request.header("Range").isNull(), request.header("Range").constData());
        const QString log = QString::fromUtf8(f.read(QStringLiteral("orvelle.log")));
        // How much each attempt got before the close depends on the loopback's buffers (a
        // reset may drop what was in flight); that nothing of it is kept does not.
        static const QRegularExpression notKept(
            QStringLiteral("服务器宣布的长度 6\\.0 MB 超过可续传的上限 4\\.0 MB：已下载的 "
                           "\\d+\\.\\d MB 不保留"));
        // Four attempts, the first and three retries, each log that nothing was kept; the plugin
        // fails once.
        QCOMPARE(log.count(notKept), 4);
        QCOMPARE(log.count(QStringLiteral("| plugin | failed |")), 1);
    }

    void failure_retriedWhenTransient_data()
    {
        QTest::addColumn<QList<ScriptedResponse>>("answers");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("waits");
        QTest::addColumn<int>("atLeastMs");

        const ScriptedResponse whole = FormFixture::body(QByteArray(20000, 'w'));
        const ScriptedResponse unavailable = status(503, "Service Unavailable");
        QTest::newRow("503 twice, then 200")
            << QList<ScriptedResponse>{unavailable, unavailable, whole} << true << 3 << 2 << 0;
        QTest::newRow("404: no retry")
            << QList<ScriptedResponse>{status(404, "Not Found"), whole} << false << 1 << 0 << 0;
        // This row gives one answer yet expects four requests, so that 503 answers every request:
        // one attempt and three retries.
        QTest::newRow("503 four times: three retries")
            << QList<ScriptedResponse>{unavailable} << false << 4 << 3 << 0;
        ScriptedResponse later = status(429, "Too Many Requests");
        later.headers = {{QByteArrayLiteral("Retry-After"), QByteArrayLiteral("2")}};
        // The server's wait, not the short backoff of the tests.
        QTest::newRow("429 with Retry-After: 2")
            << QList<ScriptedResponse>{later, whole} << true << 2 << 1 << 1500;
    }

    void failure_retriedWhenTransient()
    {
        QFETCH(QList<ScriptedResponse>, answers);
        QFETCH(bool, installed);
        QFETCH(int, requests);
        QFETCH(int, waits);
        QFETCH(int, atLeastMs);

        FormFixture f;
        f.server.routeSequence(QStringLiteral("/files/tool.exe"), answers);
        // Which retries the window counted down for, read as a person would.
        QSet<int> countedDown;
        QTimer watch;
        // Polls Label3 every 2 ms and records the attempt number named by the countdown text. So
        // each retry's countdown must stay on screen at least that long to be counted.
        connect(&watch, &QTimer::timeout, [&] {
            static const QRegularExpression retry(
                QStringLiteral("秒后重试（第 (\\d) 次，共 3 次）"));
            const QRegularExpressionMatch match = retry.match(f.form->Label3->text());
            if (match.hasMatch())
                countedDown.insert(match.captured(1).toInt());
        });
        watch.start(2);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runQueue(f, {entry(f.server, QStringLiteral("tool.exe"))}));

        QVERIFY2(clock.elapsed() >= atLeastMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(f.form->DoneCount, qint16(installed ? 1 : 0));
        QCOMPARE(f.server.requestCount(QStringLiteral("/files/tool.exe")), requests);
        QCOMPARE(retryNotes(f.form->record()), waits);
        // The window said it was waiting before each retry.
        QCOMPARE(countedDown.size(), waits);
        // Every attempt is a line of the log; the last message names the plugin once.
        const QString log = QString::fromUtf8(f.read(QStringLiteral("orvelle.log")));
        QCOMPARE(log.count(QStringLiteral("| plugin | note |")), waits);
        QCOMPARE(log.count(QStringLiteral("| plugin | failed |")), installed ? 0 : 1);
        // On failure the final message names tool.exe once; on success it does not name it at all.
        QCOMPARE(f.form->record().finalMessage({}).count(QStringLiteral("tool.exe")),
                 installed ? 0 : 1);
    }

    void killedMidTransfer_nextRun_resumes()
    {
        FormFixture f;
        // The settings file points the form at the list on the scripted server, so the child
        // process can find big.bin by itself.
        f.write(QStringLiteral("setup2.ini"),
                "1.0\r\nno\r\nlist=" + f.server.base().toLatin1() + "/soft.ini\r\n");
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.0\r\n"));
        f.server.route(QStringLiteral("/soft.ini"),
                       FormFixture::body(entry(f.server, QStringLiteral("big.bin")) + "\r\n"));
        constexpr qint64 size = 64 << 20;
        // 64 MiB sent 64 KiB every 5 ms keeps the transfer running long enough to be killed
        // midway.
        ScriptedResponse slow = rangeable(size, kFirstVersion);
        slow.trickleBytes = 64 * 1024;
        slow.trickleIntervalMs = 5;
        const QString target = QStringLiteral("/files/big.bin");
        f.server.route(target, slow);

        QProcess child;
        QVERIFY(f.startDownloadInChild(child, QStringLiteral(KILLCHILD)));
        const QString part = f.pluginPath(QStringLiteral(".orvelle/big.bin.orvelle-resume"));
        // The child is killed with SIGKILL once its part passes 2 MiB, so it has no chance to
        // clean up.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(part).size() > (2 << 20); }, 20000));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(5000));

        const qint64 kept = QFileInfo(part).size();
        // For the next run the server answers at full speed, and the old requests are cleared so
        // that only the resumed run's requests are counted.
        f.server.route(target, rangeable(size, kFirstVersion));
        f.server.clearRequests();
        f.form->open();
        QVERIFY(QFile::exists(part)); // start-up clean-up leaves a part with its note
        QVERIFY(runQueue(f, {entry(f.server, QStringLiteral("big.bin"),
                                   pinOf(TestHttpServer::patternBytes(0, size)))}));

        QCOMPARE(f.form->DoneCount, qint16(1));
        // The resume must start at exactly the kept size, and the server must send only size -
        // kept bytes.
        QCOMPARE(f.server.recordedRequests().constLast().header("Range"),
                 "bytes=" + QByteArray::number(kept) + '-');
        QCOMPARE(f.server.bodyBytesSent(target), size - kept);
        QCOMPARE(f.read(QStringLiteral("Pelmora/big.bin")), TestHttpServer::patternBytes(0, size));
        QCOMPARE(keptParts(f), QStringList());
    }

    // Four cases are laid out: a part and note saved 8 days ago, a pair saved 1 day ago, a part
    // without a note, and a note without a part. After open only the one-day-old pair remains, so
    // the age limit lies somewhere between one and eight days.
    void staleParts_removedAtStart()
    {
        FormFixture f;
        QVERIFY(QDir(f.folder.path()).mkpath(QStringLiteral("Pelmora/.orvelle")));
        PartRecord old;
        old.url = f.server.url(QStringLiteral("/files/old.bin"));
        old.identity = {kFirstVersion, {}, 100000};
        old.saved = QDateTime::currentDateTimeUtc().addDays(-8);
        PartRecord fresh = old;
        fresh.url = f.server.url(QStringLiteral("/files/fresh.bin"));
        fresh.saved = QDateTime::currentDateTimeUtc().addDays(-1);
        f.write(QStringLiteral("Pelmora/.orvelle/old.bin.orvelle-resume"), QByteArray(1000, 'o'));
        f.write(QStringLiteral("Pelmora/.orvelle/old.bin.orvelle-resume.meta"), old.toBytes());
        f.write(QStringLiteral("Pelmora/.orvelle/fresh.bin.orvelle-resume"), QByteArray(1000, 'f'));
        f.write(QStringLiteral("Pelmora/.orvelle/fresh.bin.orvelle-resume.meta"), fresh.toBytes());
        f.write(QStringLiteral("Pelmora/.orvelle/bare.bin.orvelle-resume"), QByteArray(1000, 'b'));
        f.write(QStringLiteral("Pelmora/.orvelle/lost.bin.orvelle-resume.meta"), fresh.toBytes());

        f.form->open();

        QCOMPARE(keptParts(f), QStringList({QStringLiteral("fresh.bin.orvelle-resume"),
                                            QStringLiteral("fresh.bin.orvelle-resume.meta")}));
    }

    // Each row gives the prompt's answers in order, a typing delay, the expected again flag for
    // each question, and how many of the four plugins end up installed.
    void proxyWithPassword_askedOncePerRun_passwordInNoFile_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("answerAfterMs");
        QTest::addColumn<QList<bool>>("askedAgain");
        QTest::addColumn<int>("installed");

        const QStringList wrongThenRight{QStringLiteral("wrong-pw"), QStringLiteral("s3cret-pw")};
        QTest::newRow("wrong, then right") << wrongThenRight << 0 << QList<bool>{false, true} << 4;
        QTest::newRow("right at once")
            << QStringList{QStringLiteral("s3cret-pw")} << 0 << QList<bool>{false} << 4;
        QTest::newRow("cancelled") << QStringList{QString()} << 0 << QList<bool>{false} << 0;
        QTest::newRow("the same wrong one twice, then right")
            << QStringList{QStringLiteral("wrong-pw"), QStringLiteral("wrong-pw"),
                           QStringLiteral("s3cret-pw")}
            << 0 << QList<bool>{false, true, true} << 4;
        // A person takes longer than any of the transfers' limits.
        QTest::newRow("wrong, then right, each after 3 s")
            << wrongThenRight << 3000 << QList<bool>{false, true} << 4;
        QTest::newRow("cancelled after 3 s")
            << QStringList{QString()} << 3000 << QList<bool>{false} << 0;
    }

    void proxyWithPassword_askedOncePerRun_passwordInNoFile()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, answerAfterMs);
        QFETCH(QList<bool>, askedAgain);
        QFETCH(int, installed);

        TestProxyServer proxy;
        QVERIFY(proxy.listen());
        proxy.requireCredentials(QStringLiteral("anna"), QStringLiteral("s3cret-pw"));
        FormFixture f([&](Form1Setup &setup) {
            setup.proxy =
                *ProxySetting::parse(QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()));
            // The plugins after the first are asked for while it arrives, each on a
            // connection of its own that the proxy turns down too.
            setup.requestsAhead = 3;
            setup.transferLimits.stallTimeoutMs = 1000;
            setup.transferLimits.slowWindowMs = 2000;
            setup.transferLimits.headerTimeoutMs = 1000;
        });
        ScriptedCredentials prompt;
        prompt.answers = answers;
        prompt.answerAfterMs = answerAfterMs;
        f.form->setCredentialsPrompt(&prompt);
        const QStringList names{QStringLiteral("one.exe"), QStringLiteral("two.exe"),
                                QStringLiteral("three.exe"), QStringLiteral("four.exe")};
        QList<QByteArray> entries;
        for (qsizetype i = 0; i < names.size(); ++i) {
            f.server.route(QStringLiteral("/files/") + names.at(i),
                           FormFixture::body(QByteArray(20000, char('1' + i))));
            entries.append(entry(f.server, names.at(i)));
        }

        QVERIFY(runQueue(f, entries, 60000));

        QCOMPARE(f.form->DoneCount, qint16(installed));
        // However many requests the proxy turns down, only one prompt is ever open at a time.
        QCOMPARE(prompt.mostOpen, 1);
        QCOMPARE(prompt.asked.size(), askedAgain.size());
        for (qsizetype i = 0; i < askedAgain.size(); ++i) {
            // The prompt names the proxy as host:port, without a scheme.
            QCOMPARE(prompt.asked.at(i).first, QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
            QCOMPARE(prompt.asked.at(i).second, askedAgain.at(i));
        }
        // Nothing ran out while the person typed: no attempt was given up and made again.
        QCOMPARE(retryNotes(f.form->record()), 0);
        for (qsizetype i = 0; i < installed; ++i) {
            QCOMPARE(f.server.requestCount(QStringLiteral("/files/") + names.at(i)), 1);
            QCOMPARE(f.read(QStringLiteral("Pelmora/") + names.at(i)),
                     QByteArray(20000, char('1' + i)));
        }
        // After a cancel the first plugin never reaches the server, and the final message gives
        // every plugin the cancelled-input reason.
        if (installed == 0) {
            QCOMPARE(f.server.requestCount(QStringLiteral("/files/one.exe")), 0);
            const QString message = f.form->record().finalMessage({});
            for (const QString &name : names) {
                QVERIFY2(message.contains(QStringLiteral("插件“%1”未能下载：代理服务器要求用户名和"
                                                         "密码，输入已被取消")
                                              .arg(name)),
                         qPrintable(message));
            }
        }
        // Command3 is pressed first so that anything it writes is scanned too. Every file under
        // the test folder, hidden ones included, must hold neither password.
        Form1::press(f.form->Command3);
        for (QDirIterator it(f.folder.path(), QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            QVERIFY2(!content.contains("s3cret-pw") && !content.contains("wrong-pw"),
                     qPrintable(file.fileName()));
        }
    }
};

QTEST_MAIN(ResilienceTest)
#include "tst_resilience.moc"
