#include "download/resumerules.h"

#include <QTest>

using ResumeRules::ContentRange;
using ResumeRules::Decision;
using ResumeRules::HeaderList;
using ResumeRules::RemoteIdentity;

Q_DECLARE_METATYPE(ResumeRules::Decision)
Q_DECLARE_METATYPE(ResumeRules::RemoteIdentity)
Q_DECLARE_METATYPE(ResumeRules::HeaderList)

namespace {

const QByteArray kDate = QByteArrayLiteral("Sun, 06 Nov 1994 08:49:37 GMT");
const QByteArray kLaterDate = QByteArrayLiteral("Mon, 07 Nov 1994 08:49:37 GMT");

RemoteIdentity identity(const QByteArray &etag, const QByteArray &lastModified, qint64 total)
{
    RemoteIdentity id;
    id.etag = etag;
    id.lastModified = lastModified;
    id.totalLength = total;
    return id;
}

} // namespace

class TestResumeRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseContentRange_value_acceptsOnlyACompleteByteRange_data();
    void parseContentRange_value_acceptsOnlyACompleteByteRange();
    void resumeHeaders_identity_prefersStrongETagNeverWeak_data();
    void resumeHeaders_identity_prefersStrongETagNeverWeak();
    void identityFromAnswer_status_takesTotalFromRangeOrLength_data();
    void identityFromAnswer_status_takesTotalFromRangeOrLength();
    void sameVersion_announced_comparesTheValidatorUsedAndLength_data();
    void sameVersion_announced_comparesTheValidatorUsedAndLength();
    void decide_answer_continuesOnlyOnAMatchingRange_data();
    void decide_answer_continuesOnlyOnAMatchingRange();
};

void TestResumeRules::parseContentRange_value_acceptsOnlyACompleteByteRange_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("total");

    QTest::newRow("rest") << QByteArray("bytes 100-999/1000") << true << qint64(100) << qint64(999)
                          << qint64(1000);
    QTest::newRow("whole") << QByteArray("bytes 0-0/1") << true << qint64(0) << qint64(0)
                           << qint64(1);
    QTest::newRow("beyond 4 GiB") << QByteArray("bytes 4294967296-8589934591/8589934592") << true
                                  << qint64(4294967296) << qint64(8589934591) << qint64(8589934592);
    QTest::newRow("unknown total")
        << QByteArray("bytes 0-9/*") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("unsatisfied") << QByteArray("bytes */1000") << false << qint64(0) << qint64(0)
                                 << qint64(0);
    QTest::newRow("last past total")
        << QByteArray("bytes 0-1000/1000") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("first after last")
        << QByteArray("bytes 10-9/1000") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("other unit") << QByteArray("items 0-9/10") << false << qint64(0) << qint64(0)
                                << qint64(0);
    QTest::newRow("no unit") << QByteArray("0-9/10") << false << qint64(0) << qint64(0)
                             << qint64(0);
    QTest::newRow("negative") << QByteArray("bytes -1-9/10") << false << qint64(0) << qint64(0)
                              << qint64(0);
    QTest::newRow("plus sign") << QByteArray("bytes +1-9/10") << false << qint64(0) << qint64(0)
                               << qint64(0);
    QTest::newRow("spaces inside")
        << QByteArray("bytes 1 - 9/10") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("trailing junk")
        << QByteArray("bytes 1-9/10x") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("two ranges") << QByteArray("bytes 1-2/10, 4-5/10") << false << qint64(0)
                                << qint64(0) << qint64(0);
    QTest::newRow("overflowing total") << QByteArray("bytes 0-9/99999999999999999999") << false
                                       << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0) << qint64(0);
}

void TestResumeRules::parseContentRange_value_acceptsOnlyACompleteByteRange()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);

    const std::optional<ContentRange> range = ResumeRules::parseContentRange(value);
    QCOMPARE(range.has_value(), valid);
    if (valid) {
        QTEST(range->first, "first");
        QTEST(range->last, "last");
        QTEST(range->total, "total");
    }
}

