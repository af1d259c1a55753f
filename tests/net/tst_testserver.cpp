// Self-test of the scriptable test HTTP server, fetched with QNetworkAccessManager
// (and with a raw QTcpSocket where the exact bytes on the wire matter).
#include "testhttpserver.h"
#include "testproxyserver.h"

#include <QAuthenticator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Bytes in one mebibyte. Sizes below are built from it; for example, 16 * MiB + 1 = 16777217 bytes
// for the incremental download.
constexpr qint64 MiB = 1024 * 1024;

// Snapshot of one finished or timed-out reply, taken by fetch() before the reply is deleted. Tests
// compare plain values instead of holding QNetworkReply pointers.
struct FetchResult
{
    // False when the timeout in fetch() fired first. The reply was then aborted, and the other
    // fields show its state after the abort.
    bool finished = false;
    // HTTP status from the reply attribute. It stays 0 when no status line arrived, since toInt()
    // on an empty QVariant yields 0.
    int status = 0;
    QByteArray reason;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    // Kept apart from contentLength so a missing header can be told from an empty one. The "no
    // content-length" row in fetchTable depends on this.
    bool hasContentLength = false;
    QByteArray contentLength;
    QByteArray contentRange;
    // All response headers in received order. header() searches them.
    QList<QNetworkReply::RawHeaderPair> rawHeaders;
    // Time from issuing get() to the end of the event loop. Used to check scripted delays such as
    // headerDelayMs and trickle intervals.
    qint64 elapsedMs = 0;

    // Case-insensitive lookup returning the first matching header's value, or an empty null
    // QByteArray when absent. For example, header("etag") finds "ETag". A missing header therefore
    // compares equal to a default QByteArray(), which the Retry-After row without that header
    // relies on.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : rawHeaders) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return QByteArray();
    }
};

// Runs one GET synchronously. A local event loop spins until the reply finishes or timeoutMs
// passes (10 s by default). Everything is then copied into a FetchResult and the reply is deleted.
// Extra request headers are set raw, so tests can send Range or If-Range exactly as written.
FetchResult fetch(QNetworkAccessManager &nam, const QUrl &url,
                  const QList<QPair<QByteArray, QByteArray>> &headers = {}, int timeoutMs = 10000)
{
    QNetworkRequest request(url);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = nam.get(request);
    QEventLoop loop;
    // Whichever signal comes first ends the loop. The single-shot timer uses the loop as context,
    // so it cannot fire once the loop object is gone.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();

    FetchResult r;
    r.elapsedMs = timer.elapsed();
    // A reply still running after the timeout is aborted, so the reads below see a finished reply
    // rather than one still receiving.
    r.finished = reply->isFinished();
    if (!r.finished)
        reply->abort();
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    r.error = reply->error();
    // Nothing reads the reply while the loop runs, so readAll() here collects the whole buffered
    // body at once.
    r.body = reply->readAll();
    r.hasContentLength = reply->hasRawHeader("Content-Length");
    r.contentLength = reply->rawHeader("Content-Length");
    r.contentRange = reply->rawHeader("Content-Range");
    r.rawHeaders = reply->rawHeaderPairs();
    // Only the copied values in r leave this function; the reply itself is deleted here.
    delete reply;
    return r;
}

// How fetchTable compares the received body with the row's body column. Exact requires equality.
// Contains requires a substring, as used for the server's own 404 page. ShortPrefix is for a
// truncated body: it must be strictly shorter and match the start of the expected bytes.
enum BodyCheck
{
    Exact,
    Contains,
    ShortPrefix
};

} // namespace

// init() gives each test slot and data row a fresh server and network manager, and cleanup() drops
// both. Routes, recorded requests and byte counters therefore never carry over between rows or
// slots.
class TestServerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void fetchTable_data();
    void fetchTable();
    void generatedLargeBodyIncremental();
    void stallKeepsConnectionOpen();
    void requestsInOrderOverKeepAlive();
    void waitForRequestWhileResponsePending();
    void concurrentConnections();
    void abortedHugeBodyStopsSending();
    void rangeAndSequence();
    void ifRange_validator_sendsTheRestOnlyForTheSameVersion_data();
    void ifRange_validator_sendsTheRestOnlyForTheSameVersion();
    void retryLater_statusWithRetryAfter_arrivesAsScripted_data();
    void retryLater_statusWithRetryAfter_arrivesAsScripted();
    void rawSocketPipeliningAndWireFormat();
    void destroyWhileStalled();
    void proxy_wrongThenRightPassword_forwardsWithoutProxyHeaders();
    void proxy_passwordNotGiven_failsAndOriginSeesNothing();
    void proxy_passwordInSettings_isSentAndForwarded();
    void proxy_open_relaysBodiesAndStatusesAsSent();
    void proxy_open_refusesOtherHostsAndReportsUnreachableOrigin();
    void proxy_clientAborts_originStopsSending();
    void patternBytesIsConsistent();

private:
    // Held in a unique_ptr so destroyWhileStalled can destroy the server in the middle of a test.
    // cleanup() then resets an already empty pointer.
    std::unique_ptr<TestHttpServer> m_server;
    // Reset before m_server in cleanup(), so the client side goes away before the server it talks
    // to.
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

void TestServerTest::init()
{
    m_server = std::make_unique<TestHttpServer>();
    // A failed listen or a zero port would make every url() in the slot point nowhere, so both are
    // checked before any route is added.
    QVERIFY(m_server->listen());
    QVERIFY(m_server->port() != 0);
    m_nam = std::make_unique<QNetworkAccessManager>();
    // NoProxy keeps system proxy settings away from the loopback requests. The proxy tests replace
    // this with their own local proxy.
    m_nam->setProxy(QNetworkProxy::NoProxy);
}

void TestServerTest::cleanup()
{
    // Order matters: the manager first, then the server it may still be connected to.
    m_nam.reset();
    m_server.reset();
}

