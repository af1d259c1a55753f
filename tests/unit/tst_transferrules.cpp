/*
 * Exercises the download transfer rules with Qt's data-driven tests: each slot ending in _data
 * fills a table of rows, and QTest then runs its partner slot once per row, fetching the row's
 * columns and checking one function against them. The tables cover taking a file name from a URL,
 * choosing where each role's file is saved, the decision drawn from response header facts, strict
 * parsing of a Content-Length value, the megabyte progress line in several locales, and scaling
 * byte counts into an int range for a progress bar. In every table the values streamed after
 * newRow must follow the order of the addColumn calls, since QFETCH reads them back by column name
 * and type.
 */
#include "download/transferrules.h"
#include "download/headerdecision.h"

#include <QLocale>
#include <QTest>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>

using TransferRules::BarScale;

namespace {
// Kept as qint64 so that products such as 5 * kGiB (5368709120 bytes) stay exact; computed in int
// they would overflow.
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGiB = 1024 * kMiB;
} // namespace

// moc turns each private slot into a test function; a slot named X_data supplies the rows for slot
// X, which QTest runs once per row.
class TestTransferRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileNameFromUrl_url_isTextAfterLastSlash_data();
    void fileNameFromUrl_url_isTextAfterLastSlash();
    void destinationPath_role_decidesFolderAndName_data();
    void destinationPath_role_decidesFolderAndName();
    void decideOnHeaders_facts_giveDecision_data();
    void decideOnHeaders_facts_giveDecision();
    void parseContentLength_headerText_acceptsOnlyDigits_data();
    void parseContentLength_headerText_acceptsOnlyDigits();
    void progressLine_bytes_showsMegabytesWithThreeDecimals_data();
    void progressLine_bytes_showsMegabytesWithThreeDecimals();
    void progressLine_anySize_readsAsQLocaleWritesIt_data();
    void progressLine_anySize_readsAsQLocaleWritesIt();
    void barScale_totalUpToIntMax_isExact_data();
    void barScale_totalUpToIntMax_isExact();
    void barScale_anyTotal_keepsProportionInIntRange_data();
    void barScale_anyTotal_keepsProportionInIntRange();
};

void TestTransferRules::fileNameFromUrl_url_isTextAfterLastSlash_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");

    // Only the last slash counts: the rows expect a query to stay part of the name, and a slash
    // inside the query to cut the name there, so "get?f=a/b.exe" gives "b.exe".
    QTest::newRow("path") << QStringLiteral("http://h/a/b.exe") << QStringLiteral("b.exe");
    QTest::newRow("no slash") << QStringLiteral("b.exe") << QStringLiteral("b.exe");
    // Nothing follows the trailing slash, so the expected name is empty; the same holds for an
    // empty URL two rows below.
    QTest::newRow("trailing slash") << QStringLiteral("http://h/a/") << QString();
    QTest::newRow("query kept") << QStringLiteral("http://h/a/b.exe?x=1")
                                << QStringLiteral("b.exe?x=1");
    QTest::newRow("slash inside query")
        << QStringLiteral("http://h/get?f=a/b.exe") << QStringLiteral("b.exe");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("chinese name") << QStringLiteral(u"http://h/插件.exe")
                                  << QStringLiteral(u"插件.exe");
}

void TestTransferRules::fileNameFromUrl_url_isTextAfterLastSlash()
{
    QFETCH(QString, url);
    QFETCH(QString, name);

    QCOMPARE(TransferRules::fileNameFromUrl(url), name);
    // The byte overload must give exactly the UTF-8 of the text result; the Chinese row checks
    // this for multi-byte characters.
    QCOMPARE(TransferRules::fileNameFromUrl(url.toUtf8()), name.toUtf8());
}

