#include "workflow/fieldreader.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Stops a reader that never reaches its end instead of hanging the run.
constexpr int kFieldLimit = 1000;

QByteArrayList allFields(FieldReader &reader)
{
    QByteArrayList fields;
    while (auto field = reader.next()) {
        fields.append(*field);
        if (fields.size() > kFieldLimit)
            break;
    }
    return fields;
}

} // namespace

class TestFieldReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void next_fileBytes_splitsIntoFields_data();
    void next_fileBytes_splitsIntoFields();
    void next_pastLastField_staysAtEnd();
    void readInto_pastLastField_keepsValue_data();
    void readInto_pastLastField_keepsValue();
    void fromDevice_realFile_readsSameFieldsAsBytes();
};

void TestFieldReader::next_fileBytes_splitsIntoFields_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("fields");

    QTest::newRow("empty file") << QByteArray() << QByteArrayList();
    QTest::newRow("single field, no line end") << QByteArrayLiteral("abc") << QByteArrayList{"abc"};
    QTest::newRow("single CR LF line") << QByteArrayLiteral("abc\r\n") << QByteArrayList{"abc"};
    QTest::newRow("commas") << QByteArrayLiteral("a,b,c") << QByteArrayList{"a", "b", "c"};
    QTest::newRow("CR LF lines") << QByteArrayLiteral("a\r\nb\r\n") << QByteArrayList{"a", "b"};
    QTest::newRow("last line without line end")
        << QByteArrayLiteral("a\r\nb") << QByteArrayList{"a", "b"};
    QTest::newRow("comma and CR LF mixed")
        << QByteArrayLiteral("a,b\r\nc") << QByteArrayList{"a", "b", "c"};
    QTest::newRow("bare line feeds are one field")
        << QByteArrayLiteral("a\nb\nc\n") << QByteArrayList{"a\nb\nc\n"};
    QTest::newRow("bare line feed before CR LF")
        << QByteArrayLiteral("a\nb\r\nc") << QByteArrayList{"a\nb", "c"};
    QTest::newRow("lone CR stays in field") << QByteArrayLiteral("a\rb") << QByteArrayList{"a\rb"};
    QTest::newRow("LF CR is no line end")
        << QByteArrayLiteral("a\n\rb") << QByteArrayList{"a\n\rb"};
    QTest::newRow("empty line in the middle")
        << QByteArrayLiteral("a\r\n\r\nb\r\n") << QByteArrayList{"a", "", "b"};
    QTest::newRow("empty first line") << QByteArrayLiteral("\r\na") << QByteArrayList{"", "a"};
    QTest::newRow("only CR LF") << QByteArrayLiteral("\r\n") << QByteArrayList{""};
    QTest::newRow("empty field between commas")
        << QByteArrayLiteral("a,,b") << QByteArrayList{"a", "", "b"};
    QTest::newRow("quoted field keeps its commas")
        << QByteArrayLiteral("\"a,b\",c") << QByteArrayList{"a,b", "c"};
    QTest::newRow("quoted field before CR LF")
        << QByteArrayLiteral("\"a,b|u\"\r\nc\r\n") << QByteArrayList{"a,b|u", "c"};
    QTest::newRow("quoted field keeps its CR LF")
        << QByteArrayLiteral("\"a\r\nb\"\r\nc") << QByteArrayList{"a\r\nb", "c"};
    QTest::newRow("quoted field at end of file")
        << QByteArrayLiteral("x\r\n\"a,b\"") << QByteArrayList{"x", "a,b"};
    QTest::newRow("empty quoted field") << QByteArrayLiteral("\"\",x") << QByteArrayList{"", "x"};
    QTest::newRow("quote inside an unquoted field is text")
        << QByteArrayLiteral("a\"b,c\"") << QByteArrayList{"a\"b", "c\""};
    // "插件,安装" and a quoted "插件,安装" in code page 936.
    QTest::newRow("code page 936 bytes")
        << QByteArrayLiteral("\xB2\xE5\xBC\xFE,\xB0\xB2\xD7\xB0\r\n")
        << QByteArrayList{"\xB2\xE5\xBC\xFE", "\xB0\xB2\xD7\xB0"};
    QTest::newRow("quoted code page 936 bytes")
        << QByteArrayLiteral("\"\xB2\xE5\xBC\xFE,\xB0\xB2\xD7\xB0\"\r\n")
        << QByteArrayList{"\xB2\xE5\xBC\xFE,\xB0\xB2\xD7\xB0"};
    QTest::newRow("bytes above 0x7F and NUL")
        << QByteArray("\x80\x00\xFF,\xFE", 5)
        << QByteArrayList{QByteArray("\x80\x00\xFF", 3), "\xFE"};
}

void TestFieldReader::next_fileBytes_splitsIntoFields()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, fields);

    FieldReader reader(file);
    QCOMPARE(allFields(reader), fields);
    QVERIFY(reader.atEnd());
}

void TestFieldReader::next_pastLastField_staysAtEnd()
{
    FieldReader reader(QByteArrayLiteral("a\r\nb"));
    QVERIFY(reader.next());
    QVERIFY(reader.next());
    QVERIFY(!reader.next());
    QVERIFY(!reader.next());
    QVERIFY(reader.atEnd());
}

void TestFieldReader::readInto_pastLastField_keepsValue_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("fields");

    QTest::newRow("empty file") << QByteArray() << QByteArrayList();
    QTest::newRow("one line") << QByteArrayLiteral("1.0\r\n") << QByteArrayList{"1.0"};
    QTest::newRow("two lines, no final line end")
        << QByteArrayLiteral("1.0\r\nyes") << QByteArrayList{"1.0", "yes"};
    QTest::newRow("ends in an empty line")
        << QByteArrayLiteral("1.0\r\n\r\n") << QByteArrayList{"1.0", ""};
}

void TestFieldReader::readInto_pastLastField_keepsValue()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, fields);

    FieldReader reader(file);
    for (const QByteArray &expected : fields) {
        QByteArray value = QByteArrayLiteral("old");
        QVERIFY(reader.readInto(value));
        QCOMPARE(value, expected);
    }
    QByteArray value = QByteArrayLiteral("kept");
    QVERIFY(!reader.readInto(value));
    QCOMPARE(value, QByteArrayLiteral("kept"));
}

void TestFieldReader::fromDevice_realFile_readsSameFieldsAsBytes()
{
    const QByteArray bytes = QByteArrayLiteral("2.1\nyes\r\n\"\xB2\xE5\xBC\xFE,a\"\r\n\r\nlast");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("setup.ini"));
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), bytes.size());
    }

    QFile in(path);
    QVERIFY(in.open(QIODevice::ReadOnly));
    FieldReader fromFile = FieldReader::fromDevice(in);
    FieldReader fromBytes(bytes);
    const QByteArrayList expected{"2.1\nyes", "\xB2\xE5\xBC\xFE,a", "", "last"};
    QCOMPARE(allFields(fromFile), expected);
    QCOMPARE(allFields(fromBytes), expected);
}

QTEST_GUILESS_MAIN(TestFieldReader)
#include "tst_fieldreader.moc"