// Each row scripts one route, fetches one path and states what must come back. An empty routePath
// leaves the server with no routes, so its built-in 404 answers.
void TestServerTest::fetchTable_data()
{
    QTest::addColumn<QString>("routePath"); // empty: no route
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<QString>("requestPath");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("bodyCheck");
    QTest::addColumn<int>("error");                // 1 error, 0 none, -1 either
    QTest::addColumn<QByteArray>("contentLength"); // "-": must be absent; empty: don't care
    QTest::addColumn<qint64>("sent");              // expected bodyBytesSent, -1 don't care
    QTest::addColumn<int>("minElapsedMs");

    {
        ScriptedResponse r;
        r.body = "hello world";
        // 11 body bytes give Content-Length 11 and 11 counted body bytes for one request.
        QTest::newRow("200 body") << QStringLiteral("/hello") << r << QStringLiteral("/hello")
                                  << 200 << QByteArray("hello world") << int(Exact) << 0
                                  << QByteArray("11") << qint64(11) << 0;
    }
    // No route at all. The server's own 404 page must contain the phrase, and its Content-Length
    // and sent count are not checked.
    QTest::newRow("404 unknown path")
        << QString() << ScriptedResponse() << QStringLiteral("/nope") << 404
        << QByteArray("404 Not Found") << int(Contains) << 1 << QByteArray() << qint64(-1) << 0;
    {
        ScriptedResponse r;
        r.body = "hello";
        // rawContentLength is sent verbatim in place of the computed header. Here it matches the
        // body. fetchTable counts any set raw value as a row where the connection closes after the
        // answer.
        r.rawContentLength = "5";
        QTest::newRow("raw content-length")
            << QStringLiteral("/raw") << r << QStringLiteral("/raw") << 200 << QByteArray("hello")
            << int(Exact) << 0 << QByteArray("5") << qint64(5) << 0;
    }
    {
        ScriptedResponse r;
        r.body = "until the connection closes";
        // Without Content-Length the client can only find the body's end when the connection
        // closes. The row therefore expects the header to be absent, marked "-".
        r.sendContentLength = false;
        QTest::newRow("no content-length")
            << QStringLiteral("/nolen") << r << QStringLiteral("/nolen") << 200 << r.body
            << int(Exact) << 0 << QByteArray("-") << qint64(r.body.size()) << 0;
    }
    {
        ScriptedResponse r;
        // A non-2xx status makes QNetworkReply report an error (error column 1), while the body
        // and the custom reason phrase still arrive. The route includes a query, and the request
        // must use the same one.
        r.status = 503;
        r.reason = "Busy Now";
        r.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("1")});
        r.body = "busy";
        QTest::newRow("error status")
            << QStringLiteral("/busy?x=1") << r << QStringLiteral("/busy?x=1") << 503
            << QByteArray("busy") << int(Exact) << 1 << QByteArray("4") << qint64(4) << 0;
    }
    {
        ScriptedResponse r;
        // The header promises 100000 bytes but the server closes after 1000. The client gets a
        // short body. Whether that counts as an error is left open (-1); only the prefix and the
        // 1000 counted bytes are checked.
        r.generatedSize = 100000;
        r.closeAfterBytes = 1000;
        QTest::newRow("close early")
            << QStringLiteral("/early") << r << QStringLiteral("/early") << 200
            << TestHttpServer::patternBytes(0, 100000) << int(ShortPrefix) << -1
            << QByteArray("100000") << qint64(1000) << 0;
    }
    {
        ScriptedResponse r;
        r.body = "abcdefghijkl";
        r.trickleBytes = 4;
        // 12 bytes in pieces of 4 make three pieces, the last sent at 120 ms. A minimum of 110 ms
        // leaves 10 ms slack for timer jitter.
        r.trickleIntervalMs = 60; // pieces at 0, 60, 120 ms
        QTest::newRow("trickle") << QStringLiteral("/trickle") << r << QStringLiteral("/trickle")
                                 << 200 << r.body << int(Exact) << 0 << QByteArray("12")
                                 << qint64(12) << 110;
    }
    {
        ScriptedResponse r;
        r.body = "late";
        // The headers leave after 200 ms. The minimum of 190 ms leaves 10 ms slack for timer
        // jitter.
        r.headerDelayMs = 200;
        QTest::newRow("header delay")
            << QStringLiteral("/late") << r << QStringLiteral("/late") << 200 << r.body
            << int(Exact) << 0 << QByteArray("4") << qint64(4) << 190;
    }
    {
        ScriptedResponse r;
        r.generatedSize = 70000;
        // The body is the pattern from stream position 5000 on, 70000 bytes of it: the same bytes
        // patternBytes(5000, 70000) produces.
        r.generatedOffset = 5000;
        QTest::newRow("generated with offset")
            << QStringLiteral("/gen") << r << QStringLiteral("/gen") << 200
            << TestHttpServer::patternBytes(5000, 70000) << int(Exact) << 0 << QByteArray("70000")
            << qint64(70000) << 0;
    }
}

