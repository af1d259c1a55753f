#include "download/partrecord.h"

#include <QTest>
#include <QTimeZone>

Q_DECLARE_METATYPE(PartRecord)

namespace {

const QByteArray kDate = QByteArrayLiteral("Sun, 06 Nov 1994 08:49:37 GMT");

const QByteArray kNote = QByteArrayLiteral("orvelle-part 1\n"
                                           "url: http://h/Pelmora/tool.exe\n"
                                           "etag: \"v1\"\n"
                                           "last-modified: Sun, 06 Nov 1994 08:49:37 GMT\n"
                                           "length: 1000\n"
                                           "saved: 2024-05-01T10:20:30Z\n");

QDateTime savedAt()
{
    return QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), QTimeZone::utc());
}

PartRecord record(const QByteArray &etag, const QByteArray &lastModified, qint64 total)
{
    PartRecord r;
    r.url = QUrl(QStringLiteral("http://h/Pelmora/tool.exe"));
    r.identity.etag = etag;
    r.identity.lastModified = lastModified;
    r.identity.totalLength = total;
    r.saved = savedAt();
    return r;
}

} // namespace

class TestPartRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toBytes_record_writesTheNoteFormat();
    void fromBytes_written_readsBackTheSameRecord_data();
    void fromBytes_written_readsBackTheSameRecord();
    void fromBytes_damagedNote_isRejected_data();
    void fromBytes_damagedNote_isRejected();
    void shouldDiscard_ageAndAddress_keepsOnlyRecentPartsOfThatUrl_data();
    void shouldDiscard_ageAndAddress_keepsOnlyRecentPartsOfThatUrl();
};

void TestPartRecord::toBytes_record_writesTheNoteFormat()
{
    QCOMPARE(record("\"v1\"", kDate, 1000).toBytes(), kNote);
    QCOMPARE(PartRecord::notePathFor(QStringLiteral("/p/tool.exe.orvelle-part")),
             QStringLiteral("/p/tool.exe.orvelle-part.meta"));
}

void TestPartRecord::fromBytes_written_readsBackTheSameRecord_data()
{
    QTest::addColumn<PartRecord>("written");

    QTest::newRow("etag and date") << record("\"v1\"", kDate, 1000);
    QTest::newRow("strong etag only") << record("\"a:b c\"", QByteArray(), 1);
    QTest::newRow("date only") << record(QByteArray(), kDate, 1000);
    QTest::newRow("weak etag and date") << record("W/\"v1\"", kDate, 1000);
    QTest::newRow("beyond 4 GiB") << record("\"v\"", QByteArray(), qint64(1) << 40);
    PartRecord chinese = record("\"v\"", kDate, 5);
    chinese.url = QUrl(QStringLiteral(u"http://h/Pelmora/插件 1.exe?x=a&y=b"));
    QTest::newRow("chinese name, space, query") << chinese;
}

void TestPartRecord::fromBytes_written_readsBackTheSameRecord()
{
    QFETCH(PartRecord, written);

    const std::optional<PartRecord> read = PartRecord::fromBytes(written.toBytes());
    QVERIFY(read);
    QCOMPARE(read->url, written.url);
    QCOMPARE(read->identity, written.identity);
    QCOMPARE(read->saved, written.saved);
}

