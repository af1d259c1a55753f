#include "workflow/pluginlist.h"

#include "platform/codepage936.h"

#include <QTest>

#include <optional>

namespace {

QByteArray numberedLines(int count, const char *lineEnd)
{
    QByteArray file;
    for (int i = 0; i < count; ++i)
        file += "plugin" + QByteArray::number(i) + "|http://h/p" + QByteArray::number(i) + ".exe" +
                lineEnd;
    return file;
}

// `count` numbered lines of which the one at index `emptyAt` is empty.
QByteArray linesWithEmpty(int count, int emptyAt, const char *lineEnd)
{
    QByteArrayList lines = numberedLines(count, lineEnd).split('\n');
    lines[emptyAt] = QByteArray(lineEnd).chopped(1);
    return lines.join('\n');
}

QByteArrayList numberedEntries(int count)
{
    QByteArrayList entries;
    for (int i = 0; i < count; ++i)
        entries.append("plugin" + QByteArray::number(i) + "|http://h/p" + QByteArray::number(i) +
                       ".exe");
    return entries;
}

} // namespace

class TestPluginList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_listFile_givesEntriesAndRepair_data();
    void read_listFile_givesEntriesAndRepair();
    void read_longList_countsEntriesLeftOut_data();
    void read_longList_countsEntriesLeftOut();
    void read_repairedFile_readsBackAsSameEntries_data();
    void read_repairedFile_readsBackAsSameEntries();
};

void TestPluginList::read_listFile_givesEntriesAndRepair_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<bool>("repaired");
    QTest::addColumn<QByteArray>("rewritten");

    QTest::newRow("two CR LF lines")
        << QByteArrayLiteral("A|http://h/a.exe\r\nB|http://h/b.exe\r\n")
        << QByteArrayList{"A|http://h/a.exe", "B|http://h/b.exe"} << false << QByteArray();
    QTest::newRow("two bare LF lines")
        << QByteArrayLiteral("A|http://h/a.exe\nB|http://h/b.exe\n")
        << QByteArrayList{"A|http://h/a.exe", "B|http://h/b.exe", ""} << true
        << QByteArrayLiteral("A|http://h/a.exe\r\nB|http://h/b.exe\r\n\r\n");
    QTest::newRow("bare LF lines without final LF")
        << QByteArrayLiteral("A|u1\nB|u2") << QByteArrayList{"A|u1", "B|u2"} << true
        << QByteArrayLiteral("A|u1\r\nB|u2\r\n");
    QTest::newRow("one line without line end")
        << QByteArrayLiteral("A|http://h/a.exe") << QByteArrayList{"A|http://h/a.exe"} << true
        << QByteArrayLiteral("A|http://h/a.exe\r\n");
    QTest::newRow("one CR LF line")
        << QByteArrayLiteral("A|http://h/a.exe\r\n") << QByteArrayList{"A|http://h/a.exe"} << true
        << QByteArrayLiteral("A|http://h/a.exe\r\n");
    // A repair must not change what the file says: the quotes that hold the commas stay.
    QTest::newRow("one quoted CR LF line with commas")
        << QByteArrayLiteral("\"A, B|http://h/a.exe\"\r\n") << QByteArrayList{"A, B|http://h/a.exe"}
        << true << QByteArrayLiteral("\"A, B|http://h/a.exe\"\r\n");
    QTest::newRow("empty file") << QByteArray() << QByteArrayList() << false << QByteArray();
    QTest::newRow("comma outside quotes")
        << QByteArrayLiteral("A, B|http://h/a.exe\r\n") << QByteArrayList{"A", " B|http://h/a.exe"}
        << false << QByteArray();
    QTest::newRow("quoted line with commas among others")
        << QByteArrayLiteral("\"A, B, C|http://h/a.exe\"\r\nD|http://h/d.exe\r\n")
        << QByteArrayList{"A, B, C|http://h/a.exe", "D|http://h/d.exe"} << false << QByteArray();
    QTest::newRow("empty line in the middle")
        << QByteArrayLiteral("A|u1\r\n\r\nB|u2\r\n") << QByteArrayList{"A|u1", "", "B|u2"} << false
        << QByteArray();
    QTest::newRow("bare LF with a comma outside quotes is not repaired")
        << QByteArrayLiteral("A|u1\nB, C|u2\n") << QByteArrayList{"A|u1\nB", " C|u2\n"} << false
        << QByteArray();
    // "插件|u1" and "安装|u2" in code page 936.
    QTest::newRow("code page 936 names, bare LF")
        << QByteArrayLiteral("\xB2\xE5\xBC\xFE|u1\n\xB0\xB2\xD7\xB0|u2")
        << QByteArrayList{"\xB2\xE5\xBC\xFE|u1", "\xB0\xB2\xD7\xB0|u2"} << true
        << QByteArrayLiteral("\xB2\xE5\xBC\xFE|u1\r\n\xB0\xB2\xD7\xB0|u2\r\n");

    // A list saved as UTF-8 with its byte-order mark: read without the mark, in code page 936.
    QTest::newRow("UTF-8 with mark, CR LF lines")
        << QByteArrayLiteral("\xEF\xBB\xBF\xE6\x8F\x92\xE4\xBB\xB6|u1\r\n"
                             "\xE5\xAE\x89\xE8\xA3\x85|u2\r\n")
        << QByteArrayList{"\xB2\xE5\xBC\xFE|u1", "\xB0\xB2\xD7\xB0|u2"} << false << QByteArray();
    QTest::newRow("UTF-8 with mark, bare LF lines")
        << QByteArrayLiteral("\xEF\xBB\xBF\xE6\x8F\x92\xE4\xBB\xB6|u1\n"
                             "\xE5\xAE\x89\xE8\xA3\x85|u2")
        << QByteArrayList{"\xB2\xE5\xBC\xFE|u1", "\xB0\xB2\xD7\xB0|u2"} << true
        << QByteArrayLiteral("\xB2\xE5\xBC\xFE|u1\r\n\xB0\xB2\xD7\xB0|u2\r\n");
    QTest::newRow("UTF-8 mark alone")
        << QByteArrayLiteral("\xEF\xBB\xBF") << QByteArrayList() << false << QByteArray();
    // Only the whole mark makes a list UTF-8: "\xEF\xBB" is also a code page 936 character.
    QTest::newRow("code page 936 beginning like the mark")
        << QByteArrayLiteral("\xEF\xBB\xB2\xE5|u1\r\nB|u2\r\n")
        << QByteArrayList{"\xEF\xBB\xB2\xE5|u1", "B|u2"} << false << QByteArray();

    // Only the first kSlots fields are entries.
    QTest::newRow("exactly 101 CR LF lines")
        << numberedLines(101, "\r\n") << numberedEntries(101) << false << QByteArray();
    QTest::newRow("102 CR LF lines")
        << numberedLines(102, "\r\n") << numberedEntries(101) << false << QByteArray();
    QTest::newRow("150 CR LF lines")
        << numberedLines(150, "\r\n") << numberedEntries(101) << false << QByteArray();

    QByteArray commas;
    QByteArrayList commaEntries;
    for (int i = 0; i < 60; ++i) {
        commas += "a" + QByteArray::number(i) + ",b" + QByteArray::number(i) + "\r\n";
        commaEntries << "a" + QByteArray::number(i) << "b" + QByteArray::number(i);
    }
    QTest::newRow("120 fields on 60 lines")
        << commas << commaEntries.mid(0, 101) << false << QByteArray();

    QTest::newRow("150 bare LF lines") << numberedLines(150, "\n") << numberedEntries(101) << true
                                       << numberedLines(150, "\r\n") + "\r\n";
}