// Applies one fetchTable_data row. It adds the route, fetches once, then checks status, reason,
// body, error, Content-Length and timing. Finally it checks the server's own record: counted body
// bytes and request targets.
void TestServerTest::fetchTable()
{
    QFETCH(QString, routePath);
    QFETCH(ScriptedResponse, response);
    QFETCH(QString, requestPath);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, bodyCheck);
    QFETCH(int, error);
    QFETCH(QByteArray, contentLength);
    QFETCH(qint64, sent);
    QFETCH(int, minElapsedMs);

    // An empty routePath marks the 404 row. No route is added, and the reason phrase is not
    // compared because there is no scripted one.
    if (!routePath.isEmpty())
        m_server->route(routePath, response);
    const FetchResult r = fetch(*m_nam, m_server->url(requestPath));
    QVERIFY(r.finished);
    QCOMPARE(r.status, status);
    if (!routePath.isEmpty())
        QCOMPARE(r.reason, response.reason);
    switch (bodyCheck) {
    case Exact:
        QCOMPARE(r.body, body);
        break;
    case Contains:
        QVERIFY2(r.body.contains(body), r.body.constData());
        break;
    // For example, with close early: if 1000 bytes arrived, they must equal the first 1000 of the
    // 100000 expected pattern bytes.
    case ShortPrefix:
        QVERIFY(r.body.size() < body.size());
        QCOMPARE(r.body, body.left(r.body.size()));
        break;
    }
    // -1 skips the error check entirely. Otherwise a reported error must match exactly whether the
    // row expects one.
    if (error >= 0)
        QCOMPARE(r.error != QNetworkReply::NoError, error == 1);
    if (contentLength == "-")
        QVERIFY(!r.hasContentLength);
    else if (!contentLength.isEmpty())
        QCOMPARE(r.contentLength, contentLength);
    // The elapsed time goes into the failure message so a too-fast answer shows how fast it was.
    QVERIFY2(r.elapsedMs >= minElapsedMs, QByteArray::number(r.elapsedMs).constData());

    // When the server ends the connection after a response (no or raw Content-Length,
    // closeAfterBytes), QNetworkAccessManager 6.4 at times re-sends the request on a
    // new connection after the reply has finished. Hence ">= 1" for those rows.
    const bool closes = response.closeAfterBytes >= 0 || !response.sendContentLength ||
                        !response.rawContentLength.isEmpty();
    // Multiplying by requestCount allows for the client re-sending the request. For example, two
    // requests for the 11-byte row must add up to 22 counted bytes. QTRY is used because the
    // server counts from its own thread and may lag behind the reply.
    if (sent >= 0)
        QTRY_COMPARE(m_server->bodyBytesSent(requestPath),
                     sent * m_server->requestCount(requestPath));
    const QStringList requests = m_server->requests();
    QVERIFY(!requests.isEmpty());
    // Every recorded target must be the requested path, however many times it arrived.
    QCOMPARE(QStringList(requests.size(), requestPath), requests);
    // Only rows whose connection closes may show repeated requests.
    if (!closes)
        QCOMPARE(requests.size(), 1);
}

// Downloads 16 MiB + 1 byte and reads it as it arrives, in pieces of at most 1 MiB. Each piece is
// compared with the pattern at its stream offset. The first differing offset is kept, so a failure
// points at an exact byte.
void TestServerTest::generatedLargeBodyIncremental()
{
    const qint64 size = 16 * MiB + 1;
    ScriptedResponse r;
    r.generatedSize = size;
    m_server->route(QStringLiteral("/big.bin"), r);

    QNetworkReply *reply = m_nam->get(QNetworkRequest(m_server->url(QStringLiteral("/big.bin"))));
    qint64 received = 0;
    qint64 mismatchAt = -1;
    int pieces = 0;
    // Loops until the buffer is empty, because one readyRead can leave more than the 1 MiB read
    // limit buffered.
    auto drain = [&] {
        while (reply->bytesAvailable() > 0) {
            const QByteArray piece = reply->read(qMin<qint64>(reply->bytesAvailable(), MiB));
            // The whole-piece comparison runs first. Only on a mismatch is the piece scanned byte
            // by byte. Once mismatchAt is set, later pieces are only counted.
            if (mismatchAt < 0 && piece != TestHttpServer::patternBytes(received, piece.size())) {
                const QByteArray expected = TestHttpServer::patternBytes(received, piece.size());
                for (qsizetype i = 0; i < piece.size(); ++i) {
                    if (piece[i] != expected[i]) {
                        mismatchAt = received + i;
                        break;
                    }
                }
            }
            received += piece.size();
            ++pieces;
        }
    };
    connect(reply, &QNetworkReply::readyRead, this, drain);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(reply->isFinished());
    // Drains whatever is still buffered after finished ended the loop, so received covers the
    // whole body.
    drain();
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->rawHeader("Content-Length"), QByteArray::number(size));
    QCOMPARE(received, size);
    QCOMPARE(mismatchAt, qint64(-1));
    // More than one piece shows the body was delivered incrementally, not handed over in one
    // block.
    QVERIFY(pieces > 1);
    // The server's counter is updated on its own thread, hence QTRY.
    QTRY_COMPARE(m_server->bodyBytesSent(QStringLiteral("/big.bin")), size);
    delete reply;
}