// The rows expect the manifest and the updater at the folder root under their own names, a list
// always saved as soft.ini whatever it is called, and a plugin in its own subfolder under its own
// name, even when that name matches another role's.
void TestTransferRules::destinationPath_role_decidesFolderAndName_data()
{
    QTest::addColumn<TransferRole>("role");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");

    using R = TransferRole;
    QTest::newRow("manifest") << R::Manifest << QStringLiteral("setup.ini")
                              << QStringLiteral("setup.ini");
    QTest::newRow("updater") << R::Updater << QStringLiteral("update.exe")
                             << QStringLiteral("update.exe");
    QTest::newRow("list") << R::List << QStringLiteral("soft.ini") << QStringLiteral("soft.ini");
    // A list is renamed even when it arrives under the manifest's name, so it can never take the
    // manifest's place.
    QTest::newRow("list under another name")
        << R::List << QStringLiteral("plugins.txt") << QStringLiteral("soft.ini");
    QTest::newRow("list named like the manifest")
        << R::List << QStringLiteral("setup.ini") << QStringLiteral("soft.ini");
    QTest::newRow("plugin") << R::Plugin << QStringLiteral("plugin.exe")
                            << QStringLiteral("Pelmora/plugin.exe");
    // A plugin that carries another role's file name still goes to the subfolder, so it cannot
    // replace the updater, the manifest or the list at the root.
    QTest::newRow("plugin named update.exe")
        << R::Plugin << QStringLiteral("update.exe") << QStringLiteral("Pelmora/update.exe");
    QTest::newRow("plugin named setup.ini")
        << R::Plugin << QStringLiteral("setup.ini") << QStringLiteral("Pelmora/setup.ini");
    QTest::newRow("plugin named soft.ini")
        << R::Plugin << QStringLiteral("soft.ini") << QStringLiteral("Pelmora/soft.ini");
    QTest::newRow("plugin xupdate.exe.txt") << R::Plugin << QStringLiteral("xupdate.exe.txt")
                                            << QStringLiteral("Pelmora/xupdate.exe.txt");
    QTest::newRow("chinese plugin")
        << R::Plugin << QStringLiteral(u"插件.exe") << QStringLiteral(u"Pelmora/插件.exe");
}

void TestTransferRules::destinationPath_role_decidesFolderAndName()
{
    QFETCH(TransferRole, role);
    QFETCH(QString, fileName);
    QFETCH(QString, expected);

    // A folder whose own name holds the names the old rules looked for.
    const QString folder = QStringLiteral("/tmp/old setup.ini files/soft.ini backup/update.exe.d");
    // The folder path holds every special name; the expected result is simply folder + '/' + the
    // row's name, so the choice must rest only on the role and the file name, never on the text of
    // the whole path.
    QCOMPARE(TransferRules::destinationPath(folder, role, fileName), folder + u'/' + expected);
}

// Each row is one set of header facts and the decision expected for it; the columns are plain
// values, so -1 stands for an absent local copy, total or failure.
void TestTransferRules::decideOnHeaders_facts_giveDecision_data()
{
    QTest::addColumn<TransferRole>("role");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("contentLength");
    QTest::addColumn<qint64>("localSize"); // -1: no copy here
    QTest::addColumn<int>("action");
    QTest::addColumn<qint64>("total"); // -1: none
    QTest::addColumn<int>("failure");  // -1: none

    using R = TransferRole;
    using A = HeaderDecision::Action;
    using F = FailureKind;
    // The lambda keeps the rows short: failure defaults to none and the file name to p.exe, and
    // the action goes in as an int so the test can compare it without registering the enum type.
    const auto row = [](const char *name, R role, const char *length, qint64 local, A action,
                        qint64 total, int failure = -1, const char *file = "p.exe") {
        QTest::newRow(name) << role << QString::fromLatin1(file) << QString::fromLatin1(length)
                            << local << int(action) << total << failure;
    };
    row("manifest without length", R::Manifest, "", -1, A::Fetch, -1);
    row("manifest with length", R::Manifest, "12", -1, A::Fetch, 12);
    row("list of length 0", R::List, "0", -1, A::Fetch, 0);
    row("list with a bad length", R::List, "12, 13", -1, A::Fail, -1, int(F::BadContentLength));
    row("plugin without length", R::Plugin, "", -1, A::Fail, -1, int(F::NoContentLength));
    // A plugin or updater needs at least five characters of length text: "9999" is passed over
    // with BelowLengthRule, while "00042" is fetched with a total of 42, so the rule counts the
    // header's characters, not its value.
    row("plugin of 4 digits", R::Plugin, "9999", -1, A::PassOver, 9999, int(F::BelowLengthRule));
    row("updater of 4 digits", R::Updater, "1234", -1, A::PassOver, 1234, int(F::BelowLengthRule));
    row("plugin of 4 junk characters", R::Plugin, "abcd", -1, A::Fail, -1,
        int(F::BadContentLength));
    row("plugin of 5 digits", R::Plugin, "10000", -1, A::Fetch, 10000);
    row("five characters with zeros", R::Plugin, "00042", -1, A::Fetch, 42);
    row("plugin with junk length", R::Plugin, "12345x", -1, A::Fail, -1, int(F::BadContentLength));
    // A plugin already present with exactly the announced length is kept; one byte off, as in the
    // next row, and it is fetched again.
    row("plugin present, same length", R::Plugin, "20000", 20000, A::KeepPresent, 20000);
    row("plugin present, other length", R::Plugin, "20000", 19999, A::Fetch, 20000);
    // The updater is fetched even when the copy already there has the same length.
    row("updater present, same length", R::Updater, "20000", 20000, A::Fetch, 20000);
    // An empty local copy counts as present, so an announced zero keeps it; with no copy at all, a
    // zero-length plugin is fetched.
    row("empty copy, announced zero", R::Plugin, "00000", 0, A::KeepPresent, 0);
    row("no copy, announced zero", R::Plugin, "00000", -1, A::Fetch, 0);
    // A plugin named .ini is fetched at only 3 bytes with no length-rule failure, and it is
    // fetched again even over a copy of the same size.
    row("ini plugin of 3 bytes", R::Plugin, "3", -1, A::Fetch, 3, -1, "conf.ini");
    row("ini plugin over a copy of its size", R::Plugin, "3", 3, A::Fetch, 3, -1, "conf.ini");
    row("ini plugin with a bad length", R::Plugin, "3x", -1, A::Fail, -1, int(F::BadContentLength),
        "conf.ini");
    // An updater named soft.ini still falls under the length rule, so the rule follows the role
    // and not the name.
    row("updater named like a list", R::Updater, "12", -1, A::PassOver, 12, int(F::BelowLengthRule),
        "soft.ini");
}

