/*
 * Checks the retry rules of the download code through data-driven Qt tests: which HTTP statuses,
 * network errors and reported failures count as transient, how the jittered back-off grows per
 * retry, how a Retry-After value is read as seconds or as an HTTP date against a fixed clock, and
 * how these combine into the delay before the next retry or no retry at all. Each _data slot fills
 * a table whose rows QFETCH reads back in the slot of the same name. Every case calls one
 * RetryPolicy function with plain values, so no network or timer is involved.
 */
#include "download/networkfailure.h"
#include "download/retrypolicy.h"

#include <QTest>
#include <QTimeZone>

using RetryPolicy::FailureClass;

// Registering these types lets QTest::addColumn and QFETCH carry them in table rows.
Q_DECLARE_METATYPE(RetryPolicy::FailureClass)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(Failure)

namespace {

// Short names for the two classes, so each row reads as input followed by the expected class.
constexpr auto kTransient = FailureClass::Transient;
constexpr auto kPermanent = FailureClass::Permanent;

// A fixed "now" for the HTTP-date rows: Sun, 06 Nov 1994 08:49:37 GMT.
QDateTime fixedNow()
{
    // Matches the 08:49:37 date row exactly, so each date row's expected delay is its distance
    // from this instant; for example 08:50:07 gives 30000 ms.
    return QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc());
}

} // namespace

// Each pair of slots below is a table and its check; the jitter-spacing slot and the
// custom-schedule slot run without a table.
class TestRetryPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classifyHttpStatus_status_onlyServerHiccupsAreTransient_data();
    void classifyHttpStatus_status_onlyServerHiccupsAreTransient();
    void classifyNetworkError_error_passingFaultsAreTransient_data();
    void classifyNetworkError_error_passingFaultsAreTransient();
    void classifyFailure_reportedFailure_passingOnesAreTransient_data();
    void classifyFailure_reportedFailure_passingOnesAreTransient();
    void backoffDelayMs_retryAndJitter_doublesWithinTenPercent_data();
    void backoffDelayMs_retryAndJitter_doublesWithinTenPercent();
    void backoffDelayMs_anyJitter_neverOverlapsTheNextStep();
    void parseRetryAfterMs_value_secondsOrDateCappedAtAMinute_data();
    void parseRetryAfterMs_value_secondsOrDateCappedAtAMinute();
    void nextRetryDelayMs_failureAndRetries_threeRetriesAtMost_data();
    void nextRetryDelayMs_failureAndRetries_threeRetriesAtMost();
    void nextRetryDelayMs_schedule_boundsRetriesWaitsAndUnit();
};

void TestRetryPolicy::classifyHttpStatus_status_onlyServerHiccupsAreTransient_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<FailureClass>("expected");

    // Request timeout, rate limiting and the 500, 502, 503 and 504 server errors are the only
    // statuses in the table expected to be transient.
    for (int status : {408, 429, 500, 502, 503, 504})
        QTest::addRow("%d", status) << status << kTransient;
    // 501 and 505 stay permanent although they are 5xx statuses, and 0, outside any HTTP range, is
    // permanent too.
    for (int status : {400, 401, 403, 404, 405, 407, 410, 416, 451, 499, 501, 505, 511, 599, 0})
        QTest::addRow("%d", status) << status << kPermanent;
}

void TestRetryPolicy::classifyHttpStatus_status_onlyServerHiccupsAreTransient()
{
    QFETCH(int, status);
    QFETCH(FailureClass, expected);

    QCOMPARE(RetryPolicy::classifyHttpStatus(status), expected);
}