// The server sends 1000 of 1 MiB and then neither sends more nor closes. The test waits a second
// to show that nothing more arrives, and that the reply stays open with no error on one open
// connection.
void TestServerTest::stallKeepsConnectionOpen()
{
    ScriptedResponse r;
    r.generatedSize = MiB;
    r.stallAfterBytes = 1000;
    m_server->route(QStringLiteral("/stall"), r);

    QNetworkReply *reply = m_nam->get(QNetworkRequest(m_server->url(QStringLiteral("/stall"))));
    QByteArray body;
    connect(reply, &QNetworkReply::readyRead, this, [&] { body += reply->readAll(); });
    QTRY_COMPARE_WITH_TIMEOUT(body.size(), qsizetype(1000), 5000);
    QCOMPARE(body, TestHttpServer::patternBytes(0, 1000));
    QTRY_COMPARE(m_server->bodyBytesSent(QStringLiteral("/stall")), qint64(1000));

    // During this one-second window neither the client's body nor the server's counter may grow.
    QTest::qWait(1000);
    QCOMPARE(body.size(), qsizetype(1000));
    QVERIFY(!reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(m_server->openConnectionCount(), 1);
    QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/stall")), qint64(1000));

    // Only the client's abort ends the stalled connection. The server must notice and drop its
    // open count to zero.
    reply->abort();
    QTRY_COMPARE(m_server->openConnectionCount(), 0);
    delete reply;
}

void TestServerTest::requestsInOrderOverKeepAlive()
{
    ScriptedResponse a;
    a.body = "A";
    ScriptedResponse b;
    b.body = "B";
    m_server->route(QStringLiteral("/a"), a);
    // The route key includes the query. The counts below show that "/b" and "/b?x=1" are tracked
    // as different targets.
    m_server->route(QStringLiteral("/b?x=1"), b);

    QCOMPARE(fetch(*m_nam, m_server->url(QStringLiteral("/a"))).body, QByteArray("A"));
    QCOMPARE(fetch(*m_nam, m_server->url(QStringLiteral("/b?x=1"))).body, QByteArray("B"));
    QCOMPARE(fetch(*m_nam, m_server->url(QStringLiteral("/a"))).body, QByteArray("A"));
    // Unrouted targets are still recorded, so "/missing" appears in requests() after its 404.
    QCOMPARE(fetch(*m_nam, m_server->url(QStringLiteral("/missing"))).status, 404);

    const QStringList expected{QStringLiteral("/a"), QStringLiteral("/b?x=1"), QStringLiteral("/a"),
                               QStringLiteral("/missing")};
    QCOMPARE(m_server->requests(), expected);
    QCOMPARE(m_server->requestCount(QStringLiteral("/a")), 2);
    QCOMPARE(m_server->requestCount(QStringLiteral("/b?x=1")), 1);
    QCOMPARE(m_server->requestCount(QStringLiteral("/b")), 0);
    // Two requests for /a with a one-byte body each add up to 2 counted bytes.
    QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/a")), qint64(2));
    QCOMPARE(m_server->connectionCount(), 1); // keep-alive: one connection for all four

    const QList<RecordedRequest> recorded = m_server->recordedRequests();
    QCOMPARE(recorded.size(), 4);
    QCOMPARE(recorded[0].method, QByteArray("GET"));
    QCOMPARE(recorded[0].header("host"), "127.0.0.1:" + QByteArray::number(m_server->port()));
    // The fourth request, like the rest, is tagged with connection 1, the only connection opened.
    QCOMPARE(recorded[3].connection, 1);

    // Requests already recorded satisfy the waits at once, so 10 ms is enough. A target never
    // requested fails after its 50 ms timeout.
    QVERIFY(m_server->waitForRequest(QStringLiteral("/a"), 10));
    QVERIFY(m_server->waitForRequestCount(QStringLiteral("/a"), 2, 10));
    QVERIFY(!m_server->waitForRequest(QStringLiteral("/never"), 50));

    // Clearing resets both the request list and the per-target byte counters.
    m_server->clearRequests();
    QVERIFY(m_server->requests().isEmpty());
    QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/a")), qint64(0));
}

// The request is recorded when it arrives, before the 300 ms delayed answer goes out.
// waitForRequest must therefore return while the reply is still unfinished.
void TestServerTest::waitForRequestWhileResponsePending()
{
    ScriptedResponse r;
    r.body = "slow";
    r.headerDelayMs = 300;
    m_server->route(QStringLiteral("/slow"), r);
    QNetworkReply *reply = m_nam->get(QNetworkRequest(m_server->url(QStringLiteral("/slow"))));
    QVERIFY(m_server->waitForRequest(QStringLiteral("/slow"), 5000));
    QVERIFY(!reply->isFinished());
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->readAll(), QByteArray("slow"));
    delete reply;
}

// Starts four 2 MiB downloads together, each from a different pattern offset: 0, 7, 14 and 21. A
// body delivered to the wrong reply would then fail the byte comparison.
void TestServerTest::concurrentConnections()
{
    constexpr int n = 4;
    const qint64 size = 2 * MiB;
    QList<QNetworkReply *> replies;
    for (int i = 0; i < n; ++i) {
        ScriptedResponse r;
        r.generatedSize = size;
        r.generatedOffset = i * 7;
        const QString path = QStringLiteral("/c%1").arg(i);
        m_server->route(path, r);
        replies.append(m_nam->get(QNetworkRequest(m_server->url(path))));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.cbegin(), replies.cend(),
                                         [](QNetworkReply *reply) { return reply->isFinished(); }),
                             20000);
    for (int i = 0; i < n; ++i) {
        QCOMPARE(replies[i]->error(), QNetworkReply::NoError);
        QCOMPARE(replies[i]->readAll(), TestHttpServer::patternBytes(i * 7, size));
    }
    // More than one connection shows the downloads ran side by side rather than one after another
    // on a single connection.
    QVERIFY(m_server->connectionCount() > 1);
    qDeleteAll(replies);
}

// 256 MiB is far more than socket buffers hold. After the client aborts on its first readyRead,
// the server must stop writing. Its sent total must stay below a quarter of the body, 64 MiB.
void TestServerTest::abortedHugeBodyStopsSending()
{
    const qint64 size = 256 * MiB;
    const QString path = QStringLiteral("/huge.bin");
    ScriptedResponse r;
    r.generatedSize = size;
    m_server->route(path, r);

    QNetworkReply *reply = m_nam->get(QNetworkRequest(m_server->url(path)));
    QByteArray first;
    bool aborted = false;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        // The flag limits the read-and-abort to the first readyRead; any later emission is
        // ignored.
        if (aborted)
            return;
        first = reply->read(4096);
        aborted = true;
        reply->abort();
    });
    QTRY_VERIFY_WITH_TIMEOUT(aborted, 5000);
    QVERIFY(!first.isEmpty());
    // The first bytes read must be the pattern from offset 0, so the body started correctly before
    // the abort.
    QCOMPARE(first, TestHttpServer::patternBytes(0, first.size()));
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);

    // The server notices the closed socket and stops; the sum no longer grows.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, 5000);
    // The counter is read once the connection is gone and again 200 ms later. Equal values show
    // that writing has really stopped.
    const qint64 sent = m_server->bodyBytesSent(path);
    QTest::qWait(200);
    QCOMPARE(m_server->bodyBytesSent(path), sent);
    // Logs how much was actually sent, which shows how far the server ran ahead of the reader.
    qInfo("aborted after %lld bytes read; server sent %lld of %lld body bytes",
          qint64(first.size()), sent, size);
    QVERIFY(sent > 0);
    QVERIFY2(sent < size / 4, QByteArray::number(sent).constData());
    delete reply;
}

