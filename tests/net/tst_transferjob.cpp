/*
 * Drives TransferJob from start to finish against a loopback TestHttpServer, and checks how each
 * run ends, what the recording host is told and what is left on the disk. Each test builds a Rig.
 * The Rig makes a temporary program folder, starts the server listening, and builds the job with
 * short stall and retry delays and a direct proxy. It also connects the transfer's StateChanged
 * signal to job->carry, so every end the job yields is appended to Rig::ends. A test scripts the
 * server's answers, calls start, waits with waitForEnd, then compares ends, host records, server
 * counters and files. RecordingHost stands in for the window: yield pumps the event loop and runs
 * an optional hook, which can clear goOn to end a run in mid-body.
 */
#include "download/httptransfer.h"
#include "download/incomingfile.h"
#include "download/partbound.h"
#include "download/partrecord.h"
#include "download/transferjob.h"
#include "platform/files.h"
#include "testhttpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

// What a window would be told, and whether the run may go on.
class RecordingHost final : public TransferHost
{
public:
    // Called by the job between steps. It pumps pending events so the server and the network layer
    // make progress, then runs onYield, which a test uses to change goOn once the body has begun.
    void yield() override
    {
        ++turns;
        QCoreApplication::processEvents();
        if (onYield)
            onYield();
    }
    // Clearing goOn ends the run without any end being carried or any note sent, as the runEnds
    // test expects.
    bool mayGoOn() const override { return goOn; }
    // Each attempt is recorded, so a run with r retries leaves r + 1 requests. Only the last
    // destination and present length are kept.
    void requested(const QString &fileName, const QString &destination,
                   std::optional<qint64> present) override
    {
        requests.append(fileName);
        lastDestination = destination;
        lastPresent = present;
    }
    void bodyTotal(qint64 total, bool) override { totals.append(total); }
    void downloading(const QString &name) override { captions.append(name); }
    void reading(bool on) override { readingNow = on; }
    // Only the latest position is kept; after a complete 300000-byte run it is 300000.
    void progress(qint64 position, qint64) override { lastPosition = position; }
    // Retrying and Remark notes are stored together; Rig::remarks picks out the Remark ones.
    void noted(const TransferEnd &note) override { notes.append(note); }
    void retryCountdown(const QString &, int, int, int) override { ++countdowns; }

    bool goOn = true;
    std::function<void()> onYield;
    int turns = 0;
    QStringList requests;
    QString lastDestination;
    std::optional<qint64> lastPresent;
    QList<qint64> totals;
    QStringList captions;
    bool readingNow = false;
    qint64 lastPosition = -1;
    QList<TransferEnd> notes;
    int countdowns = 0;
};

// The body is generated by the server at this length, and tests compare it with
// TestHttpServer::patternBytes(0, size).
ScriptedResponse generated(qint64 size)
{
    ScriptedResponse response;
    response.generatedSize = size;
    return response;
}