void TestRetryPolicy::classifyNetworkError_error_passingFaultsAreTransient_data()
{
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<FailureClass>("expected");

    // Connection, name lookup, timeout and proxy-reachability faults may pass, so they are
    // expected to be retried.
    QTest::newRow("refused") << QNetworkReply::ConnectionRefusedError << kTransient;
    QTest::newRow("reset") << QNetworkReply::RemoteHostClosedError << kTransient;
    QTest::newRow("lookup") << QNetworkReply::HostNotFoundError << kTransient;
    QTest::newRow("timeout") << QNetworkReply::TimeoutError << kTransient;
    QTest::newRow("network down") << QNetworkReply::TemporaryNetworkFailureError << kTransient;
    QTest::newRow("unknown network") << QNetworkReply::UnknownNetworkError << kTransient;
    QTest::newRow("proxy refused") << QNetworkReply::ProxyConnectionRefusedError << kTransient;
    QTest::newRow("proxy closed") << QNetworkReply::ProxyConnectionClosedError << kTransient;
    QTest::newRow("proxy timeout") << QNetworkReply::ProxyTimeoutError << kTransient;

    // Cancellation, TLS, redirect, authentication, missing content and protocol faults would fail
    // the same way again, so they are permanent.
    QTest::newRow("cancelled") << QNetworkReply::OperationCanceledError << kPermanent;
    QTest::newRow("tls") << QNetworkReply::SslHandshakeFailedError << kPermanent;
    QTest::newRow("redirects") << QNetworkReply::TooManyRedirectsError << kPermanent;
    QTest::newRow("insecure redirect") << QNetworkReply::InsecureRedirectError << kPermanent;
    QTest::newRow("proxy password")
        << QNetworkReply::ProxyAuthenticationRequiredError << kPermanent;
    QTest::newRow("not found") << QNetworkReply::ContentNotFoundError << kPermanent;
    QTest::newRow("protocol") << QNetworkReply::ProtocolFailure << kPermanent;
    QTest::newRow("unknown scheme") << QNetworkReply::ProtocolUnknownError << kPermanent;
}

void TestRetryPolicy::classifyNetworkError_error_passingFaultsAreTransient()
{
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(FailureClass, expected);

    QCOMPARE(RetryPolicy::classifyNetworkError(error), expected);
}

void TestRetryPolicy::classifyFailure_reportedFailure_passingOnesAreTransient_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<FailureClass>("expected");

    // Status failures, built here with an empty second argument, follow the same split as
    // classifyHttpStatus.
    QTest::newRow("503") << Failure::httpStatus(503, {}) << kTransient;
    QTest::newRow("429") << Failure::httpStatus(429, {}) << kTransient;
    QTest::newRow("404") << Failure::httpStatus(404, {}) << kPermanent;
    QTest::newRow("403") << Failure::httpStatus(403, {}) << kPermanent;
    // A stall is transient, but a header that did not finish in time is permanent.
    QTest::newRow("stalled") << Failure::of(FailureKind::Stalled) << kTransient;
    QTest::newRow("header not finished in time")
        << Failure::of(FailureKind::HeaderUnfinished) << kPermanent;
    QTest::newRow("too slow") << Failure::of(FailureKind::TooSlow) << kTransient;
    // Length failures differ by direction: 5 of 10 bytes is retried, while 11 of 10 bytes is not.
    QTest::newRow("short body") << Failure::lengths(FailureKind::BodyShort, 5, 10) << kTransient;
    QTest::newRow("reset") << Failure::of(FailureKind::ConnectionClosed) << kTransient;
    QTest::newRow("refused") << Failure::of(FailureKind::ConnectionRefused) << kTransient;
    // Integrity, naming and local disk failures cannot be cured by trying again, so they are all
    // permanent.
    QTest::newRow("pin") << Failure::of(FailureKind::PinMismatch) << kPermanent;
    QTest::newRow("signature") << Failure::of(FailureKind::SignatureInvalid) << kPermanent;
    QTest::newRow("name") << Failure::of(FailureKind::NameRefused) << kPermanent;
    QTest::newRow("disk full") << Failure::of(FailureKind::DiskFull) << kPermanent;
    QTest::newRow("write refused") << Failure::of(FailureKind::WriteRefused) << kPermanent;
    QTest::newRow("signature missing") << Failure::of(FailureKind::SignatureMissing) << kPermanent;
    QTest::newRow("body long") << Failure::lengths(FailureKind::BodyLong, 11, 10) << kPermanent;
    QTest::newRow("tls") << Failure::of(FailureKind::Tls) << kPermanent;
    QTest::newRow("cancelled") << Failure::of(FailureKind::Cancelled) << kPermanent;
    // Told apart by the network layer's error, not here.
    QTest::newRow("proxy") << Failure::of(FailureKind::Proxy) << kPermanent;
}

void TestRetryPolicy::classifyFailure_reportedFailure_passingOnesAreTransient()
{
    QFETCH(Failure, failure);
    QFETCH(FailureClass, expected);

    QCOMPARE(RetryPolicy::classifyFailure(failure), expected);
}