// routeSequence answers successive requests with successive responses and repeats the last one:
// 503, then ok, then ok again.
void TestServerTest::rangeAndSequence()
{
    ScriptedResponse busy;
    busy.status = 503;
    busy.reason = "Service Unavailable";
    busy.body = "later";
    ScriptedResponse ok;
    ok.body = "ok";
    m_server->routeSequence(QStringLiteral("/seq"), {busy, ok});
    QCOMPARE(fetch(*m_nam, m_server->url(QStringLiteral("/seq"))).status, 503);
    QCOMPARE(fetch(*m_nam, m_server->url(QStringLiteral("/seq"))).body, QByteArray("ok"));
    QCOMPARE(fetch(*m_nam, m_server->url(QStringLiteral("/seq"))).body,
             QByteArray("ok")); // last repeats

    ScriptedResponse ranged;
    ranged.generatedSize = 1000;
    ranged.honourRange = true;
    m_server->route(QStringLiteral("/range"), ranged);
    const FetchResult partial =
        fetch(*m_nam, m_server->url(QStringLiteral("/range")),
              {{QByteArrayLiteral("Range"), QByteArrayLiteral("bytes=100-")}});
    QCOMPARE(partial.status, 206);
    QCOMPARE(partial.contentRange, QByteArray("bytes 100-999/1000"));
    QCOMPARE(partial.body, TestHttpServer::patternBytes(100, 900));
    // The server records the Range header exactly as the client sent it.
    QCOMPARE(m_server->recordedRequests().constLast().header("Range"), QByteArray("bytes=100-"));

    const FetchResult whole = fetch(*m_nam, m_server->url(QStringLiteral("/range")));
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.body, TestHttpServer::patternBytes(0, 1000));

    const FetchResult beyond =
        fetch(*m_nam, m_server->url(QStringLiteral("/range")),
              {{QByteArrayLiteral("Range"), QByteArrayLiteral("bytes=1000-")}});
    QCOMPARE(beyond.status, 416);
    QCOMPARE(beyond.contentRange, QByteArray("bytes */1000"));
}

// Each row fixes three things: whether the route advertises an ETag and Last-Modified, which
// If-Range value is sent, and whether the partial answer is expected. Only the exact strong ETag
// or the exact Last-Modified value lets the range through. A weak ETag, another value, or a route
// without validators gets the whole body.
void TestServerTest::ifRange_validator_sendsTheRestOnlyForTheSameVersion_data()
{
    QTest::addColumn<bool>("withValidators");
    QTest::addColumn<QByteArray>("ifRange"); // null: not sent
    QTest::addColumn<bool>("rest");          // 206 with the rest, else 200 with the whole

    const QByteArray date = "Sun, 06 Nov 1994 08:49:37 GMT";
    // With no If-Range, the Range header alone is honoured.
    QTest::newRow("no If-Range") << true << QByteArray() << true;
    QTest::newRow("same etag") << true << QByteArray("\"v1\"") << true;
    QTest::newRow("same date") << true << date << true;
    QTest::newRow("other etag") << true << QByteArray("\"v2\"") << false;
    // Same tag but marked weak with W/. It must not match, so the whole body comes back.
    QTest::newRow("weak etag") << true << QByteArray("W/\"v1\"") << false;
    QTest::newRow("other date") << true << QByteArray("Mon, 07 Nov 1994 08:49:37 GMT") << false;
    // The route sends no validators, so even the otherwise matching tag cannot match.
    QTest::newRow("route without validators") << false << QByteArray("\"v1\"") << false;
}

void TestServerTest::ifRange_validator_sendsTheRestOnlyForTheSameVersion()
{
    QFETCH(bool, withValidators);
    QFETCH(QByteArray, ifRange);
    QFETCH(bool, rest);

    const QString path = QStringLiteral("/plugin.exe");
    ScriptedResponse r;
    r.generatedSize = 1000;
    r.honourRange = true;
    if (withValidators) {
        r.headers.append({QByteArrayLiteral("ETag"), QByteArrayLiteral("\"v1\"")});
        r.headers.append({QByteArrayLiteral("Last-Modified"),
                          QByteArrayLiteral("Sun, 06 Nov 1994 08:49:37 GMT")});
    }
    m_server->route(path, r);
    // Every row asks for the rest from byte 400. Only the If-Range header varies.
    QList<QPair<QByteArray, QByteArray>> headers{{"Range", "bytes=400-"}};
    if (!ifRange.isNull())
        headers.append({QByteArrayLiteral("If-Range"), ifRange});

    const FetchResult answer = fetch(*m_nam, m_server->url(path), headers);
    QCOMPARE(answer.error, QNetworkReply::NoError);
    // The rest means 206, "bytes 400-999/1000" and 600 pattern bytes from offset 400. Otherwise
    // the answer is 200, with no Content-Range at all and all 1000 bytes from offset 0.
    if (rest) {
        QCOMPARE(answer.status, 206);
        QCOMPARE(answer.contentRange, QByteArray("bytes 400-999/1000"));
        QCOMPARE(answer.body, TestHttpServer::patternBytes(400, 600));
    } else {
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.contentRange.isNull());
        QCOMPARE(answer.body, TestHttpServer::patternBytes(0, 1000));
    }
    if (withValidators)
        QCOMPARE(answer.header("ETag"), QByteArray("\"v1\""));
    // For the row that sends no If-Range, the recorded lookup must equal the null value, showing
    // the header was not added on the way.
    QCOMPARE(m_server->recordedRequests().constLast().header("If-Range"), ifRange);
}

// Covers Retry-After given in seconds, given as an HTTP date, and absent.
void TestServerTest::retryLater_statusWithRetryAfter_arrivesAsScripted_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("retryAfter");

    QTest::newRow("503 seconds") << 503 << QByteArray("Service Unavailable") << QByteArray("2");
    QTest::newRow("429 date") << 429 << QByteArray("Too Many Requests")
                              << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT");
    QTest::newRow("503 without") << 503 << QByteArray("Service Unavailable") << QByteArray();
}

