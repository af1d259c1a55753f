#include "platform/decimal.h"

#include <QTest>

class TestDecimal final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_text_onlyDigitsWithinTheLimit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<quint64>("max");
        QTest::addColumn<bool>("noLeadingZero");
        QTest::addColumn<std::optional<quint64>>("expected");

        const quint64 all = std::numeric_limits<quint64>::max();
        const std::optional<quint64> none;
        QTest::newRow("zero") << QByteArray("0") << all << true << std::optional<quint64>(0);
        QTest::newRow("digits") << QByteArray("1234") << all << false
                                << std::optional<quint64>(1234);
        QTest::newRow("empty") << QByteArray() << all << false << none;
        QTest::newRow("sign") << QByteArray("+5") << all << false << none;
        QTest::newRow("minus") << QByteArray("-5") << all << false << none;
        QTest::newRow("space before") << QByteArray(" 5") << all << false << none;
        QTest::newRow("space after") << QByteArray("5 ") << all << false << none;
        QTest::newRow("hex") << QByteArray("0x10") << all << false << none;
        QTest::newRow("leading zero allowed")
            << QByteArray("007") << all << false << std::optional<quint64>(7);
        QTest::newRow("leading zero refused") << QByteArray("007") << all << true << none;
        QTest::newRow("64-bit maximum")
            << QByteArray("18446744073709551615") << all << false << std::optional<quint64>(all);
        QTest::newRow("one past 64 bits")
            << QByteArray("18446744073709551616") << all << false << none;
        QTest::newRow("at the limit")
            << QByteArray("999") << quint64(999) << false << std::optional<quint64>(999);
        QTest::newRow("past the limit") << QByteArray("1000") << quint64(999) << false << none;
    }
    void parse_text_onlyDigitsWithinTheLimit()
    {
        QFETCH(QByteArray, text);
        QFETCH(quint64, max);
        QFETCH(bool, noLeadingZero);
        QFETCH(std::optional<quint64>, expected);

        QCOMPARE(Decimal::parse(text, max,
                                noLeadingZero ? Decimal::Leading::NoZero
                                              : Decimal::Leading::ZerosAllowed),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestDecimal)
#include "tst_decimal.moc"