void TestRetryPolicy::backoffDelayMs_retryAndJitter_doublesWithinTenPercent_data()
{
    QTest::addColumn<int>("retry");
    QTest::addColumn<double>("unitRandom");
    QTest::addColumn<qint64>("expected");

    // Expected values follow 1000 ms doubled per retry, scaled by 0.9 plus 0.2 times unitRandom:
    // retry 3 at 0.25 gives 4000 × 0.95 = 3800, and at 1.0 gives 4400.
    QTest::newRow("first, middle") << 1 << 0.5 << qint64(1000);
    QTest::newRow("second, middle") << 2 << 0.5 << qint64(2000);
    QTest::newRow("third, middle") << 3 << 0.5 << qint64(4000);
    QTest::newRow("first, lowest") << 1 << 0.0 << qint64(900);
    QTest::newRow("second, lowest") << 2 << 0.0 << qint64(1800);
    QTest::newRow("third, highest") << 3 << 1.0 << qint64(4400);
    QTest::newRow("third, quarter") << 3 << 0.25 << qint64(3800);
    // Out-of-range randoms act as 0 and 1 (1800 and 2200 for retry 2), retry 0 acts as retry 1,
    // and a retry past the last uses the last step's 4000 ms.
    QTest::newRow("random below range") << 2 << -3.0 << qint64(1800);
    QTest::newRow("random above range") << 2 << 7.0 << qint64(2200);
    QTest::newRow("retry zero reads as first") << 0 << 0.5 << qint64(1000);
    QTest::newRow("retry past the last keeps the last") << 9 << 0.5 << qint64(4000);
}

void TestRetryPolicy::backoffDelayMs_retryAndJitter_doublesWithinTenPercent()
{
    QFETCH(int, retry);
    QFETCH(double, unitRandom);
    QFETCH(qint64, expected);

    QCOMPARE(RetryPolicy::backoffDelayMs(retry, unitRandom), expected);
}

void TestRetryPolicy::backoffDelayMs_anyJitter_neverOverlapsTheNextStep()
{
    // Stays below kMaxRetries because retry + 1 must still be a step; for retry 1 the longest
    // delay, about 1100 ms, must stay under the shortest of retry 2, 1800 ms.
    for (int retry = 1; retry < RetryPolicy::kMaxRetries; ++retry) {
        // A value just under 1 gives nearly the longest delay the step allows.
        const qint64 longest = RetryPolicy::backoffDelayMs(retry, 0.9999999);
        const qint64 shortest = RetryPolicy::backoffDelayMs(retry + 1, 0.0);
        QVERIFY2(longest < shortest, qPrintable(QStringLiteral("retry %1").arg(retry)));
    }
}

void TestRetryPolicy::parseRetryAfterMs_value_secondsOrDateCappedAtAMinute_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<std::optional<qint64>>("expected");

    // Wraps a delay in milliseconds, so rows read as ms(2000) against none.
    const auto ms = [](qint64 v) { return std::optional<qint64>(v); };
    const std::optional<qint64> none;

    // Whole seconds become milliseconds; only bare digits are accepted, with spaces allowed around
    // them.
    QTest::newRow("two seconds") << QByteArray("2") << ms(2000);
    QTest::newRow("zero") << QByteArray("0") << ms(0);
    QTest::newRow("surrounding spaces") << QByteArray("  5 ") << ms(5000);
    QTest::newRow("leading zeros") << QByteArray("007") << ms(7000);
    QTest::newRow("exactly the cap") << QByteArray("60") << ms(60000);
    // Anything above 60 seconds, even a number too large for qint64, comes back as the 60000 ms
    // cap rather than as a failure.
    QTest::newRow("over the cap") << QByteArray("61") << ms(60000);
    QTest::newRow("an hour") << QByteArray("3600") << ms(60000);
    QTest::newRow("would overflow") << QByteArray("99999999999999999999999") << ms(60000);
    QTest::newRow("empty") << QByteArray() << none;
    // Signs, fractions, units, lists, inner spaces and words all give no value rather than a
    // guessed delay.
    QTest::newRow("negative") << QByteArray("-1") << none;
    QTest::newRow("plus sign") << QByteArray("+5") << none;
    QTest::newRow("fraction") << QByteArray("1.5") << none;
    QTest::newRow("unit") << QByteArray("5s") << none;
    QTest::newRow("two values") << QByteArray("5, 6") << none;
    QTest::newRow("inner space") << QByteArray("1 0") << none;
    QTest::newRow("word") << QByteArray("soon") << none;

    // Dates count from fixedNow(): a later date gives its distance, a date now or in the past
    // gives 0, and one a day ahead is capped at 60000 ms.
    QTest::newRow("date 30 s ahead") << QByteArray("Sun, 06 Nov 1994 08:50:07 GMT") << ms(30000);
    QTest::newRow("date now") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << ms(0);
    QTest::newRow("date past") << QByteArray("Sun, 06 Nov 1994 08:00:00 GMT") << ms(0);
    QTest::newRow("date a day ahead") << QByteArray("Mon, 07 Nov 1994 08:49:37 GMT") << ms(60000);
    // The two older HTTP date forms are read too, here 10 and 20 seconds ahead.
    QTest::newRow("rfc 850 date") << QByteArray("Sunday, 06-Nov-94 08:49:47 GMT") << ms(10000);
    QTest::newRow("asctime date") << QByteArray("Sun Nov  6 08:49:57 1994") << ms(20000);
    // Dates need the GMT zone and valid fields; a numeric offset, an out-of-range day or hour, or
    // an ISO form gives no value.
    QTest::newRow("date without zone") << QByteArray("Sun, 06 Nov 1994 08:50:07") << none;
    QTest::newRow("date with offset") << QByteArray("Sun, 06 Nov 1994 08:50:07 +0000") << none;
    QTest::newRow("day out of range") << QByteArray("Sun, 32 Nov 1994 08:50:07 GMT") << none;
    QTest::newRow("hour out of range") << QByteArray("Sun, 06 Nov 1994 25:50:07 GMT") << none;
    QTest::newRow("iso date") << QByteArray("1994-11-06T08:50:07Z") << none;
}