void TestPartRecord::fromBytes_damagedNote_isRejected_data()
{
    QTest::addColumn<QByteArray>("note");

    const auto without = [](const char *line) {
        QByteArray note = kNote;
        note.replace(line, "");
        return note;
    };
    const auto replaced = [](const char *from, const char *to) {
        QByteArray note = kNote;
        note.replace(from, to);
        return note;
    };

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut short") << kNote.left(kNote.size() - 5);
    QTest::newRow("cut after a line") << kNote.left(kNote.indexOf("length"));
    QTest::newRow("other version") << replaced("orvelle-part 1", "orvelle-part 2");
    QTest::newRow("no header") << without("orvelle-part 1\n");
    QTest::newRow("no url") << without("url: http://h/Pelmora/tool.exe\n");
    QTest::newRow("no length") << without("length: 1000\n");
    QTest::newRow("no saved time") << without("saved: 2024-05-01T10:20:30Z\n");
    QTest::newRow("no validator")
        << without("etag: \"v1\"\n").replace("last-modified: Sun, 06 Nov 1994 08:49:37 GMT\n", "");
    QTest::newRow("weak etag, no date")
        << replaced("\"v1\"", "W/\"v1\"")
               .replace("last-modified: Sun, 06 Nov 1994 08:49:37 GMT\n", "");
    QTest::newRow("zero length") << replaced("length: 1000", "length: 0");
    QTest::newRow("negative length") << replaced("length: 1000", "length: -1000");
    QTest::newRow("length with sign") << replaced("length: 1000", "length: +1000");
    QTest::newRow("length with unit") << replaced("length: 1000", "length: 1000B");
    QTest::newRow("local saved time") << replaced("2024-05-01T10:20:30Z", "2024-05-01T10:20:30");
    QTest::newRow("bad saved time") << replaced("2024-05-01T10:20:30Z", "yesterday");
    QTest::newRow("relative url") << replaced("http://h/Pelmora/tool.exe", "tool.exe");
    QTest::newRow("two urls") << kNote + "url: http://other/tool.exe\n";
    QTest::newRow("unknown key") << kNote + "password: secret\n";
    QTest::newRow("empty value") << replaced("etag: \"v1\"", "etag: ");
    QTest::newRow("CR LF lines") << replaced("\n", "\r\n");
    QTest::newRow("blank line") << kNote + '\n';
}

void TestPartRecord::fromBytes_damagedNote_isRejected()
{
    QFETCH(QByteArray, note);

    QVERIFY(PartRecord::fromBytes(kNote)); // the table damages a good note
    QVERIFY(!PartRecord::fromBytes(note));
}

void TestPartRecord::shouldDiscard_ageAndAddress_keepsOnlyRecentPartsOfThatUrl_data()
{
    QTest::addColumn<PartRecord>("part");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<bool>("discard");

    const PartRecord part = record("\"v1\"", kDate, 1000);
    const QUrl same = part.url;
    const qint64 week = 7 * 24 * 3600;

    QTest::newRow("just saved") << part << same << qint64(0) << false;
    QTest::newRow("an hour") << part << same << qint64(3600) << false;
    QTest::newRow("exactly seven days") << part << same << week << false;
    QTest::newRow("seven days and a second") << part << same << week + 1 << true;
    QTest::newRow("a month") << part << same << 30 * 24 * 3600LL << true;
    QTest::newRow("saved in the future") << part << same << qint64(-60) << true;
    QTest::newRow("another file") << part << QUrl(QStringLiteral("http://h/Pelmora/other.exe"))
                                  << qint64(0) << true;
    QTest::newRow("another host") << part << QUrl(QStringLiteral("http://g/Pelmora/tool.exe"))
                                  << qint64(0) << true;
    QTest::newRow("same url with a password")
        << part << QUrl(QStringLiteral("http://u:pw@h/Pelmora/tool.exe")) << qint64(0) << false;
    QTest::newRow("not resumable")
        << record("W/\"v1\"", QByteArray(), 1000) << same << qint64(0) << true;
}

void TestPartRecord::shouldDiscard_ageAndAddress_keepsOnlyRecentPartsOfThatUrl()
{
    QFETCH(PartRecord, part);
    QFETCH(QUrl, url);
    QFETCH(qint64, ageSeconds);
    QFETCH(bool, discard);

    QCOMPARE(part.shouldDiscard(url, part.saved.addSecs(ageSeconds)), discard);
}

QTEST_GUILESS_MAIN(TestPartRecord)
#include "tst_partrecord.moc"