void TestPluginList::read_listFile_givesEntriesAndRepair()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, entries);
    QFETCH(bool, repaired);
    QFETCH(QByteArray, rewritten);

    const PluginList list = PluginList::read(file, CodePage936::encode);
    QCOMPARE(list.entries, entries);
    QCOMPARE(list.rewritten.has_value(), repaired);
    if (repaired)
        QCOMPARE(*list.rewritten, rewritten);
}

void TestPluginList::read_longList_countsEntriesLeftOut_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qsizetype>("leftOut");

    for (const char *lineEnd : {"\r\n", "\n"}) {
        const QString ends = QString::fromLatin1(*lineEnd == '\r' ? "CR LF" : "bare LF");
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::newRow(
                qPrintable(QString::fromLatin1(what) + QStringLiteral(", ") + ends));
        };
        row("101 lines") << numberedLines(101, lineEnd) << qsizetype(0);
        row("105 lines") << numberedLines(105, lineEnd) << qsizetype(4);
        // The queue ends at an empty slot and never reaches the lines after the last one.
        row("105 lines, an empty one in the slots")
            << linesWithEmpty(105, 50, lineEnd) << qsizetype(0);
        row("105 lines, the last slot empty") << linesWithEmpty(105, 100, lineEnd) << qsizetype(0);
        // Only the lines up to the first empty one after the slots are left out.
        row("103 lines, the first beyond the slots empty")
            << linesWithEmpty(103, 101, lineEnd) << qsizetype(0);
        row("103 lines, the last empty") << linesWithEmpty(103, 102, lineEnd) << qsizetype(1);
        row("150 lines, one empty at 120") << linesWithEmpty(150, 120, lineEnd) << qsizetype(19);
    }

    // A comma outside quotes makes two entries of one line.
    QByteArray commas;
    for (int i = 0; i < 60; ++i)
        commas += "a" + QByteArray::number(i) + ",b" + QByteArray::number(i) + "\r\n";
    QTest::newRow("120 fields on 60 lines") << commas << qsizetype(19);
}

void TestPluginList::read_longList_countsEntriesLeftOut()
{
    QFETCH(QByteArray, file);
    QFETCH(qsizetype, leftOut);

    QCOMPARE(PluginList::read(file, CodePage936::encode).leftOut, leftOut);
}

void TestPluginList::read_repairedFile_readsBackAsSameEntries_data()
{
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("bare LF lines") << QByteArrayLiteral("A|u1\nB|u2\n");
    QTest::newRow("one line without line end") << QByteArrayLiteral("A|u1");
    QTest::newRow("one CR LF line") << QByteArrayLiteral("A|u1\r\n");
    QTest::newRow("one quoted line with a comma") << QByteArrayLiteral("\"A, B|u1\"\r\n");
    QTest::newRow("one quoted line, no line end") << QByteArrayLiteral("\"A, B|u1\"");
    QTest::newRow("150 bare LF lines") << numberedLines(150, "\n");
}

void TestPluginList::read_repairedFile_readsBackAsSameEntries()
{
    QFETCH(QByteArray, file);

    const PluginList first = PluginList::read(file, CodePage936::encode);
    QVERIFY(first.rewritten);
    const PluginList second = PluginList::read(*first.rewritten, CodePage936::encode);
    QCOMPARE(second.entries, first.entries);
    // Repairing a repaired file changes nothing more.
    if (second.rewritten)
        QCOMPARE(*second.rewritten, *first.rewritten);
}

QTEST_GUILESS_MAIN(TestPluginList)
#include "tst_pluginlist.moc"