void TestServerTest::retryLater_statusWithRetryAfter_arrivesAsScripted()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, retryAfter);

    ScriptedResponse later;
    later.status = status;
    later.reason = reason;
    later.body = "come back later\n";
    if (!retryAfter.isNull())
        later.headers.append({QByteArrayLiteral("Retry-After"), retryAfter});
    ScriptedResponse ok;
    ok.body = "here";
    // Two throttled answers, then success. Fetches one and two must get the scripted status,
    // reason, header and body. The third gets 200, and the counter shows all three requests.
    m_server->routeSequence(QStringLiteral("/busy"), {later, later, ok});

    for (int i = 0; i < 2; ++i) {
        const FetchResult answer = fetch(*m_nam, m_server->url(QStringLiteral("/busy")));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.reason, reason);
        // A throttling status is reported as a reply error, yet the body is still read as sent.
        QVERIFY(answer.error != QNetworkReply::NoError);
        QCOMPARE(answer.header("Retry-After"), retryAfter);
        QCOMPARE(answer.body, QByteArray("come back later\n"));
    }
    const FetchResult answer = fetch(*m_nam, m_server->url(QStringLiteral("/busy")));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray("here"));
    QCOMPARE(m_server->requestCount(QStringLiteral("/busy")), 3);
}

// Speaks HTTP over a bare QTcpSocket, so the exact response bytes, their order and the connection
// state can be compared.
void TestServerTest::rawSocketPipeliningAndWireFormat()
{
    // The test thread blocks in waitForReadyRead(): the server answers from its own thread.
    ScriptedResponse one;
    one.body = "first";
    ScriptedResponse two;
    two.body = "second!";
    two.headers.append({QByteArrayLiteral("X-Raw"), QByteArrayLiteral("as  given")});
    ScriptedResponse list;
    list.body = "hello";
    // A Content-Length list given as raw text. As the expected bytes show, the server sends it
    // verbatim, adds Connection: close and then closes.
    list.rawContentLength = "5, 6";
    m_server->route(QStringLiteral("/one"), one);
    m_server->route(QStringLiteral("/two"), two);
    m_server->route(QStringLiteral("/list"), list);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server->port());
    QVERIFY(socket.waitForConnected(5000));

    // Reads until n bytes are collected, waiting up to 5 s whenever nothing is buffered. If the
    // data stops, it returns fewer bytes, which fails the comparison instead of hanging.
    auto readExactly = [&socket](qsizetype n) {
        QByteArray buf;
        while (buf.size() < n && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(5000)))
            buf += socket.read(n - buf.size());
        return buf;
    };

    // Three requests are written in one go, before any answer is read. The answers must come back
    // in request order on the same connection.
    socket.write("GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n"
                 "HEAD /one HTTP/1.1\r\nHost: x\r\n\r\n");
    // Custom headers come before Content-Length and keep their inner double space. No Connection
    // header appears while the connection stays open.
    const QByteArray expected =
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst"
        "HTTP/1.1 200 OK\r\nX-Raw: as  given\r\nContent-Length: 7\r\n\r\nsecond!"
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"; // HEAD: length of the GET body, no body
    QCOMPARE(readExactly(expected.size()), expected);
    // The connection must survive all three pipelined answers.
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);

    socket.write("GET /list HTTP/1.1\r\nHost: x\r\n\r\n");
    const QByteArray expectedList =
        "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\nConnection: close\r\n\r\nhello";
    QCOMPARE(readExactly(expectedList.size()), expectedList);
    // The server may have closed already by the time the bytes were read; otherwise the test waits
    // for it to close.
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
            socket.waitForDisconnected(5000));

    const QStringList expectedTargets{QStringLiteral("/one"), QStringLiteral("/two"),
                                      QStringLiteral("/one"), QStringLiteral("/list")};
    QCOMPARE(m_server->requests(), expectedTargets);
    QCOMPARE(m_server->recordedRequests().at(2).method, QByteArray("HEAD"));
    // Answers written back to back are counted for the request each one answers.
    const auto bytesByRequest = [this] {
        QList<qint64> bytes;
        for (const RecordedRequest &request : m_server->recordedRequests())
            bytes.append(request.bodyBytesSent);
        return bytes;
    };
    // Per-request counts: 5 and 7 for the two GETs, 0 for HEAD since it sends no body, and 5 for
    // /list. QTRY because the counts come from the server thread.
    QTRY_COMPARE(bytesByRequest(), QList<qint64>({5, 7, 0, 5}));

    QTcpSocket bad;
    bad.connectToHost(QHostAddress::LocalHost, m_server->port());
    QVERIFY(bad.waitForConnected(5000));
    // An unparsable request line. The loop below reads until the server closes or 5 s pass with no
    // data, then takes any last buffered bytes.
    bad.write("garbage\r\n\r\n");
    QByteArray answer;
    while (bad.state() == QAbstractSocket::ConnectedState && bad.waitForReadyRead(5000))
        answer += bad.readAll();
    answer += bad.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 400 Bad Request\r\n"), answer.constData());
    QCOMPARE(m_server->requests().size(), 4); // malformed requests are not recorded
}

// The server is destroyed while a response is stalled after 10 bytes. The client's reply must end
// rather than wait forever, and the bytes it got must be the first 10 of the pattern.
void TestServerTest::destroyWhileStalled()
{
    ScriptedResponse r;
    r.generatedSize = MiB;
    r.stallAfterBytes = 10;
    m_server->route(QStringLiteral("/stuck"), r);
    QNetworkReply *reply = m_nam->get(QNetworkRequest(m_server->url(QStringLiteral("/stuck"))));
    QByteArray body;
    connect(reply, &QNetworkReply::readyRead, this, [&] { body += reply->readAll(); });
    QTRY_COMPARE(body.size(), qsizetype(10));
    QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/stuck")), qint64(10));
    m_server.reset(); // closes the connection and stops the thread
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
    body += reply->readAll();
    // QNetworkAccessManager 6.4 does not always report an error here (it may finish
    // with NoError and the 10 bytes): only the short body is certain.
    QCOMPARE(body, TestHttpServer::patternBytes(0, 10));
    delete reply;
}