// The engine, a program folder and the loopback server; the ends it returns, in order.
struct Rig
{
    explicit Rig(const std::function<void(TransferLimits &)> &adjust = {})
    {
        QVERIFY(folder.isValid());
        QVERIFY(server.listen());
        TransferJob::Setup setup;
        setup.programFolder = folder.path();
        // Short stall and retry delays keep the retry rows fast. adjust runs afterwards, so a test
        // can override any limit, such as setting maxRetries to 0.
        setup.limits.stallTimeoutMs = 2000;
        setup.limits.retryBaseDelayMs = 20;
        if (adjust)
            adjust(setup.limits);
        // Direct keeps the loopback requests away from any proxy setting.
        setup.proxy.kind = ProxySetting::Choice::Kind::Direct;
        job = std::make_unique<TransferJob>(setup, host);
        // carry returns an end only when the state means the run is over. Ends are queued in
        // arrival order, so a test can check that exactly one arrives.
        QObject::connect(job->transfer(), &HttpTransfer::StateChanged, [this](qint16 state) {
            if (const std::optional<TransferEnd> end = job->carry(state))
                ends.append(*end);
        });
    }
    // The request keeps its default role and gets a fixed name. Tests expect that name back in
    // end.name and expect TransferRole::Plugin as the role.
    TransferJob::Request plugin(const QString &path) const
    {
        TransferJob::Request request;
        request.url = server.url(path).toString();
        request.name = QStringLiteral("插件");
        return request;
    }
    // Runs the event loop until at least count ends are recorded, for up to 15 seconds, and
    // returns false on timeout.
    bool waitForEnd(int count = 1)
    {
        return QTest::qWaitFor([&] { return ends.size() >= count; }, 15000);
    }
    // Plugin files land in the Pelmora subfolder under the last segment of the URL path, so
    // /p/a.exe becomes Pelmora/a.exe.
    QString pluginPath(const QString &name) const
    {
        return folder.filePath(QStringLiteral("Pelmora/") + name);
    }
    // Texts of the Remark notes only, in the order they were sent.
    QStringList remarks() const
    {
        QStringList texts;
        for (const TransferEnd &note : host.notes) {
            if (note.outcome == TransferEnd::Outcome::Remark)
                texts.append(note.remark);
        }
        return texts;
    }
    // An absent or unreadable file reads as empty, which never equals the non-empty contents the
    // tests expect.
    QByteArray read(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    TestHttpServer server;
    RecordingHost host;
    std::unique_ptr<TransferJob> job;
    QList<TransferEnd> ends;
};

} // namespace

class TransferJobTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the answers served in turn for one path and the end expected. retries is the
    // number of Retrying notes, and the request count must be one more than that.
    void plugin_answered_endsOnceWithItsOutcome_data()
    {
        QTest::addColumn<QList<ScriptedResponse>>("answers");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("failureKind"); // -1: none
        QTest::addColumn<int>("retries");
        QTest::addColumn<bool>("fileThere");

        ScriptedResponse missing;
        missing.status = 404;
        ScriptedResponse busy;
        busy.status = 503;
        QTest::newRow("200") << QList<ScriptedResponse>{generated(300000)}
                             << int(TransferEnd::Outcome::Complete) << -1 << 0 << true;
        QTest::newRow("404: failed at once")
            << QList<ScriptedResponse>{missing} << int(TransferEnd::Outcome::Failed)
            << int(FailureKind::HttpStatus) << 0 << false;
        // The first request gets 503 and the second 200, so there is one retry and two requests in
        // all.
        QTest::newRow("503, then 200: one retry")
            << QList<ScriptedResponse>{busy, generated(300000)}
            << int(TransferEnd::Outcome::Complete) << -1 << 1 << true;
        // With a single 503 in the list, every request is expected to get it. The job gives up
        // after three retries, which makes four requests and a Failed end of kind HttpStatus.
        QTest::newRow("503 always: three retries, then failed")
            << QList<ScriptedResponse>{busy} << int(TransferEnd::Outcome::Failed)
            << int(FailureKind::HttpStatus) << 3 << false;
    }
    void plugin_answered_endsOnceWithItsOutcome()
    {
        QFETCH(QList<ScriptedResponse>, answers);
        QFETCH(int, outcome);
        QFETCH(int, failureKind);
        QFETCH(int, retries);
        QFETCH(bool, fileThere);

        Rig rig;
        rig.server.routeSequence(QStringLiteral("/p/a.exe"), answers);
        rig.job->start(rig.plugin(QStringLiteral("/p/a.exe")));
        QVERIFY(rig.waitForEnd());
        // A short wait after the first end lets any second end from a late state change show up
        // before the count is checked.
        QTest::qWait(50);
        QCOMPARE(rig.ends.size(), 1);
        const TransferEnd &end = rig.ends.first();
        QCOMPARE(int(end.outcome), outcome);
        QCOMPARE(end.failure ? int(end.failure->kind) : -1, failureKind);
        QCOMPARE(end.name, QStringLiteral("插件"));
        QCOMPARE(end.role, TransferRole::Plugin);
        // Every note in these rows is a Retrying note: a 404 fails with none, and 503 then 200
        // gives one.
        QCOMPARE(rig.host.notes.size(), retries);
        for (const TransferEnd &note : rig.host.notes)
            QCOMPARE(note.outcome, TransferEnd::Outcome::Retrying);
        QCOMPARE(rig.host.requests.size(), retries + 1);
        // The destination is reported even in the rows that fail.
        QCOMPARE(rig.host.lastDestination, rig.pluginPath(QStringLiteral("a.exe")));
        QCOMPARE(QFile::exists(rig.pluginPath(QStringLiteral("a.exe"))), fileThere);
        if (fileThere) {
            QCOMPARE(rig.read(rig.pluginPath(QStringLiteral("a.exe"))),
                     TestHttpServer::patternBytes(0, 300000));
            QCOMPARE(end.bytes, 300000);
            QCOMPARE(rig.host.lastPosition, 300000);
            QCOMPARE(rig.host.captions, QStringList{QStringLiteral("插件")});
        }
        // Reading must be switched off again whether the run completed or failed.
        QVERIFY(!rig.host.readingNow);
    }

    // A file already at the destination with the length the server announces is kept. The run ends
    // KeptPresent, reports 50000 as the present length, the server sends no body bytes, and the
    // old contents stay.
    void plugin_presentWithItsLength_keptWithoutBody()
    {
        Rig rig;
        QDir().mkpath(rig.folder.filePath(QStringLiteral("Pelmora")));
        QFile present(rig.pluginPath(QStringLiteral("k.exe")));
        QVERIFY(present.open(QIODevice::WriteOnly));
        present.write(QByteArray(50000, 'x'));
        present.close();
        rig.server.route(QStringLiteral("/k.exe"), generated(50000));
        rig.job->start(rig.plugin(QStringLiteral("/k.exe")));
        QVERIFY(rig.waitForEnd());
        QCOMPARE(rig.ends.first().outcome, TransferEnd::Outcome::KeptPresent);
        QCOMPARE(rig.host.lastPresent, std::optional<qint64>(50000));
        QCOMPARE(rig.server.bodyBytesSent(QStringLiteral("/k.exe")), 0);
        QCOMPARE(rig.read(rig.pluginPath(QStringLiteral("k.exe"))), QByteArray(50000, 'x'));
    }

    void checkBody_refuses_nothingCommitted()
    {
        Rig rig;
        ScriptedResponse page;
        page.body = "<html>portal</html>";
        rig.server.route(QStringLiteral("/Pelmora/setup.ini"), page);
        TransferJob::Request request;
        request.url = rig.server.url(QStringLiteral("/Pelmora/setup.ini")).toString();
        request.role = TransferRole::Manifest;
        // checkBody sees the whole body before anything is written to its place. A body starting
        // with '<' is refused here with BadManifest.
        request.checkBody = [](const QByteArray &body) -> std::optional<Failure> {
            if (body.startsWith('<'))
                return Failure::of(FailureKind::BadManifest, {}, QStringLiteral("网页"));
            return std::nullopt;
        };
        rig.job->start(request);
        QVERIFY(rig.waitForEnd());
        QCOMPARE(rig.ends.first().outcome, TransferEnd::Outcome::Failed);
        QCOMPARE(rig.ends.first().failure->kind, FailureKind::BadManifest);
        // The refused body must not appear as a file.
        QVERIFY(!QFile::exists(rig.folder.filePath(QStringLiteral("setup.ini"))));
    }

    // Clearing goOn in mid-body gives up without an end or a note, and the earlier file at the
    // destination keeps its bytes.
    void runEnds_duringTheBody_givenUpSilently_previousCopyKept()
    {
        Rig rig;
        QDir().mkpath(rig.folder.filePath(QStringLiteral("Pelmora")));
        QFile old(rig.pluginPath(QStringLiteral("b.exe")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old copy");
        old.close();
        // 8192 bytes every 5 ms keeps the 600000-byte body arriving long enough for the hook to
        // see a position above zero.
        ScriptedResponse slow = generated(600000);
        slow.trickleBytes = 8192;
        slow.trickleIntervalMs = 5;
        rig.server.route(QStringLiteral("/b.exe"), slow);
        // The window closes once the body has begun to arrive.
        rig.host.onYield = [&] {
            if (rig.host.lastPosition > 0)
                rig.host.goOn = false;
        };
        rig.job->start(rig.plugin(QStringLiteral("/b.exe")));
        QVERIFY(QTest::qWaitFor([&] { return !rig.host.goOn; }, 15000));
        // The extra 200 ms gives a late end or note the chance to appear before both are counted.
        QTest::qWait(200);
        QCOMPARE(rig.ends.size(), 0);
        QCOMPARE(rig.host.notes.size(), 0);
        QCOMPARE(rig.read(rig.pluginPath(QStringLiteral("b.exe"))), QByteArray("old copy"));
    }

    // A server's Content-Length is its word only: what is kept of a body that ends short
    // is bounded by a limit per file and by the disk's free space, and the log says so.
    void bodyCut_partBounded_keptOrNotAndSaid_data()
    {
        QTest::addColumn<qint64>("maxPartBytes");
        QTest::addColumn<qint64>("keepFreeBytes");
        QTest::addColumn<bool>("kept"); // what arrived stays on the disk as a part
        // The remark; %1 is what arrived. The server closes after 2 MiB, but on a busy
        // machine the network layer may lose what was still in flight when it closed, so
        // the amount is read from the remark and checked against the part.
        QTest::addColumn<QString>("said");

        // 4 << 20 is 4 MiB, below the 6 MiB the server announces, so this row's limit forbids
        // keeping the part.
        constexpr qint64 limit = 4 << 20;
        QTest::newRow("announced under the limit: kept")
            << (qint64(64) << 20) << qint64(0) << true
            << QStringLiteral("已下载的 %1（共 6.0 MB）保留，下次从这里继续");
        QTest::newRow("announced over the limit: not kept")
            << limit << qint64(0) << false
            << QStringLiteral("服务器宣布的长度 6.0 MB 超过可续传的上限 4.0 MB：已下载的 %1 "
                              "不保留，下次从头下载");
        // No disk has this much free: whatever it has is less than the system is left.
        QTest::newRow("too little left on the disk: not kept")
            << (qint64(64) << 20) << (qint64(1) << 60) << false
            << QStringLiteral("少于要为系统和安装程序留出的 1073741824.0 GB：已下载的 %1 "
                              "不保留，下次从头下载");
    }
    void bodyCut_partBounded_keptOrNotAndSaid()
    {
        QFETCH(qint64, maxPartBytes);
        QFETCH(qint64, keepFreeBytes);
        QFETCH(bool, kept);
        QFETCH(QString, said);

        // With maxRetries at 0 the cut is final, so the run ends Failed and any part left comes
        // from that single attempt.
        Rig rig([&](TransferLimits &limits) {
            limits.maxPartBytes = maxPartBytes;
            limits.keepFreeBytes = keepFreeBytes;
            limits.maxRetries = 0;
        });
        // Announces 6 MiB, names its version, sends 2 MiB and closes: every time.
        ScriptedResponse lying;
        lying.generatedSize = 6 << 20;
        lying.honourRange = true;
        lying.headers = {{"ETag", "\"v1\""}};
        // Closing after 2 MiB of a 6 MiB announcement makes the body end short on every request.
        // The ETag and range support are what make the part resumable.
        lying.closeAfterBytes = 2 << 20;
        rig.server.route(QStringLiteral("/big.bin"), lying);
        rig.job->start(rig.plugin(QStringLiteral("/big.bin")));
        QVERIFY(rig.waitForEnd());

        QCOMPARE(rig.ends.first().outcome, TransferEnd::Outcome::Failed);
        const QString destination = rig.pluginPath(QStringLiteral("big.bin"));
        const QString partPath = IncomingFile::partPathFor(destination);
        // An absent part has no length, which is read here as 0.
        const qint64 partLength = Files::fileLength(partPath).value_or(0);
        if (kept) {
            // The part may be shorter than 2 MiB because data in flight can be lost, but never
            // longer, and it must be a prefix of the pattern.
            QVERIFY2(partLength > 0 && partLength <= (2 << 20),
                     qPrintable(QString::number(partLength)));
            QCOMPARE(rig.read(partPath), TestHttpServer::patternBytes(0, partLength));
        } else {
            QCOMPARE(partLength, qint64(0));
        }
        // A note file sits beside the part exactly when the part is kept.
        QCOMPARE(QFile::exists(PartRecord::notePathFor(partPath)), kept);
        QVERIFY(!QFile::exists(destination));
        // Nothing else is left in the folder or its working folder: no temporary file of the
        // attempt.
        const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
        // The Pelmora folder itself is left empty. Its working folder holds exactly the part and
        // its note when kept, and nothing otherwise.
        QCOMPARE(QDir(rig.folder.filePath(QStringLiteral("Pelmora"))).entryList(files).size(), 0);
        QCOMPARE(
            QDir(rig.folder.filePath(QStringLiteral("Pelmora/.orvelle"))).entryList(files).size(),
            kept ? 2 : 0);
        const QStringList remarks = rig.remarks();
        QCOMPARE(remarks.size(), 1);
        // The template is escaped, its %1 becomes a size pattern such as "1.9 MB", and it is
        // anchored at the end. When the part is kept, the captured size must equal
        // PartBound::sizeText of the part's length.
        const QRegularExpression remark(
            QRegularExpression::escape(said.arg(QStringLiteral("ARRIVED")))
                .replace(QStringLiteral("ARRIVED"), QStringLiteral("([0-9]+\\.[0-9] [KMG]?B)")) +
            QStringLiteral("$"));
        const QRegularExpressionMatch match = remark.match(remarks.first());
        QVERIFY2(match.hasMatch(), qPrintable(remarks.first()));
        if (kept)
            QCOMPARE(match.captured(1), PartBound::sizeText(partLength));
    }

    // A part kept by an earlier version of the program for a file longer than parts are
    // kept for now is not continued.
    void keptPart_ofAFileOverTheLimit_droppedAndFetchedWhole()
    {
        // 4 MiB is the limit, and the file is 6 MiB, so a part of 2 MiB recorded for it is over
        // the limit.
        Rig rig([](TransferLimits &limits) { limits.maxPartBytes = 4 << 20; });
        constexpr qint64 size = 6 << 20;
        ScriptedResponse whole;
        whole.generatedSize = size;
        whole.honourRange = true;
        whole.headers = {{"ETag", "\"v1\""}};
        rig.server.route(QStringLiteral("/big.bin"), whole);
        const QString destination = rig.pluginPath(QStringLiteral("big.bin"));
        QVERIFY(QDir().mkpath(QFileInfo(IncomingFile::partPathFor(destination)).absolutePath()));
        PartRecord record;
        record.url = rig.server.url(QStringLiteral("/big.bin"));
        // The note matches what the server will send: the same ETag and the same 6 MiB length.
        record.identity = {"\"v1\"", {}, size};
        record.saved = QDateTime::currentDateTimeUtc();
        QFile part(IncomingFile::partPathFor(destination));
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write(TestHttpServer::patternBytes(0, 2 << 20));
        part.close();
        QFile note(PartRecord::notePathFor(part.fileName()));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write(record.toBytes());
        note.close();

        rig.job->start(rig.plugin(QStringLiteral("/big.bin")));
        QVERIFY(rig.waitForEnd());

        QCOMPARE(rig.ends.first().outcome, TransferEnd::Outcome::Complete);
        QCOMPARE(rig.read(destination), TestHttpServer::patternBytes(0, size));
        // The first request has no Range, which shows that the kept part was dropped rather than
        // continued.
        QVERIFY(rig.server.recordedRequests().constFirst().header("Range").isNull());
        // The stale part is gone once the whole file has been fetched, and a single remark names
        // the 4 MiB limit.
        QVERIFY(!QFile::exists(part.fileName()));
        QCOMPARE(rig.remarks().size(), 1);
        QVERIFY2(rig.remarks().first().contains(QStringLiteral("超过可续传的上限 4.0 MB")),
                 qPrintable(rig.remarks().first()));
    }

    // Qt drops every field of a header beyond its limits: the failure says why the length
    // may be missing, and only then.
    void answer_withoutAnyField_toldWhyTheLengthIsMissing_data()
    {
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<bool>("explained");

        ScriptedResponse bigField;
        bigField.generatedSize = 20000;
        // A single 200 KiB field, more than the 100 KiB the explanation names.
        bigField.headers = {{"X-Big", QByteArray(200 * 1024, 'z')}};
        QTest::newRow("one field of 200 KiB") << bigField << true;
        ScriptedResponse manyFields;
        manyFields.generatedSize = 20000;
        // 120 small fields in one answer.
        for (int i = 0; i < 120; ++i)
            manyFields.headers.append({"X-Field-" + QByteArray::number(i), "v"});
        QTest::newRow("120 fields") << manyFields << true;
        ScriptedResponse noLength;
        noLength.generatedSize = 20000;
        // The fields arrive but Content-Length is left out. The failure kind is the same, but the
        // explanation must not be given.
        noLength.sendContentLength = false;
        QTest::newRow("fields, but no length") << noLength << false;
    }
    void answer_withoutAnyField_toldWhyTheLengthIsMissing()
    {
        QFETCH(ScriptedResponse, answer);
        QFETCH(bool, explained);

        Rig rig;
        rig.server.route(QStringLiteral("/p.exe"), answer);
        rig.job->start(rig.plugin(QStringLiteral("/p.exe")));
        QVERIFY(rig.waitForEnd());
        const TransferEnd &end = rig.ends.first();
        QCOMPARE(end.outcome, TransferEnd::Outcome::Failed);
        QCOMPARE(end.failure->kind, FailureKind::NoContentLength);
        // The 100 KiB explanation appears exactly in the rows where every field was dropped.
        QCOMPARE(describe(*end.failure).contains(QStringLiteral("100 KiB")), explained);
        QVERIFY(!QFile::exists(rig.pluginPath(QStringLiteral("p.exe"))));
    }

    void bodyCut_partKept_nextStartAsksForTheRest()
    {
        Rig rig;
        constexpr qint64 size = 2 << 20;
        ScriptedResponse whole = generated(size);
        whole.honourRange = true;
        whole.headers = {{"ETag", "\"v1\""}};
        ScriptedResponse cut = whole;
        // The first answer closes after 1 MiB of the 2 MiB. The second serves the whole file and
        // honours ranges with the same ETag.
        cut.closeAfterBytes = size / 2;
        rig.server.routeSequence(QStringLiteral("/big.bin"), {cut, whole});
        TransferJob::Request request = rig.plugin(QStringLiteral("/big.bin"));
        request.pin = std::nullopt;
        rig.job->start(request);
        // The cut is retried at once by the engine, from the part kept.
        QVERIFY(rig.waitForEnd());
        QCOMPARE(rig.ends.first().outcome, TransferEnd::Outcome::Complete);
        QCOMPARE(rig.read(rig.pluginPath(QStringLiteral("big.bin"))),
                 TestHttpServer::patternBytes(0, size));
        // The network layer may send a cut request again on its own: look for the engine's.
        const QList<RecordedRequest> requests = rig.server.recordedRequests();
        // A Range of "bytes=..." with an If-Range equal to the ETag is the engine resuming from
        // its part. any_of is used because the network layer may also resend the cut request on
        // its own.
        const bool askedForTheRest =
            std::any_of(requests.cbegin(), requests.cend(), [](const RecordedRequest &request) {
                return request.header("Range").startsWith("bytes=") &&
                       request.header("If-Range") == "\"v1\"";
            });
        QVERIFY(askedForTheRest);
        // After the completed resume, no part is left behind.
        QVERIFY(
            !QFile::exists(IncomingFile::partPathFor(rig.pluginPath(QStringLiteral("big.bin")))));
    }
};

// Runs the test object without a GUI. The QCoreApplication this creates is the one whose events
// RecordingHost::yield pumps.
QTEST_GUILESS_MAIN(TransferJobTest)
#include "tst_transferjob.moc"