void TestResumeRules::resumeHeaders_identity_prefersStrongETagNeverWeak_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<RemoteIdentity>("known");
    QTest::addColumn<HeaderList>("expected");

    const auto headers = [](const QByteArray &range, const QByteArray &ifRange) {
        return HeaderList{{QByteArrayLiteral("Range"), range},
                          {QByteArrayLiteral("If-Range"), ifRange}};
    };

    QTest::newRow("strong etag") << qint64(500) << identity("\"v1\"", kDate, 1000)
                                 << headers("bytes=500-", "\"v1\"");
    QTest::newRow("weak etag: date instead")
        << qint64(500) << identity("W/\"v1\"", kDate, 1000) << headers("bytes=500-", kDate);
    QTest::newRow("date only") << qint64(1) << identity("", kDate, 1000)
                               << headers("bytes=1-", kDate);
    QTest::newRow("beyond 4 GiB") << qint64(4294967296) << identity("\"v\"", "", 8589934592)
                                  << headers("bytes=4294967296-", "\"v\"");
    QTest::newRow("weak etag only")
        << qint64(500) << identity("W/\"v1\"", "", 1000) << HeaderList();
    QTest::newRow("unquoted etag only") << qint64(500) << identity("v1", "", 1000) << HeaderList();
    QTest::newRow("no validator") << qint64(500) << identity("", "", 1000) << HeaderList();
    QTest::newRow("unknown length") << qint64(500) << identity("\"v1\"", "", -1) << HeaderList();
    QTest::newRow("nothing received") << qint64(0) << identity("\"v1\"", "", 1000) << HeaderList();
    QTest::newRow("part already whole")
        << qint64(1000) << identity("\"v1\"", "", 1000) << HeaderList();
    QTest::newRow("part longer than file")
        << qint64(1200) << identity("\"v1\"", "", 1000) << HeaderList();
}

void TestResumeRules::resumeHeaders_identity_prefersStrongETagNeverWeak()
{
    QFETCH(qint64, offset);
    QFETCH(RemoteIdentity, known);
    QFETCH(HeaderList, expected);

    QCOMPARE(ResumeRules::resumeHeaders(offset, known), expected);
}

void TestResumeRules::identityFromAnswer_status_takesTotalFromRangeOrLength_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<qint64>("total");

    QTest::newRow("200 length") << 200 << QByteArray("1000") << QByteArray() << qint64(1000);
    QTest::newRow("206 range total")
        << 206 << QByteArray("900") << QByteArray("bytes 100-999/1000") << qint64(1000);
    QTest::newRow("206 without range") << 206 << QByteArray("900") << QByteArray() << qint64(-1);
    QTest::newRow("200 list of lengths") << 200 << QByteArray("5, 6") << QByteArray() << qint64(-1);
    QTest::newRow("200 no length") << 200 << QByteArray() << QByteArray() << qint64(-1);
}

void TestResumeRules::identityFromAnswer_status_takesTotalFromRangeOrLength()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentLength);
    QFETCH(QByteArray, contentRange);
    QFETCH(qint64, total);

    const RemoteIdentity id =
        ResumeRules::identityFromAnswer(status, " \"e\" ", kDate, contentLength, contentRange);
    QCOMPARE(id.totalLength, total);
    QCOMPARE(id.etag, QByteArray("\"e\""));
    QCOMPARE(id.lastModified, kDate);
}

void TestResumeRules::sameVersion_announced_comparesTheValidatorUsedAndLength_data()
{
    QTest::addColumn<RemoteIdentity>("known");
    QTest::addColumn<RemoteIdentity>("announced");
    QTest::addColumn<bool>("same");

    const RemoteIdentity byETag = identity("\"v1\"", kDate, 1000);
    const RemoteIdentity byDate = identity(QByteArray(), kDate, 1000);

    QTest::newRow("same") << byETag << identity("\"v1\"", kDate, 1000) << true;
    QTest::newRow("etag same, date moved")
        << byETag << identity("\"v1\"", kLaterDate, 1000) << true;
    QTest::newRow("etag changed") << byETag << identity("\"v2\"", kDate, 1000) << false;
    QTest::newRow("etag gone") << byETag << identity(QByteArray(), kDate, 1000) << false;
    QTest::newRow("etag became weak") << byETag << identity("W/\"v1\"", kDate, 1000) << false;
    QTest::newRow("length changed") << byETag << identity("\"v1\"", kDate, 1001) << false;
    QTest::newRow("date same") << byDate << identity(QByteArray(), kDate, 1000) << true;
    QTest::newRow("date changed") << byDate << identity(QByteArray(), kLaterDate, 1000) << false;
    QTest::newRow("date gone") << byDate << identity(QByteArray(), QByteArray(), 1000) << false;
}