namespace {

// Returns null when the proxy cannot listen, which each caller turns into a failed QVERIFY.
std::unique_ptr<TestProxyServer> startProxy()
{
    auto proxy = std::make_unique<TestProxyServer>();
    if (!proxy->listen())
        return nullptr;
    return proxy;
}

QNetworkProxy proxyAt(const TestProxyServer &proxy, const QString &user = QString(),
                      const QString &password = QString())
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port(), user,
                         password);
}

using Credentials = QList<QPair<QString, QString>>;

} // namespace

// The proxy requires a user and password. The handler gives a wrong password on the first
// challenge and the right one on the second. The proxy must challenge twice, record both attempts
// and forward exactly one request. The origin must see Range and If-Range as sent, and no header
// beginning with "proxy-".
void TestServerTest::proxy_wrongThenRightPassword_forwardsWithoutProxyHeaders()
{
    const auto proxy = startProxy();
    QVERIFY(proxy);
    proxy->requireCredentials(QStringLiteral("anna"), QStringLiteral("s3cret"));
    ScriptedResponse r;
    r.generatedSize = 100000;
    r.honourRange = true;
    r.headers.append({QByteArrayLiteral("ETag"), QByteArrayLiteral("\"v1\"")});
    m_server->route(QStringLiteral("/plugin.exe"), r);

    m_nam->setProxy(proxyAt(*proxy));
    QStringList realms;
    connect(m_nam.get(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [&](const QNetworkProxy &, QAuthenticator *authenticator) {
                realms.append(authenticator->realm());
                authenticator->setUser(QStringLiteral("anna"));
                // realms was just appended to, so its size is 1 on the first challenge and 2 on
                // the second. That picks the wrong password first, then the right one.
                authenticator->setPassword(realms.size() == 1 ? QStringLiteral("wrong")
                                                              : QStringLiteral("s3cret"));
            });
    const FetchResult answer = fetch(*m_nam, m_server->url(QStringLiteral("/plugin.exe")),
                                     {{"Range", "bytes=1000-"}, {"If-Range", "\"v1\""}});

    QCOMPARE(answer.error, QNetworkReply::NoError);
    QCOMPARE(answer.status, 206);
    // "bytes=1000-" of 100000 bytes with a matching If-Range gives 99000 pattern bytes from offset
    // 1000.
    QCOMPARE(answer.body, TestHttpServer::patternBytes(1000, 99000));
    // Both challenges must carry the proxy's realm string.
    QCOMPARE(realms, QStringList(2, QStringLiteral("Orvelle test proxy")));
    QCOMPARE(proxy->challengeCount(), 2);
    const Credentials tried{{QStringLiteral("anna"), QStringLiteral("wrong")},
                            {QStringLiteral("anna"), QStringLiteral("s3cret")}};
    QCOMPARE(proxy->credentialsTried(), tried);
    // The proxy records the absolute URL it forwarded, which must equal the origin URL.
    QCOMPARE(proxy->forwarded(),
             QStringList(m_server->url(QStringLiteral("/plugin.exe")).toString()));

    QCOMPARE(m_server->requests(), QStringList(QStringLiteral("/plugin.exe")));
    const RecordedRequest seen = m_server->recordedRequests().constFirst();
    QCOMPARE(seen.header("Range"), QByteArray("bytes=1000-"));
    QCOMPARE(seen.header("If-Range"), QByteArray("\"v1\""));
    for (const auto &header : seen.headers)
        QVERIFY2(!header.first.toLower().startsWith("proxy-"), header.first.constData());
}

// The handler supplies no credentials. The manager must ask once and give up with
// ProxyAuthenticationRequiredError. challengeCount is only bounded from below. Nothing may reach
// the origin.
void TestServerTest::proxy_passwordNotGiven_failsAndOriginSeesNothing()
{
    const auto proxy = startProxy();
    QVERIFY(proxy);
    proxy->requireCredentials(QStringLiteral("anna"), QStringLiteral("s3cret"));
    ScriptedResponse r;
    r.body = "plugin";
    m_server->route(QStringLiteral("/plugin.exe"), r);

    m_nam->setProxy(proxyAt(*proxy));
    int asked = 0;
    connect(m_nam.get(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [&asked] { ++asked; }); // like a cancelled dialog: no credentials
    const FetchResult answer = fetch(*m_nam, m_server->url(QStringLiteral("/plugin.exe")));

    QVERIFY(answer.finished);
    QCOMPARE(answer.error, QNetworkReply::ProxyAuthenticationRequiredError);
    QCOMPARE(asked, 1);
    QVERIFY(proxy->challengeCount() >= 1);
    QVERIFY(proxy->credentialsTried().isEmpty());
    QVERIFY(proxy->forwarded().isEmpty());
    QCOMPARE(m_server->requests(), QStringList());
}

// The credentials are set on the QNetworkProxy itself, with ':' and '@' in the password. They must
// be sent without calling the handler, so asked stays 0. The last recorded attempt must equal them
// exactly, showing the colon and @ survived encoding and parsing.
void TestServerTest::proxy_passwordInSettings_isSentAndForwarded()
{
    const auto proxy = startProxy();
    QVERIFY(proxy);
    proxy->requireCredentials(QStringLiteral("anna"), QStringLiteral("s3:cr@t"));
    ScriptedResponse r;
    r.body = "plugin";
    m_server->route(QStringLiteral("/plugin.exe"), r);

    m_nam->setProxy(proxyAt(*proxy, QStringLiteral("anna"), QStringLiteral("s3:cr@t")));
    int asked = 0;
    connect(m_nam.get(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [&asked] { ++asked; });
    const FetchResult answer = fetch(*m_nam, m_server->url(QStringLiteral("/plugin.exe")));

    QCOMPARE(answer.error, QNetworkReply::NoError);
    QCOMPARE(answer.body, QByteArray("plugin"));
    QCOMPARE(asked, 0);
    QCOMPARE(proxy->credentialsTried().constLast(),
             qMakePair(QStringLiteral("anna"), QStringLiteral("s3:cr@t")));
    QCOMPARE(m_server->requestCount(QStringLiteral("/plugin.exe")), 1);
}

void TestServerTest::proxy_open_relaysBodiesAndStatusesAsSent()
{
    const auto proxy = startProxy();
    QVERIFY(proxy);
    m_nam->setProxy(proxyAt(*proxy));

    // 8 MiB + 3 bytes make a body that is not a multiple of any power-of-two buffer size, relayed
    // through the proxy.
    ScriptedResponse big;
    big.generatedSize = 8 * MiB + 3;
    m_server->route(QStringLiteral("/big.bin?v=1"), big);
    const FetchResult whole = fetch(*m_nam, m_server->url(QStringLiteral("/big.bin?v=1")));
    QCOMPARE(whole.error, QNetworkReply::NoError);
    QCOMPARE(whole.body, TestHttpServer::patternBytes(0, big.generatedSize));

    ScriptedResponse busy;
    busy.status = 503;
    busy.reason = "Service Unavailable";
    busy.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("2")});
    busy.body = "later";
    m_server->route(QStringLiteral("/busy"), busy);
    const FetchResult later = fetch(*m_nam, m_server->url(QStringLiteral("/busy")));
    QCOMPARE(later.status, 503);
    QCOMPARE(later.header("Retry-After"), QByteArray("2"));
    QCOMPARE(later.body, QByteArray("later"));

    // The origin closes after 30000 of 100000 bytes. The client must get a shorter body that is
    // still a correct prefix of the pattern.
    ScriptedResponse cut;
    cut.generatedSize = 100000;
    cut.closeAfterBytes = 30000;
    m_server->route(QStringLiteral("/cut"), cut);
    const FetchResult shortBody = fetch(*m_nam, m_server->url(QStringLiteral("/cut")));
    QVERIFY(shortBody.body.size() < 100000);
    QCOMPARE(shortBody.body, TestHttpServer::patternBytes(0, shortBody.body.size()));

    // An open proxy never challenges.
    QVERIFY(proxy->challengeCount() == 0);
    QVERIFY(proxy->forwarded().contains(m_server->url(QStringLiteral("/big.bin?v=1")).toString()));
}

// Through an open proxy, a host it does not serve gets 403 from the proxy itself. A loopback port
// with nothing listening gets 502. Neither request may reach the origin server.
void TestServerTest::proxy_open_refusesOtherHostsAndReportsUnreachableOrigin()
{
    const auto proxy = startProxy();
    QVERIFY(proxy);
    m_nam->setProxy(proxyAt(*proxy));

    const FetchResult elsewhere =
        fetch(*m_nam, QUrl(QStringLiteral("http://example.invalid:80/x")));
    QCOMPARE(elsewhere.status, 403);

    // A port that was just free: nothing listens there.
    quint16 closedPort = 0;
    {
        // Listening on port 0 gets a free port from the system. The probe closes when it goes out
        // of scope, leaving that port without a listener.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const FetchResult unreachable =
        fetch(*m_nam, QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort)));
    QCOMPARE(unreachable.status, 502);
    // Neither request may have reached the origin test server.
    QVERIFY(m_server->requests().isEmpty());
}