void TestTransferRules::decideOnHeaders_facts_giveDecision()
{
    QFETCH(TransferRole, role);
    QFETCH(QString, fileName);
    QFETCH(QString, contentLength);
    QFETCH(qint64, localSize);
    QFETCH(int, action);
    QFETCH(qint64, total);
    QFETCH(int, failure);

    // localSize starts empty and is set only for rows that give a size of zero or more, so -1
    // reaches decideOnHeaders as "no local copy".
    HeaderFacts facts{role, fileName, contentLength, std::nullopt};
    if (localSize >= 0)
        facts.localSize = localSize;
    const HeaderDecision decision = decideOnHeaders(facts);
    QCOMPARE(int(decision.action), action);
    // value_or(-1) maps a missing total onto the same sentinel the rows use.
    QCOMPARE(decision.total.value_or(-1), total);
    QCOMPARE(decision.failure ? int(decision.failure->kind) : -1, failure);
    // Every failure must also have a non-empty text from describe.
    if (decision.failure)
        QVERIFY(!describe(*decision.failure).isEmpty());
}

// Only plain ASCII digits are accepted: no surrounding spaces or CR LF, no sign, no list, no hex,
// exponent or decimal point, and no digits from other scripts.
void TestTransferRules::parseContentLength_headerText_acceptsOnlyDigits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("length");

    QTest::newRow("0") << QStringLiteral("0") << true << qint64(0);
    QTest::newRow("5") << QStringLiteral("5") << true << qint64(5);
    QTest::newRow("leading zeros") << QStringLiteral("007") << true << qint64(7);
    QTest::newRow("13 digits") << QStringLiteral("1234567890123") << true << qint64(1234567890123);
    QTest::newRow("5 GiB") << QStringLiteral("5368709120") << true << 5 * kGiB;
    QTest::newRow("empty") << QString() << false << qint64(0);
    QTest::newRow("leading space") << QStringLiteral(" 5") << false << qint64(0);
    QTest::newRow("trailing space") << QStringLiteral("5 ") << false << qint64(0);
    QTest::newRow("trailing CR LF") << QStringLiteral("5\r\n") << false << qint64(0);
    QTest::newRow("plus") << QStringLiteral("+5") << false << qint64(0);
    QTest::newRow("minus") << QStringLiteral("-1") << false << qint64(0);
    QTest::newRow("two values") << QStringLiteral("5, 6") << false << qint64(0);
    QTest::newRow("two values, no space") << QStringLiteral("5,5") << false << qint64(0);
    QTest::newRow("hex") << QStringLiteral("0x10") << false << qint64(0);
    QTest::newRow("exponent") << QStringLiteral("1e3") << false << qint64(0);
    QTest::newRow("decimal point") << QStringLiteral("1.5") << false << qint64(0);
    QTest::newRow("full-width digit") << QStringLiteral(u"\uFF15") << false << qint64(0);
    QTest::newRow("arabic-indic digit") << QStringLiteral(u"\u0665") << false << qint64(0);
    // Twenty nines exceed the qint64 maximum of 9223372036854775807 (19 digits), so the row
    // expects a refusal rather than a wrapped value.
    QTest::newRow("20 digits overflow")
        << QStringLiteral("99999999999999999999") << false << qint64(0);
}