void TestResumeRules::sameVersion_announced_comparesTheValidatorUsedAndLength()
{
    QFETCH(RemoteIdentity, known);
    QFETCH(RemoteIdentity, announced);
    QFETCH(bool, same);

    QCOMPARE(ResumeRules::sameVersion(known, announced), same);
}

void TestResumeRules::decide_answer_continuesOnlyOnAMatchingRange_data()
{
    QTest::addColumn<RemoteIdentity>("known");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<RemoteIdentity>("answered");
    QTest::addColumn<Decision>("expected");

    const RemoteIdentity byETag = identity("\"v1\"", kDate, 1000);
    const RemoteIdentity byDate = identity("", kDate, 1000);
    const QByteArray rest = "bytes 400-999/1000";

    QTest::newRow("206 rest, same etag")
        << byETag << 206 << rest << identity("\"v1\"", kDate, 1000) << Decision::Continue;
    QTest::newRow("206 rest, same etag, no date")
        << byETag << 206 << rest << identity("\"v1\"", "", 1000) << Decision::Continue;
    QTest::newRow("206 rest, validators not repeated")
        << byETag << 206 << rest << identity("", "", 1000) << Decision::StartOverUnconfirmed;
    QTest::newRow("206 rest, kept by etag, date only")
        << byETag << 206 << rest << identity("", kDate, 1000) << Decision::StartOverUnconfirmed;
    QTest::newRow("206 rest, kept by date, no date")
        << byDate << 206 << rest << identity("", "", 1000) << Decision::StartOverUnconfirmed;
    QTest::newRow("206 rest, kept by date, weak etag only")
        << byDate << 206 << rest << identity("W/\"v1\"", "", 1000)
        << Decision::StartOverUnconfirmed;
    QTest::newRow("206 rest, same date")
        << byDate << 206 << rest << identity("", kDate, 1000) << Decision::Continue;
    QTest::newRow("200 whole file")
        << byETag << 200 << QByteArray() << identity("\"v2\"", kLaterDate, 2000)
        << Decision::StartOverWithBody;
    QTest::newRow("200 even if same etag")
        << byETag << 200 << QByteArray() << identity("\"v1\"", kDate, 1000)
        << Decision::StartOverWithBody;
    QTest::newRow("206 from another offset") << byETag << 206 << QByteArray("bytes 0-999/1000")
                                             << byETag << Decision::StartOverNewRequest;
    QTest::newRow("206 not to the end") << byETag << 206 << QByteArray("bytes 400-499/1000")
                                        << byETag << Decision::StartOverNewRequest;
    QTest::newRow("206 other total") << byETag << 206 << QByteArray("bytes 400-1999/2000") << byETag
                                     << Decision::StartOverNewRequest;
    QTest::newRow("206 unknown total") << byETag << 206 << QByteArray("bytes 400-999/*") << byETag
                                       << Decision::StartOverNewRequest;
    QTest::newRow("206 without Content-Range")
        << byETag << 206 << QByteArray() << byETag << Decision::StartOverNewRequest;
    QTest::newRow("206 with another etag")
        << byETag << 206 << rest << identity("\"v2\"", kDate, 1000)
        << Decision::StartOverNewRequest;
    QTest::newRow("206 with another date")
        << byDate << 206 << rest << identity("", kLaterDate, 1000) << Decision::StartOverNewRequest;
    QTest::newRow("416") << byETag << 416 << QByteArray("bytes */1000") << byETag
                         << Decision::StartOverNewRequest;
    QTest::newRow("204") << byETag << 204 << QByteArray() << byETag
                         << Decision::StartOverNewRequest;
}

void TestResumeRules::decide_answer_continuesOnlyOnAMatchingRange()
{
    QFETCH(RemoteIdentity, known);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(RemoteIdentity, answered);
    QFETCH(Decision, expected);

    QCOMPARE(ResumeRules::decide(400, known, status, contentRange, answered), expected);
}

QTEST_GUILESS_MAIN(TestResumeRules)
#include "tst_resumerules.moc"