// Aborts on the first readyRead of a 256 MiB download through the proxy. The proxy must then close
// its origin connection, so the origin's count drops to zero and its sent total stays below 64
// MiB.
void TestServerTest::proxy_clientAborts_originStopsSending()
{
    const auto proxy = startProxy();
    QVERIFY(proxy);
    m_nam->setProxy(proxyAt(*proxy));
    const qint64 size = 256 * MiB;
    const QString path = QStringLiteral("/huge.bin");
    ScriptedResponse r;
    r.generatedSize = size;
    m_server->route(path, r);

    QNetworkReply *reply = m_nam->get(QNetworkRequest(m_server->url(path)));
    bool aborted = false;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        if (!aborted) {
            aborted = true;
            reply->abort();
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(aborted, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, 5000);
    const qint64 sent = m_server->bodyBytesSent(path);
    QVERIFY2(sent < size / 4, QByteArray::number(sent).constData());
    delete reply;
}

// Checks the byte formula (i * 131 + (i >> 13)) & 0xff at chosen positions. i = 1 gives 131. i =
// 8191 gives 1073021 & 0xff = 125. i = 8192 gives 1, because 8192 * 131 is a multiple of 256 and
// 8192 >> 13 is 1. It also checks that a slice equals the same range of a longer run, and that
// length 0 yields an empty array.
void TestServerTest::patternBytesIsConsistent()
{
    const QByteArray all = TestHttpServer::patternBytes(0, 100000);
    for (qint64 i : {qint64(0), qint64(1), qint64(8191), qint64(8192), qint64(99999)})
        QCOMPARE(quint8(all[i]), quint8((i * 131 + (i >> 13)) & 0xff));
    QCOMPARE(TestHttpServer::patternBytes(8000, 500), all.mid(8000, 500));
    QCOMPARE(TestHttpServer::patternBytes(12345, 0), QByteArray());
    // 300 MiB + 17 times 131 is about 4.1e10, past the 32-bit range, so this position checks the
    // arithmetic at large offsets.
    const qint64 far = 300 * MiB + 17;
    QCOMPARE(quint8(TestHttpServer::patternBytes(far, 1)[0]),
             quint8((far * 131 + (far >> 13)) & 0xff));
}

// Runs the slots under a QCoreApplication without a GUI, which is enough for the network and
// socket classes used here.
QTEST_GUILESS_MAIN(TestServerTest)
#include "tst_testserver.moc"
