#include "platform/plaintext.h"

#include <QTest>

class TestPlainText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneLine_text_noBreakNoControl_data();
    void oneLine_text_noBreakNoControl();
    void bounded_text_keepsWholeCharactersAndMarksTheCut_data();
    void bounded_text_keepsWholeCharactersAndMarksTheCut();
};

void TestPlainText::oneLine_text_noBreakNoControl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain text stays")
        << QStringLiteral("插件 A | 404") << QStringLiteral("插件 A | 404");
    QTest::newRow("line ends of every kind")
        << QStringLiteral("a\r\nb\nc\rd\u2028e\u0085f") << QStringLiteral("a / b / c / d / e / f");
    QTest::newRow("a terminal's escape sequences")
        << QStringLiteral("404 Not Found \x1b[31mRED\x1b]0;TITLE\x07\x1b[2J")
        << QStringLiteral("404 Not Found  [31mRED ]0;TITLE  [2J");
    QTest::newRow("C1 control sequence introducer, DEL, tab")
        << QStringLiteral("x\u009b2Jy\x7fz\tw") << QStringLiteral("x 2Jy z w");
    QTest::newRow("a bidi override that turns text around")
        << QStringLiteral("setup\u202Eexe.txt") << QStringLiteral("setup exe.txt");
    QTest::newRow("only a paragraph break, among Chinese")
        << QStringLiteral("插件\u2029名称") << QStringLiteral("插件 / 名称");
    QTest::newRow("only a bidi isolate, among Chinese")
        << QStringLiteral("插件\u2066名称") << QStringLiteral("插件 名称");
    QTest::newRow("only a C1 control, at the end")
        << QStringLiteral("名称\u0090") << QStringLiteral("名称 ");
}

void TestPlainText::oneLine_text_noBreakNoControl()
{
    QFETCH(QString, text);
    QFETCH(QString, line);

    QCOMPARE(PlainText::oneLine(text), line);
}

void TestPlainText::bounded_text_keepsWholeCharactersAndMarksTheCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("maxBytes");
    QTest::addColumn<QString>("kept"); // empty: the text stays whole

    const QString chinese = QStringLiteral("图片查看器");     // 3 bytes each
    const QString emoji = QString::fromUcs4(U"ab\U0001F600"); // a pair of UTF-16 units, 4 bytes

    QTest::newRow("short") << QStringLiteral("Not Found") << qsizetype(256) << QString();
    QTest::newRow("exactly at the bound") << QString(256, u'x') << qsizetype(256) << QString();
    QTest::newRow("one byte over") << QString(257, u'x') << qsizetype(256) << QString(256, u'x');
    QTest::newRow("never half a Chinese character")
        << chinese << qsizetype(7) << QStringLiteral("图片");
    QTest::newRow("never half a surrogate pair") << emoji << qsizetype(5) << QStringLiteral("ab");
    QTest::newRow("a megabyte") << QString(1 << 20, u'R') << qsizetype(256) << QString(256, u'R');
}

void TestPlainText::bounded_text_keepsWholeCharactersAndMarksTheCut()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, maxBytes);
    QFETCH(QString, kept);

    const QString shown = PlainText::bounded(text, maxBytes);
    if (kept.isEmpty()) {
        QCOMPARE(shown, text);
        return;
    }
    QVERIFY2(shown.startsWith(kept), qPrintable(shown.left(300)));
    const QString mark = shown.mid(kept.size());
    QCOMPARE(mark, QStringLiteral("…（已截断，原长 %1 字节）").arg(text.toUtf8().size()));
}

QTEST_GUILESS_MAIN(TestPlainText)
#include "tst_plaintext.moc"