void TestTransferRules::parseContentLength_headerText_acceptsOnlyDigits()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, length);

    // The expected length is compared only for valid rows; the 0 in invalid rows is never read.
    const std::optional<qint64> parsed = TransferRules::parseContentLength(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, length);
}

void TestTransferRules::progressLine_bytes_showsMegabytesWithThreeDecimals_data()
{
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("line");

    const QLocale c = QLocale::c();
    const QLocale german(QLocale::German);
    const QString exe = QStringLiteral("a.exe");

    QTest::newRow("half of one MB") << qint64(524288) << kMiB << exe << c
                                    << QStringLiteral("0.500 of 1.000 finished(MB)  a.exe");
    QTest::newRow("nothing yet") << qint64(0) << 3 * kMiB << exe << c
                                 << QStringLiteral("0.000 of 3.000 finished(MB)  a.exe");
    // A total of zero still formats as 0.000, and one byte of position rounds to 0.000 as well.
    QTest::newRow("one byte of zero") << qint64(1) << qint64(0) << exe << c
                                      << QStringLiteral("0.000 of 0.000 finished(MB)  a.exe");
    // 629 bytes are 0.0005999 MB, 524 bytes 0.0004997 MB.
    QTest::newRow("rounds up to 0.001")
        << qint64(629) << kMiB << exe << c << QStringLiteral("0.001 of 1.000 finished(MB)  a.exe");
    QTest::newRow("rounds down to 0.000")
        << qint64(524) << kMiB << exe << c << QStringLiteral("0.000 of 1.000 finished(MB)  a.exe");
    // 1048575 bytes is 0.99999905 MB, which rounds up to 1.000 for both the position and the
    // total.
    QTest::newRow("one byte short rounds up to 1.000")
        << kMiB - 1 << kMiB - 1 << exe << c << QStringLiteral("1.000 of 1.000 finished(MB)  a.exe");
    // 5 GiB is 5120 MB; the C locale shows it with no group separator.
    QTest::newRow("5 GiB without group separator")
        << 5 * kGiB << 5 * kGiB << exe << c
        << QStringLiteral("5120.000 of 5120.000 finished(MB)  a.exe");
    QTest::newRow("german decimal comma") << qint64(524288) << kMiB << exe << german
                                          << QStringLiteral("0,500 of 1,000 finished(MB)  a.exe");
    // Half of 5 GiB is 2560 MB; German uses a decimal comma here but, as in C, no group separator.
    QTest::newRow("german 5 GiB without group separator")
        << 5 * kGiB / 2 << 5 * kGiB << exe << german
        << QStringLiteral("2560,000 of 5120,000 finished(MB)  a.exe");
    QTest::newRow("chinese file name") << qint64(524288) << kMiB << QStringLiteral(u"插件.exe") << c
                                       << QStringLiteral(u"0.500 of 1.000 finished(MB)  插件.exe");
    QTest::newRow("no file name") << qint64(524288) << kMiB << QString() << c
                                  << QStringLiteral("0.500 of 1.000 finished(MB)  ");
}

void TestTransferRules::progressLine_bytes_showsMegabytesWithThreeDecimals()
{
    QFETCH(qint64, position);
    QFETCH(qint64, total);
    QFETCH(QString, file);
    QFETCH(QLocale, locale);
    QFETCH(QString, line);

    // The format is built once from the locale, and line() then takes the position, the total and
    // the file name.
    QCOMPARE(TransferRules::ProgressLineFormat(locale).line(position, total, file), line);
}

// The locales are chosen for their different digit and separator characters.
void TestTransferRules::progressLine_anySize_readsAsQLocaleWritesIt_data()
{
    QTest::addColumn<QLocale>("locale");

    QTest::newRow("C") << QLocale::c();
    QTest::newRow("German") << QLocale(QLocale::German);
    QTest::newRow("Arabic digits") << QLocale(QLocale::Arabic, QLocale::Egypt);
    QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China);
    // Digits outside the basic plane: two UTF-16 units each.
    QTest::newRow("Chakma digits") << QLocale(QLocale::Chakma);
}

