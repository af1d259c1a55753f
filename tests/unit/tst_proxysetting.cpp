#include "download/proxysetting.h"

#include <QTest>

using ProxySetting::Choice;
using Kind = ProxySetting::Choice::Kind;

Q_DECLARE_METATYPE(ProxySetting::Choice::Kind)

class TestProxySetting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_text_readsDirectOrAProxyWithPort_data();
    void parse_text_readsDirectOrAProxyWithPort();
    void choose_commandLineAndEnvironment_commandLineWins_data();
    void choose_commandLineAndEnvironment_commandLineWins();
    void redactedUrl_url_dropsUserAndPassword_data();
    void redactedUrl_url_dropsUserAndPassword();
};

void TestProxySetting::parse_text_readsDirectOrAProxyWithPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const QString none;
    QTest::newRow("http") << QStringLiteral("http://proxy.corp:3128") << true << Kind::Http
                          << QStringLiteral("proxy.corp") << 3128 << none << none;
    QTest::newRow("trailing slash") << QStringLiteral("http://proxy:8080/") << true << Kind::Http
                                    << QStringLiteral("proxy") << 8080 << none << none;
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTP://proxy:8080") << true << Kind::Http
                                       << QStringLiteral("proxy") << 8080 << none << none;
    QTest::newRow("user and password")
        << QStringLiteral("http://anna:s3cret@10.0.0.1:3128") << true << Kind::Http
        << QStringLiteral("10.0.0.1") << 3128 << QStringLiteral("anna") << QStringLiteral("s3cret");
    QTest::newRow("escaped password")
        << QStringLiteral("http://DOM%5Canna:p%40ss%3Aw@p:1") << true << Kind::Http
        << QStringLiteral("p") << 1 << QStringLiteral("DOM\\anna") << QStringLiteral("p@ss:w");
    QTest::newRow("user without password")
        << QStringLiteral("http://anna@p:3128") << true << Kind::Http << QStringLiteral("p") << 3128
        << QStringLiteral("anna") << none;
    QTest::newRow("no scheme") << QStringLiteral("proxy:3128") << true << Kind::Http
                               << QStringLiteral("proxy") << 3128 << none << none;
    QTest::newRow("ipv6") << QStringLiteral("http://[::1]:3128") << true << Kind::Http
                          << QStringLiteral("::1") << 3128 << none << none;
    QTest::newRow("socks5") << QStringLiteral("socks5://u:p@socks:1080") << true << Kind::Socks5
                            << QStringLiteral("socks") << 1080 << QStringLiteral("u")
                            << QStringLiteral("p");
    QTest::newRow("direct") << QStringLiteral("direct") << true << Kind::Direct << none << 0 << none
                            << none;
    QTest::newRow("DIRECT with spaces")
        << QStringLiteral(" DIRECT ") << true << Kind::Direct << none << 0 << none << none;

    const auto invalid = [&](const char *name, const QString &text) {
        QTest::newRow(name) << text << false << Kind::System << none << 0 << none << none;
    };
    invalid("empty", QString());
    invalid("no port", QStringLiteral("http://proxy"));
    invalid("port zero", QStringLiteral("http://proxy:0"));
    invalid("port too large", QStringLiteral("http://proxy:65536"));
    invalid("port not a number", QStringLiteral("http://proxy:http"));
    invalid("https proxy", QStringLiteral("https://proxy:443"));
    invalid("socks4", QStringLiteral("socks4://proxy:1080"));
    invalid("ftp", QStringLiteral("ftp://proxy:21"));
    invalid("path", QStringLiteral("http://proxy:3128/pac.js"));
    invalid("query", QStringLiteral("http://proxy:3128?x=1"));
    invalid("no host", QStringLiteral("http://:3128"));
    invalid("space in host", QStringLiteral("http://pro xy:3128"));
    invalid("word", QStringLiteral("none"));
    invalid("direct with more", QStringLiteral("direct please"));
}