void TestRetryPolicy::parseRetryAfterMs_value_secondsOrDateCappedAtAMinute()
{
    QFETCH(QByteArray, value);
    QFETCH(std::optional<qint64>, expected);

    // Passing the clock in keeps the date rows independent of when the test runs.
    QCOMPARE(RetryPolicy::parseRetryAfterMs(value, fixedNow()), expected);
}

void TestRetryPolicy::nextRetryDelayMs_failureAndRetries_threeRetriesAtMost_data()
{
    QTest::addColumn<FailureClass>("failure");
    QTest::addColumn<int>("retriesDone");
    QTest::addColumn<std::optional<qint64>>("retryAfterMs");
    QTest::addColumn<std::optional<qint64>>("expected");

    const auto ms = [](qint64 v) { return std::optional<qint64>(v); };
    const std::optional<qint64> none;

    // retriesDone counts retries already made, so 0 gets the first back-off step; with unitRandom
    // fixed at 0.5 in the check, the steps come out exactly 1000, 2000 and 4000 ms.
    QTest::newRow("first failure") << kTransient << 0 << none << ms(1000);
    QTest::newRow("second failure") << kTransient << 1 << none << ms(2000);
    QTest::newRow("third failure") << kTransient << 2 << none << ms(4000);
    QTest::newRow("retries used up") << kTransient << 3 << none << none;
    // A server's Retry-After replaces the back-off, including a wait of 0, but is still capped at
    // 60000 ms.
    QTest::newRow("server asks for 2 s") << kTransient << 0 << ms(2000) << ms(2000);
    QTest::newRow("server asks for no wait") << kTransient << 1 << ms(0) << ms(0);
    QTest::newRow("server asks for too long") << kTransient << 2 << ms(600000) << ms(60000);
    // Neither a used-up retry count nor a permanent failure is overridden by Retry-After.
    QTest::newRow("server asks, retries used up") << kTransient << 3 << ms(2000) << none;
    QTest::newRow("permanent") << kPermanent << 0 << none << none;
    QTest::newRow("permanent with Retry-After") << kPermanent << 0 << ms(2000) << none;
}

void TestRetryPolicy::nextRetryDelayMs_schedule_boundsRetriesWaitsAndUnit()
{
    // As the three calls show, the first value allows one retry, the second caps a server's wait
    // at 3000 ms and the third is the base step, returned unchanged at middle jitter.
    const RetryPolicy::Schedule shortOne{1, 3000, 50};
    QCOMPARE(RetryPolicy::nextRetryDelayMs(kTransient, 0, std::nullopt, 0.5, shortOne), 50);
    QCOMPARE(RetryPolicy::nextRetryDelayMs(kTransient, 1, std::nullopt, 0.5, shortOne),
             std::nullopt);
    QCOMPARE(RetryPolicy::nextRetryDelayMs(kTransient, 0, 10000, 0.5, shortOne), 3000);
}

void TestRetryPolicy::nextRetryDelayMs_failureAndRetries_threeRetriesAtMost()
{
    QFETCH(FailureClass, failure);
    QFETCH(int, retriesDone);
    QFETCH(std::optional<qint64>, retryAfterMs);
    QFETCH(std::optional<qint64>, expected);

    // The call without a Schedule uses the default one these rows are built for.
    QCOMPARE(RetryPolicy::nextRetryDelayMs(failure, retriesDone, retryAfterMs, 0.5), expected);
}

// Runs the slots without creating a GUI application object.
QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