// The line is built without QLocale's number formatting, for speed; it must still read
// exactly as QLocale would write the megabytes, ties and digits included.
void TestTransferRules::progressLine_anySize_readsAsQLocaleWritesIt()
{
    QFETCH(QLocale, locale);

    // The values straddle the rounding edges: 0.0005 MB is 524.288 bytes, so 524 must round down
    // and 525 up, and kMiB - 525 and kMiB - 524 sit at the same edge below 1.000; 2^53 - 1 is the
    // largest integer a double holds exactly.
    QList<qint64> sizes = {0,    1,          523,        524,  525,      1023,
                           1024, kMiB - 525, kMiB - 524, kMiB, kGiB + 1, (qint64(1) << 53) - 1};
    // A multiple of 64 KiB by an odd number lies exactly half-way between two thousandths.
    for (qint64 odd = 1; odd < 40; odd += 2)
        sizes << odd * 65536 << odd * 65536 - 1 << odd * 65536 + 1;
    // Growing by bytes * 7 + 13 from 3 (3, 34, 251, 1770, ...) spreads roughly a dozen uneven
    // sizes across every magnitude below 5 GiB.
    for (qint64 bytes = 3; bytes < 5 * kGiB; bytes = bytes * 7 + 13)
        sizes << bytes;

    // The reference copy omits group separators because the expected line never contains them, as
    // the 5 GiB rows show.
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    const TransferRules::ProgressLineFormat format(locale);
    for (const qint64 bytes : sizes) {
        // The reference is QLocale's own 'f' formatting with three decimals of the double
        // quotient, so its rounding of ties and its digit characters set what the line must show.
        const QString megabytes = plain.toString(double(bytes) / double(kMiB), 'f', 3);
        // Position and total are the same, so both numbers in the line must equal the one
        // reference string.
        QCOMPARE(format.line(bytes, bytes, QStringLiteral("f")),
                 megabytes + QStringLiteral(" of ") + megabytes +
                     QStringLiteral(" finished(MB)  f"));
    }
}

// Up to INT_MAX no scaling is needed, so each of these totals must give a shift of 0.
void TestTransferRules::barScale_totalUpToIntMax_isExact_data()
{
    QTest::addColumn<qint64>("total");

    QTest::newRow("0") << qint64(0);
    QTest::newRow("1") << qint64(1);
    QTest::newRow("16 MiB + 1") << 16 * kMiB + 1;
    QTest::newRow("INT_MAX") << qint64(INT_MAX);
}

void TestTransferRules::barScale_totalUpToIntMax_isExact()
{
    QFETCH(qint64, total);

    const BarScale scale = BarScale::forTotal(total);
    QCOMPARE(scale.shift, 0);
    QCOMPARE(qint64(scale.toBar(total)), total);
    // With shift 0 a part of the total maps to itself as well, so the bar is exact at every
    // position.
    QCOMPARE(qint64(scale.toBar(total / 3)), total / 3);
}

// These totals are at or beyond the point where scaling may start, up to the qint64 maximum; the
// scaled bar must stay within int and keep each position's share of the total.
void TestTransferRules::barScale_anyTotal_keepsProportionInIntRange_data()
{
    QTest::addColumn<qint64>("total");

    QTest::newRow("16 MiB + 1") << 16 * kMiB + 1;
    QTest::newRow("INT_MAX + 1") << qint64(INT_MAX) + 1;
    QTest::newRow("4 GiB + 1") << 4 * kGiB + 1;
    QTest::newRow("5 GiB") << 5 * kGiB;
    QTest::newRow("1 TiB + 7") << 1024 * kGiB + 7;
    QTest::newRow("qint64 max") << std::numeric_limits<qint64>::max();
}

void TestTransferRules::barScale_anyTotal_keepsProportionInIntRange()
{
    QFETCH(qint64, total);

    const BarScale scale = BarScale::forTotal(total);
    const int barTotal = scale.toBar(total);
    // A positive bar total also rules out an int overflow that turned negative.
    QVERIFY(barTotal > 0);
    // The positions run from the start through a thousandth, a third and half of the total to a
    // thousandth short of the end and the end itself.
    const qint64 positions[] = {0, total / 1000, total / 3, total / 2, total - total / 1000, total};
    for (const qint64 position : positions) {
        const int bar = scale.toBar(position);
        QVERIFY2(bar >= 0 && bar <= barTotal, qPrintable(QString::number(position)));
        const double shown = double(bar) / double(barTotal);
        const double actual = double(position) / double(total);
        // Scaling may lose low bits, but the share shown must stay within one percent of the true
        // share.
        QVERIFY2(std::abs(shown - actual) <= 0.01,
                 qPrintable(QStringLiteral("%1 of %2 shown as %3 of %4")
                                .arg(position)
                                .arg(total)
                                .arg(bar)
                                .arg(barTotal)));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed; the .moc include that follows
// compiles the Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TestTransferRules)
#include "tst_transferrules.moc"
