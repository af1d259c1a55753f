/*
 * Tests ManifestRules: checkManifest judges a whole response body, checkVersion judges a single
 * version string, and problemText gives each problem's message. A Problem is an optional
 * ManifestProblem; an empty optional means the input is accepted. The body rows show that the
 * first line is the version and is checked by the same rules as checkVersion, after size,
 * emptiness and web page checks.
 */
#include "workflow/manifestrules.h"

#include <QTest>

#include <optional>

using ManifestRules::ManifestProblem;
using Problem = std::optional<ManifestProblem>;
// Registered so that QTest data columns can hold an optional ManifestProblem and QCOMPARE can
// compare it.
Q_DECLARE_METATYPE(Problem)

class TestManifestRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkManifest_body_isManifestOrHasReason_data();
    void checkManifest_body_isManifestOrHasReason();
    void checkVersion_version_isShortPrintableAscii_data();
    void checkVersion_version_isShortPrintableAscii();
    void problemText_everyProblem_isChineseText();
};

void TestManifestRules::checkManifest_body_isManifestOrHasReason_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Problem>("problem");

    const QByteArray pin = "sha256=" + QByteArray(64, 'a');
    QTest::newRow("version alone") << QByteArrayLiteral("1.2") << Problem();
    // CRLF line ends and a pin line after the version are accepted.
    QTest::newRow("version and pin") << QByteArray("1.2\r\n" + pin + "\r\n") << Problem();
    QTest::newRow("bare LF lines") << QByteArrayLiteral("3.0.2\nyes\n") << Problem();
    // "1.2\r\n" is 5 bytes, so the body is exactly kManifestLimit bytes and still accepted.
    QTest::newRow("64 KiB exactly")
        << QByteArray("1.2\r\n" + QByteArray(ManifestRules::kManifestLimit - 5, 'x')) << Problem();

    QTest::newRow("empty body") << QByteArray() << Problem(ManifestProblem::Empty);
    // 5 bytes plus kManifestLimit - 4 gives kManifestLimit + 1 bytes, which is refused as
    // TooLarge.
    QTest::newRow("one byte over 64 KiB")
        << QByteArray("1.2\r\n" + QByteArray(ManifestRules::kManifestLimit - 4, 'x'))
        << Problem(ManifestProblem::TooLarge);
    // A body that is an HTML page is reported as WebPage rather than as a bad version.
    QTest::newRow("captive portal page")
        << QByteArrayLiteral("<!DOCTYPE html>\r\n<html><head><title>Sign in</title></head>"
                             "<body>Please accept the terms, then continue.</body></html>\r\n")
        << Problem(ManifestProblem::WebPage);
    // A byte order mark and white space, across line ends, are skipped before looking for markup.
    QTest::newRow("page after white space and a byte order mark")
        << QByteArrayLiteral("\xEF\xBB\xBF \r\n\t<html><body>Wi-Fi</body></html>")
        << Problem(ManifestProblem::WebPage);
    QTest::newRow("markup on one line after a version-like word")
        << QByteArrayLiteral("ok <meta http-equiv=\"refresh\" content=\"0\">")
        << Problem(ManifestProblem::VersionNotPrintable);
    // The explicit length keeps the leading NUL, which a literal would end at.
    QTest::newRow("binary junk") << QByteArray("\0\x01junk", 6)
                                 << Problem(ManifestProblem::VersionNotPrintable);
    // The version must be on the first line; an empty first line is VersionEmpty even though a
    // version follows.
    QTest::newRow("only a line end")
        << QByteArrayLiteral("\r\n1.2\r\n") << Problem(ManifestProblem::VersionEmpty);
    // A first line of only spaces counts as an empty version.
    QTest::newRow("only spaces") << QByteArrayLiteral("   \r\n")
                                 << Problem(ManifestProblem::VersionEmpty);
    QTest::newRow("65-byte version")
        << QByteArray(QByteArray(65, '1') + "\r\n") << Problem(ManifestProblem::VersionTooLong);
    QTest::newRow("version with a NUL")
        << QByteArray("1.2\0\r\n", 6) << Problem(ManifestProblem::VersionNotPrintable);
}

void TestManifestRules::checkManifest_body_isManifestOrHasReason()
{
    QFETCH(QByteArray, body);
    QFETCH(Problem, problem);

    QCOMPARE(ManifestRules::checkManifest(body), problem);
}

void TestManifestRules::checkVersion_version_isShortPrintableAscii_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<Problem>("problem");

    QTest::newRow("dotted") << QByteArrayLiteral("2.1.0") << Problem();
    QTest::newRow("words and punctuation")
        << QByteArrayLiteral("v2.1-beta+7 (build_3) ~!@#$%^&*") << Problem();
    QTest::newRow("64 bytes") << QByteArray(64, '9') << Problem();
    // Spaces inside a version are allowed; only bytes outside printable ASCII are refused.
    QTest::newRow("space inside") << QByteArrayLiteral("2024 spring") << Problem();

    QTest::newRow("empty") << QByteArray() << Problem(ManifestProblem::VersionEmpty);
    QTest::newRow("65 bytes") << QByteArray(65, '9') << Problem(ManifestProblem::VersionTooLong);
    QTest::newRow("tab") << QByteArrayLiteral("2.1\t0")
                         << Problem(ManifestProblem::VersionNotPrintable);
    QTest::newRow("LF") << QByteArrayLiteral("2.1\n")
                        << Problem(ManifestProblem::VersionNotPrintable);
    QTest::newRow("DEL") << QByteArrayLiteral("2.1\x7F")
                         << Problem(ManifestProblem::VersionNotPrintable);
    // Any byte above 0x7F is refused, whatever the text's encoding.
    QTest::newRow("code page 936 text")
        << QByteArrayLiteral("\xB0\xE6\xB1\xBE 2") << Problem(ManifestProblem::VersionNotPrintable);
    QTest::newRow("UTF-8 text") << QByteArrayLiteral("\xE7\x89\x88 2")
                                << Problem(ManifestProblem::VersionNotPrintable);
    QTest::newRow("angle bracket")
        << QByteArrayLiteral("<html>") << Problem(ManifestProblem::VersionNotPrintable);
}

void TestManifestRules::checkVersion_version_isShortPrintableAscii()
{
    QFETCH(QByteArray, version);
    QFETCH(Problem, problem);

    QCOMPARE(ManifestRules::checkVersion(version), problem);
}

// Every problem's text must be non-empty and hold no ASCII at all, not even spaces or digits.
void TestManifestRules::problemText_everyProblem_isChineseText()
{
    for (const ManifestProblem problem :
         {ManifestProblem::Empty, ManifestProblem::TooLarge, ManifestProblem::WebPage,
          ManifestProblem::VersionEmpty, ManifestProblem::VersionTooLong,
          ManifestProblem::VersionNotPrintable}) {
        const QString text = ManifestRules::problemText(problem);
        QVERIFY(!text.isEmpty());
        for (const QChar c : text)
            QVERIFY2(c.unicode() > 0x7F, qPrintable(text));
    }
}

QTEST_GUILESS_MAIN(TestManifestRules)
#include "tst_manifestrules.moc"
