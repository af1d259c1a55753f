#include "platform/hiddenarguments.h"

#include <QTest>

#include <cstring>
#include <vector>

class TestHiddenArguments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutPassword_value_losesOnlyThePassword_data();
    void withoutPassword_value_losesOnlyThePassword();
    void hide_commandLine_overwritesPasswordsInPlaceAndKeepsThem();
};

void TestHiddenArguments::withoutPassword_value_losesOnlyThePassword_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("http") << QByteArray("http://deploy:s3cret@proxy:8080")
                          << QByteArray("http://deploy:***@proxy:8080");
    QTest::newRow("socks5, short password")
        << QByteArray("socks5://u:pw@proxy:1080") << QByteArray("socks5://u:**@proxy:1080");
    QTest::newRow("no scheme") << QByteArray("u:secret@proxy:3128")
                               << QByteArray("u:***@proxy:3128");
    QTest::newRow("an @ inside the password")
        << QByteArray("http://u:p@ss@proxy:3128") << QByteArray("http://u:***@proxy:3128");
    QTest::newRow("an @ after the host is no user part")
        << QByteArray("http://proxy:3128/a@b") << QByteArray("http://proxy:3128/a@b");
    QTest::newRow("a user without a password")
        << QByteArray("http://deploy@proxy:3128") << QByteArray("http://deploy@proxy:3128");
    QTest::newRow("an empty password")
        << QByteArray("http://deploy:@proxy:3128") << QByteArray("http://deploy:@proxy:3128");
    QTest::newRow("direct") << QByteArray("direct") << QByteArray("direct");
    QTest::newRow("no authority at all") << QByteArray("/u:p@h") << QByteArray("/u:p@h");
}

void TestHiddenArguments::withoutPassword_value_losesOnlyThePassword()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, shown);

    QCOMPARE(HiddenArguments::withoutPassword(value), shown);
}

void TestHiddenArguments::hide_commandLine_overwritesPasswordsInPlaceAndKeepsThem()
{
    const std::vector<QByteArray> given{"orvelle",
                                        "--server",
                                        "--proxy=http://a:first@p:1",
                                        "--proxy",
                                        "http://b:second-password@p:2",
                                        "--unattended",
                                        "http://c:not-a-proxy@p:3"};
    std::vector<QByteArray> storage = given;
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());

    const HiddenArguments hidden = HiddenArguments::hide(int(argv.size()), argv.data());

    // What others read: the argument strings, up to their first NUL.
    QCOMPARE(QByteArray(argv[2]), QByteArray("--proxy=http://a:***@p:1"));
    QCOMPARE(QByteArray(argv[4]), QByteArray("http://b:***@p:2"));
    QCOMPARE(storage[4].size(), given[4].size());
    QVERIFY(!storage[4].contains("second"));
    QCOMPARE(QByteArray(argv[6]), given[6]);
    QCOMPARE(hidden.given(QStringLiteral("http://a:***@p:1")),
             QStringLiteral("http://a:first@p:1"));
    QCOMPARE(hidden.given(QStringLiteral("http://b:***@p:2")),
             QStringLiteral("http://b:second-password@p:2"));
    QCOMPARE(hidden.given(QStringLiteral("direct")), QStringLiteral("direct"));
}

QTEST_GUILESS_MAIN(TestHiddenArguments)
#include "tst_hiddenarguments.moc"
