/*
 * Drives HttpTransfer against the loopback TestHttpServer with a proxy-free QNetworkAccessManager
 * and checks what it reports: the state of its single StateChanged, status, body read through
 * GetChunk, failure kind and text, and what the server saw. Each test builds a fresh Rig, routes
 * scripted answers, and runs transfers through Rig::execute, which waits up to 10 s for the first
 * report. Scripted faults (no length, cut, stalled, endless or late headers, redirect chains) are
 * matched with the 1 s stall and header limits from shortLimits, so each failure shows within a
 * few seconds.
 */
#include "download/httptransfer.h"
#include "testhttpserver.h"

#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTest>

namespace {

// With 1 s stall and header limits, stalled and unfinished-header cases fail well inside execute's
// 10 s wait; slowWindowMs is set to 60000, longer than any test here.
TransferLimits shortLimits()
{
    TransferLimits limits;
    limits.stallTimeoutMs = 1000;
    limits.headerTimeoutMs = 1000;
    limits.slowWindowMs = 60000;
    return limits;
}

ScriptedResponse generated(qint64 size)
{
    // Byte k of the body is patternBytes(k, 1), so tests compare against patternBytes(0, n).
    ScriptedResponse response;
    response.generatedSize = size;
    return response;
}

// A header that never ends, at a pace Qt's network thread keeps up with: a faster one holds
// that thread (see ScriptedResponse::endlessHeader), and the test's process with it.
ScriptedResponse endless(const QByteArray &start)
{
    ScriptedResponse response;
    response.endlessHeader = start;
    // 2048 bytes every 10 ms, about 200 KiB per second.
    response.trickleBytes = 2048;
    response.trickleIntervalMs = 10;
    return response;
}

// The transfer component against the loopback server, with nothing of the window.
struct Rig
{
    Rig()
    {
        // Loopback traffic must not go through any proxy from the environment.
        network.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(server.listen());
    }
    // Waits for the one report of the current transfer: 11 or 12.
    qint16 execute(const QString &path, HttpTransfer::Body body = HttpTransfer::Body::Immediate,
                   const HttpTransfer::Options &options = {})
    {
        // The spy is created before Execute so that no emission is missed; a timeout returns 0,
        // which matches neither state, so the caller's QCOMPARE fails.
        QSignalSpy states(&transfer, &HttpTransfer::StateChanged);
        transfer.Execute(server.url(path).toString(), QStringLiteral("get"), body, options);
        if (!states.wait(10000))
            return 0;
        return states.first().first().value<qint16>();
    }
    QByteArray readAll()
    {
        // Reads in 64 KiB chunks until GetChunk returns an empty one.
        QByteArray body;
        for (QByteArray chunk; !(chunk = transfer.GetChunk(64 * 1024)).isEmpty();)
            body += chunk;
        return body;
    }

    TestHttpServer server;
    // Declared before the transfer: the replies the transfer holds are the network's.
    QNetworkAccessManager network;
    // Members are destroyed in reverse order: the transfer first, then the network manager whose
    // replies it holds, and the server last.
    HttpTransfer transfer{network, shortLimits()};
};

} // namespace

class HttpTransferTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answer_reportsOnceWithItsStatusAndBody_data()
    {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<qint16>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // failureKind -1 means that failure() must be empty.
        QTest::addColumn<int>("failureKind"); // -1: none

        // 300000 bytes is more than one 256 KiB server piece, so the body spans several pieces.
        const QByteArray whole = TestHttpServer::patternBytes(0, 300000);
        QTest::newRow("200 with a length")
            << generated(300000) << HttpTransfer::icResponseCompleted << 200 << whole << -1;
        // Without Content-Length, the server ends the body by closing the connection, and the
        // transfer must still complete with the whole body.
        ScriptedResponse noLength = generated(300000);
        noLength.sendContentLength = false;
        QTest::newRow("200 without a length, to the connection's end")
            << noLength << HttpTransfer::icResponseCompleted << 200 << whole << -1;
        ScriptedResponse empty;
        QTest::newRow("200, empty")
            << empty << HttpTransfer::icResponseCompleted << 200 << QByteArray() << -1;
        ScriptedResponse missing;
        missing.status = 404;
        missing.reason = "Not Found";
        QTest::newRow("404") << missing << HttpTransfer::icError << 404 << QByteArray()
                             << int(FailureKind::HttpStatus);
        ScriptedResponse partial = generated(10);
        partial.status = 206;
        // The request carried no Range, so a 206 is reported as an error status.
        QTest::newRow("206 not asked for") << partial << HttpTransfer::icError << 206
                                           << QByteArray() << int(FailureKind::HttpStatus);
        ScriptedResponse busy;
        busy.status = 503;
        busy.headers = {{"Retry-After", "7"}};
        QTest::newRow("503") << busy << HttpTransfer::icError << 503 << QByteArray()
                             << int(FailureKind::HttpStatus);
    }
    void answer_reportsOnceWithItsStatusAndBody()
    {
        QFETCH(ScriptedResponse, response);
        QFETCH(qint16, state);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, failureKind);

        Rig rig;
        rig.server.route(QStringLiteral("/f"), response);
        // Separate from execute's own spy, this one counts every emission over the test, so a
        // second report after the first would show.
        QSignalSpy states(&rig.transfer, &HttpTransfer::StateChanged);
        QCOMPARE(rig.execute(QStringLiteral("/f")), state);
        QCOMPARE(rig.transfer.status(), status);
        if (state == HttpTransfer::icResponseCompleted)
            QCOMPARE(rig.readAll(), body);
        QCOMPARE(rig.transfer.failure().has_value(), failureKind >= 0);
        if (failureKind >= 0)
            QCOMPARE(int(rig.transfer.failure()->kind), failureKind);
        // One report per transfer, whatever followed it.
        QTest::qWait(50);
        QCOMPARE(states.count(), 1);
        // Only the 503 row sends Retry-After, and its value "7" is handed through as text.
        if (status == 503)
            QCOMPARE(rig.transfer.retryAfter(), QByteArray("7"));
    }

    void redirect_followedWithinTheLimit_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<qint16>("state");
        QTest::newRow("3 hops") << 3 << HttpTransfer::icResponseCompleted;
        QTest::newRow("11 hops: more than 10") << 11 << HttpTransfer::icError;
    }
    void redirect_followedWithinTheLimit()
    {
        QFETCH(int, hops);
        QFETCH(qint16, state);

        Rig rig;
        // Builds the chain /r0 to /rN of relative redirects: hop 0 sends "Location: /r1"; only /rN
        // has content, so with 11 hops the limit cuts the chain first.
        for (int hop = 0; hop < hops; ++hop) {
            ScriptedResponse moved;
            moved.status = 302;
            moved.reason = "Found";
            moved.headers = {{"Location", QStringLiteral("/r%1").arg(hop + 1).toLatin1()}};
            rig.server.route(QStringLiteral("/r%1").arg(hop), moved);
        }
        rig.server.route(QStringLiteral("/r%1").arg(hops), generated(1000));
        QCOMPARE(rig.execute(QStringLiteral("/r0")), state);
        if (state == HttpTransfer::icResponseCompleted) {
            QCOMPARE(rig.transfer.status(), 200);
            QCOMPARE(rig.readAll(), TestHttpServer::patternBytes(0, 1000));
        } else {
            QCOMPARE(rig.transfer.failure()->kind, FailureKind::Redirect);
        }
    }

    void body_cutOrStalled_endsShortWithItsReason_data()
    {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<QList<int>>("kinds"); // what the network layer may make of it

        // 2 << 20 is 2 MiB; the cut comes after 100000 bytes. Execute still reports completion,
        // because the headers arrived.
        ScriptedResponse reset = generated(2 << 20);
        reset.closeAfterBytes = 100000;
        // A cut body with a length may also end "well" and short: the reader sees it.
        QTest::newRow("connection closed mid-body")
            << reset
            << QList<int>{int(FailureKind::ConnectionClosed), int(FailureKind::Network), -1};
        ScriptedResponse stall = generated(2 << 20);
        stall.stallAfterBytes = 100000;
        // After 100000 bytes the server goes silent, and the 1 s stall limit must end the read.
        QTest::newRow("stalled mid-body") << stall << QList<int>{int(FailureKind::Stalled)};
    }
    void body_cutOrStalled_endsShortWithItsReason()
    {
        QFETCH(ScriptedResponse, response);
        QFETCH(QList<int>, kinds);

        Rig rig;
        rig.server.route(QStringLiteral("/cut"), response);
        QCOMPARE(rig.execute(QStringLiteral("/cut")), HttpTransfer::icResponseCompleted);
        const QByteArray body = rig.readAll();
        // The body must be short, and what did arrive must match the pattern prefix byte for byte.
        QVERIFY(body.size() < (2 << 20));
        QCOMPARE(body, TestHttpServer::patternBytes(0, body.size()));
        const auto &failure = rig.transfer.failure();
        // -1 stands for no failure, for when the network layer ends a cut body short with NoError.
        QVERIFY2(kinds.contains(failure ? int(failure->kind) : -1),
                 failure ? qPrintable(describe(*failure)) : "no failure");
    }

    // Qt reads a status line and header fields without a limit, holding all of them, and
    // counts none of their bytes: the header's own clock ends the transfer, and says so.
    void header_unfinished_failsAtTheHeaderLimit_data()
    {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<int>("body"); // HttpTransfer::Body

        // Both endless rows never finish the header; a 60 s header delay outlasts both the 1 s
        // limit and execute's 10 s wait.
        ScriptedResponse statusLine = endless("HTTP/1.1 200 ");
        ScriptedResponse field = endless("HTTP/1.1 200 OK\r\nX-Endless: ");
        ScriptedResponse silent = generated(5000);
        silent.headerDelayMs = 60000;
        QTest::newRow("endless status line") << statusLine << int(HttpTransfer::Body::Immediate);
        QTest::newRow("endless header field") << field << int(HttpTransfer::Body::Immediate);
        QTest::newRow("endless header field, headers asked first")
            << field << int(HttpTransfer::Body::Deferred);
        QTest::newRow("no answer at all") << silent << int(HttpTransfer::Body::Immediate);
    }
    void header_unfinished_failsAtTheHeaderLimit()
    {
        QFETCH(ScriptedResponse, response);
        QFETCH(int, body);

        Rig rig;
        rig.server.route(QStringLiteral("/h"), response);
        QCOMPARE(rig.execute(QStringLiteral("/h"), HttpTransfer::Body(body)),
                 HttpTransfer::icError);
        QVERIFY(rig.transfer.failure());
        QCOMPARE(rig.transfer.failure()->kind, FailureKind::HeaderUnfinished);
        // The described failure is compared as exact text, so its wording and the limit it names
        // must match.
        QCOMPARE(describe(*rig.transfer.failure()),
                 QStringLiteral("服务器在请求发出后 1 秒内没有发完回答的状态行和头部"));
        // The connection is closed, and with it what the network layer held of the header.
        QTRY_COMPARE(rig.server.openConnectionCount(), 0);
    }

    // A request ahead may wait long for its turn: it is not left holding an endless header.
    void askAhead_headerWithoutEnd_droppedThenAskedAgainAtItsTurn()
    {
        Rig rig;
        rig.server.route(QStringLiteral("/ahead"), endless("HTTP/1.1 200 OK\r\nX-Endless: "));
        // The ahead request opens one connection; an open count back at zero shows it was dropped
        // instead of holding the endless header.
        rig.transfer.askAhead({rig.server.url(QStringLiteral("/ahead")).toString()});
        QTRY_COMPARE(rig.server.connectionCount(), 1);
        QTRY_COMPARE(rig.server.openConnectionCount(), 0);

        QCOMPARE(rig.execute(QStringLiteral("/ahead")), HttpTransfer::icError);
        QCOMPARE(rig.transfer.failure()->kind, FailureKind::HeaderUnfinished);
        // Two requests: the one asked ahead and the one sent again at execute.
        QCOMPARE(rig.server.requestCount(QStringLiteral("/ahead")), 2);
    }

    void deferredBody_headersFirst_bodyOnlyWhenRead()
    {
        Rig rig;
        rig.server.route(QStringLiteral("/d"), generated(5000));
        QCOMPARE(rig.execute(QStringLiteral("/d"), HttpTransfer::Body::Deferred),
                 HttpTransfer::icResponseCompleted);
        // Deferred sends HEAD first, and the server answers HEAD with the GET's Content-Length and
        // no body bytes.
        QCOMPARE(rig.transfer.GetHeader(QStringLiteral("Content-Length")), QStringLiteral("5000"));
        QCOMPARE(rig.server.recordedRequests().constLast().method, QByteArray("HEAD"));
        QCOMPARE(rig.server.bodyBytesSent(QStringLiteral("/d")), 0);
        // Reading the body is what sends the GET.
        QCOMPARE(rig.readAll(), TestHttpServer::patternBytes(0, 5000));
        QCOMPARE(rig.server.recordedRequests().constLast().method, QByteArray("GET"));
        QVERIFY(!rig.transfer.failure());
    }

    void cancel_inEveryPhase_endsQuietlyAsCancelled_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("requested") << QStringLiteral("requested");
        QTest::newRow("probing") << QStringLiteral("probing");
        QTest::newRow("probed") << QStringLiteral("probed");
        QTest::newRow("reading") << QStringLiteral("reading");
        QTest::newRow("ended") << QStringLiteral("ended");
    }
    void cancel_inEveryPhase_endsQuietlyAsCancelled()
    {
        QFETCH(QString, when);

        Rig rig;
        // 4 MiB trickled at 1024 bytes every 20 ms keeps /s running far longer than the test, so
        // each phase but "ended" cancels a live transfer.
        ScriptedResponse slow = generated(4 << 20);
        slow.trickleBytes = 1024;
        slow.trickleIntervalMs = 20;
        rig.server.route(QStringLiteral("/s"), slow);
        rig.server.route(QStringLiteral("/small"), generated(10));
        QSignalSpy states(&rig.transfer, &HttpTransfer::StateChanged);
        const auto url = [&](const char *path) {
            return rig.server.url(QString::fromLatin1(path)).toString();
        };
        // requested and probing cancel right after Execute, without waiting; probing uses
        // Deferred, so the HEAD is in flight.
        if (when == u"requested" || when == u"probing") {
            rig.transfer.Execute(url("/s"), QStringLiteral("get"),
                                 when == u"probing" ? HttpTransfer::Body::Deferred
                                                    : HttpTransfer::Body::Immediate);
        } else if (when == u"probed") {
            QCOMPARE(rig.execute(QStringLiteral("/s"), HttpTransfer::Body::Deferred),
                     HttpTransfer::icResponseCompleted);
        } else if (when == u"reading") {
            QCOMPARE(rig.execute(QStringLiteral("/s")), HttpTransfer::icResponseCompleted);
            QVERIFY(!rig.transfer.GetChunk(512).isEmpty());
        } else {
            QCOMPARE(rig.execute(QStringLiteral("/small")), HttpTransfer::icResponseCompleted);
            QCOMPARE(rig.readAll().size(), 10);
        }
        // Earlier phases may already have reported, so later counts are compared with this
        // baseline.
        const int reported = states.count();
        rig.transfer.Cancel();
        if (when == u"ended") {
            // A transfer that ended well stays as it ended.
            QVERIFY(!rig.transfer.failure());
        } else {
            QVERIFY(rig.transfer.failure());
            QCOMPARE(rig.transfer.failure()->kind, FailureKind::Cancelled);
        }
        // No chunk after Cancel in any phase; in "ended" the whole body was already read.
        QVERIFY(rig.transfer.GetChunk(512).isEmpty());
        // Nothing more is reported of a cancelled transfer.
        QTest::qWait(200);
        QCOMPARE(states.count(), reported);
        // The component takes the next transfer as if nothing had happened.
        QCOMPARE(rig.execute(QStringLiteral("/small")), HttpTransfer::icResponseCompleted);
        QCOMPARE(rig.readAll(), TestHttpServer::patternBytes(0, 10));
    }

    void execute_unusableAddress_failsLater()
    {
        Rig rig;
        QSignalSpy states(&rig.transfer, &HttpTransfer::StateChanged);
        // An ftp address cannot be served, yet the zero count right after Execute shows that the
        // failure is reported only later, through the event loop.
        rig.transfer.Execute(QStringLiteral("ftp://127.0.0.1/x"), QStringLiteral("get"));
        QCOMPARE(states.count(), 0);
        QVERIFY(states.wait(5000));
        QCOMPARE(states.first().first().value<qint16>(), HttpTransfer::icError);
        QCOMPARE(rig.transfer.failure()->kind, FailureKind::Network);
    }
};

// A QCoreApplication main without GUI, since the tests need only an event loop.
QTEST_GUILESS_MAIN(HttpTransferTest)
#include "tst_httptransfer.moc"