void TestProxySetting::parse_text_readsDirectOrAProxyWithPort()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);

    const std::optional<Choice> choice = ProxySetting::parse(text);
    QCOMPARE(choice.has_value(), valid);
    if (!valid)
        return;
    QTEST(choice->kind, "kind");
    QTEST(choice->host, "host");
    QTEST(int(choice->port), "port");
    QTEST(choice->user, "user");
    QTEST(choice->password, "password");
}

void TestProxySetting::choose_commandLineAndEnvironment_commandLineWins_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("host");

    const QString none;
    const QString proxyA = QStringLiteral("http://a:1");
    const QString proxyB = QStringLiteral("http://b:2");
    QTest::newRow("neither") << none << none << true << Kind::System << none;
    QTest::newRow("both empty") << QStringLiteral("") << QStringLiteral("") << true << Kind::System
                                << none;
    QTest::newRow("environment") << none << proxyB << true << Kind::Http << QStringLiteral("b");
    QTest::newRow("command line") << proxyA << none << true << Kind::Http << QStringLiteral("a");
    QTest::newRow("both") << proxyA << proxyB << true << Kind::Http << QStringLiteral("a");
    QTest::newRow("direct over environment")
        << QStringLiteral("direct") << proxyB << true << Kind::Direct << none;
    QTest::newRow("bad command line, good environment")
        << QStringLiteral("http://a") << proxyB << false << Kind::System << none;
    QTest::newRow("bad environment")
        << none << QStringLiteral("garbage") << false << Kind::System << none;
}

void TestProxySetting::choose_commandLineAndEnvironment_commandLineWins()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, environment);
    QFETCH(bool, valid);

    const std::optional<Choice> choice = ProxySetting::choose(commandLine, environment);
    QCOMPARE(choice.has_value(), valid);
    if (!valid)
        return;
    QTEST(choice->kind, "kind");
    QTEST(choice->host, "host");
}

void TestProxySetting::redactedUrl_url_dropsUserAndPassword_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    QTest::newRow("user and password")
        << QStringLiteral("http://anna:s3cret@proxy:3128") << QStringLiteral("http://proxy:3128");
    QTest::newRow("user only") << QStringLiteral("http://anna@proxy:3128/")
                               << QStringLiteral("http://proxy:3128/");
    QTest::newRow("with path") << QStringLiteral("https://u:p@h/Pelmora/a.exe?x=1")
                               << QStringLiteral("https://h/Pelmora/a.exe?x=1");
    QTest::newRow("nothing to remove")
        << QStringLiteral("http://proxy:3128") << QStringLiteral("http://proxy:3128");
    QTest::newRow("at sign in path kept")
        << QStringLiteral("http://h/users/@me") << QStringLiteral("http://h/users/@me");
    QTest::newRow("no scheme") << QStringLiteral("anna:s3cret@proxy:3128")
                               << QStringLiteral("proxy:3128");
    QTest::newRow("unescaped slash in password")
        << QStringLiteral("http://anna:s3/cret@proxy:3128") << QStringLiteral("http://proxy:3128");
    QTest::newRow("unescaped at in password")
        << QStringLiteral("http://anna:p@ss@proxy:3128") << QStringLiteral("http://proxy:3128");
    QTest::newRow("unescaped hash in password")
        << QStringLiteral("http://anna:p#ss@proxy:3128") << QStringLiteral("http://proxy:3128");
    QTest::newRow("bad port") << QStringLiteral("http://anna:pw@proxy:port")
                              << QStringLiteral("http://proxy:port");
    QTest::newRow("direct") << QStringLiteral("direct") << QStringLiteral("direct");
    QTest::newRow("empty") << QString() << QString();
}

void TestProxySetting::redactedUrl_url_dropsUserAndPassword()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);

    const QString redacted = ProxySetting::redactedUrl(url);
    QCOMPARE(redacted, expected);
    for (const QString &secret : {QStringLiteral("s3"), QStringLiteral("cret"),
                                  QStringLiteral("anna"), QStringLiteral("ss")})
        QVERIFY2(!redacted.contains(secret), qPrintable(redacted));
}

QTEST_GUILESS_MAIN(TestProxySetting)
#include "tst_proxysetting.moc"
