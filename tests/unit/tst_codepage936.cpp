/*
 * Checks CodePage936::decode and encode against fixed pairs of bytes and text, the round trip from
 * text to bytes and back, the single '?' written for a character with no bytes, and the
 * replacement character shown for invalid bytes. Rows with invalid bytes also check that the valid
 * text before and after them is kept. Each check is data-driven: a _data slot adds rows, and the
 * slot of the same name fetches and compares them.
 */
#include "platform/codepage936.h"

#include <QTest>

class TestCodePage936 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeEncode_knownBytes_matchText_data();
    void decodeEncode_knownBytes_matchText();
    void encode_characterWithoutBytes_becomesOneQuestionMark_data();
    void encode_characterWithoutBytes_becomesOneQuestionMark();
    void decode_encodedText_givesTextBack_data();
    void decode_encodedText_givesTextBack();
    void decode_invalidBytes_showsReplacementAndKeepsValidText_data();
    void decode_invalidBytes_showsReplacementAndKeepsValidText();
    void decode_megabyteOfInvalidBytes_doesNotCrash();
};

void TestCodePage936::decodeEncode_knownBytes_matchText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("plug-in") << QByteArrayLiteral("\xB2\xE5\xBC\xFE") << QStringLiteral(u"插件");
    QTest::newRow("install") << QByteArrayLiteral("\xB0\xB2\xD7\xB0") << QStringLiteral(u"安装");
    QTest::newRow("full-width comma and stop")
        << QByteArrayLiteral("\xA3\xAC\xA1\xA3") << QStringLiteral(u"，。");
    QTest::newRow("ascii") << QByteArrayLiteral("a.exe|http://h/a.exe\r\n")
                           << QStringLiteral("a.exe|http://h/a.exe\r\n");
    QTest::newRow("mixed") << QByteArrayLiteral("v2 \xB2\xE5\xBC\xFE|x")
                           << QStringLiteral(u"v2 插件|x");
    // Empty bytes and empty text must map to each other in both directions.
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestCodePage936::decodeEncode_knownBytes_matchText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    // Both directions are compared, so each row must be exact either way.
    QCOMPARE(CodePage936::decode(bytes), text);
    QCOMPARE(CodePage936::encode(text), bytes);
}

void TestCodePage936::encode_characterWithoutBytes_becomesOneQuestionMark_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // Thai and Devanagari have no bytes in code page 936; a look-alike would pass for text.
    QTest::newRow("one character") << QStringLiteral(u"\u0E01") << QByteArrayLiteral("?");
    QTest::newRow("between characters that have bytes") << QStringLiteral(u"a\u0E01\u0915\u63D2b")
                                                        << QByteArrayLiteral("a??\xB2\xE5"
                                                                             "b");
}

void TestCodePage936::encode_characterWithoutBytes_becomesOneQuestionMark()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(CodePage936::encode(text), bytes);
}

void TestCodePage936::decode_encodedText_givesTextBack_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("install plug-ins") << QStringLiteral(u"插件安装....");
    QTest::newRow("sentence") << QStringLiteral(u"正在下载插件，请稍候。");
    QTest::newRow("ascii with controls") << QStringLiteral("a\tb\r\nc");
    // Ten thousand repeats run the round trip on a long input.
    QTest::newRow("long") << QStringLiteral(u"插件安装").repeated(10000);
}

void TestCodePage936::decode_encodedText_givesTextBack()
{
    QFETCH(QString, text);

    const QByteArray bytes = CodePage936::encode(text);
    // A text that encoded to nothing would leave the round trip untested, so the bytes must not be
    // empty.
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(CodePage936::decode(bytes), text);
}

void TestCodePage936::decode_invalidBytes_showsReplacementAndKeepsValidText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("0xFF alone") << QByteArrayLiteral("\xFF") << QString() << QString();
    QTest::newRow("0xFF between characters") << QByteArrayLiteral("\xB2\xE5\xFF\xBC\xFE")
                                             << QStringLiteral(u"插") << QStringLiteral(u"件");
    // A lead byte with nothing after it still yields a replacement, and the "ab" before it is
    // kept.
    QTest::newRow("lead byte cut off at end")
        << QByteArrayLiteral("ab\xB2") << QStringLiteral("ab") << QString();
    // The lead byte must not swallow the text after it: the result still ends with "cd".
    QTest::newRow("lead byte before a line end")
        << QByteArrayLiteral("ab\x81\r\ncd") << QStringLiteral("ab") << QStringLiteral("cd");
    QTest::newRow("several invalid bytes")
        << QByteArrayLiteral("x\xFF\xFF\xFFy") << QStringLiteral("x") << QStringLiteral("y");
}

void TestCodePage936::decode_invalidBytes_showsReplacementAndKeepsValidText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, before);
    QFETCH(QString, after);

    const QString decoded = CodePage936::decode(bytes);
    // Only the presence of a replacement and the valid text at both ends are checked, not how many
    // replacements there are.
    QVERIFY2(decoded.contains(QChar::ReplacementCharacter), qPrintable(decoded));
    QVERIFY2(decoded.startsWith(before), qPrintable(decoded));
    QVERIFY2(decoded.endsWith(after), qPrintable(decoded));
}

void TestCodePage936::decode_megabyteOfInvalidBytes_doesNotCrash()
{
    // One MiB of 0xFF, a byte shown invalid on its own above, gives decode a long run of invalid
    // input.
    const QByteArray bytes(1024 * 1024, '\xFF');
    const QString decoded = CodePage936::decode(bytes);
    QVERIFY(decoded.contains(QChar::ReplacementCharacter));
}

QTEST_GUILESS_MAIN(TestCodePage936)
#include "tst_codepage936.moc"
