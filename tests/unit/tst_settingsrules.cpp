/*
 * Checks the SettingsRules helpers that write a three-line settings file, read it back into fields
 * and turn those fields into decisions. The decisions covered are the version taken from a
 * manifest, whether the automatic flag is set, the address taken from the list source, and how a
 * network name is cleaned for display. Each data function builds a table of inputs and expected
 * results, and its paired test makes one call per row. settingsFile output is also fed back
 * through readFields, so writing and reading must agree byte for byte. A change to line ends,
 * quoting or letter case in SettingsRules therefore shows up here first.
 */
#include "workflow/settingsrules.h"

#include <QTest>

#include <array>
#include <optional>

using Slots = std::array<QByteArray, 3>;
// Registering the three-slot array with Qt's meta-type system lets QTest::addColumn and QFETCH
// carry a whole expected readFields result in one column.
Q_DECLARE_METATYPE(Slots)

class TestSettingsRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manifestVersion_fields_giveVersion_data();
    void manifestVersion_fields_giveVersion();
    void manifestVersion_bareLineFeedManifest_isFirstLine();
    void settingsFile_values_areThreeCrLfLines_data();
    void settingsFile_values_areThreeCrLfLines();
    void isAutomatic_flag_needsLowerCaseYes_data();
    void isAutomatic_flag_needsLowerCaseYes();
    void listAddress_listSource_isTextBetweenFirstTwoEquals_data();
    void listAddress_listSource_isTextBetweenFirstTwoEquals();
    void readFields_settingsFile_fillsSlotsInOrder_data();
    void readFields_settingsFile_fillsSlotsInOrder();
    void displayText_networkName_dropsOnlyControlCharacters_data();
    void displayText_networkName_dropsOnlyControlCharacters();
};

// The second field decides the rule. When it is empty, the first field is cut at its first line
// feed, so "a\nb\nc" gives "a" and "\n2.1" gives an empty version. When it holds anything, the
// first field comes back as it is, line feeds included.
void TestSettingsRules::manifestVersion_fields_giveVersion_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("version");

    QTest::newRow("no second, no LF")
        << QByteArrayLiteral("2.1.0") << QByteArray() << QByteArrayLiteral("2.1.0");
    QTest::newRow("no second, text after LF dropped")
        << QByteArrayLiteral("2.1.0\nyes\nlist=http://h/soft.ini\n") << QByteArray()
        << QByteArrayLiteral("2.1.0");
    QTest::newRow("no second, cut at first of several LFs")
        << QByteArrayLiteral("a\nb\nc") << QByteArray() << QByteArrayLiteral("a");
    QTest::newRow("no second, LF first")
        << QByteArrayLiteral("\n2.1") << QByteArray() << QByteArray();
    QTest::newRow("both empty") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("second present, first unchanged")
        << QByteArrayLiteral("2.1.0") << QByteArrayLiteral("yes") << QByteArrayLiteral("2.1.0");
    QTest::newRow("second present, LF kept")
        << QByteArrayLiteral("2.1\n0") << QByteArrayLiteral("no") << QByteArrayLiteral("2.1\n0");
}

void TestSettingsRules::manifestVersion_fields_giveVersion()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, version);

    QCOMPARE(SettingsRules::manifestVersion(first, second), version);
}

// readFields splits only on CR LF, so a manifest with bare line feeds lands whole in fields[0] and
// leaves fields[1] empty. manifestVersion then takes the text before the first line feed, "3.0.2".
void TestSettingsRules::manifestVersion_bareLineFeedManifest_isFirstLine()
{
    std::array<QByteArray, 2> fields;
    SettingsRules::readFields(QByteArrayLiteral("3.0.2\nyes\nlist=http://h/soft.ini\n"), fields);

    QCOMPARE(SettingsRules::manifestVersion(fields[0], fields[1]), QByteArrayLiteral("3.0.2"));
}

// Each value is written followed by CR LF, with no quoting or re-encoding. So all-empty input
// still gives three line ends, and the non-ASCII bytes of the third row pass through unchanged.
void TestSettingsRules::settingsFile_values_areThreeCrLfLines_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("automatic");
    QTest::addColumn<QByteArray>("listSource");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("typical") << QByteArrayLiteral("2.1.0") << QByteArrayLiteral("yes")
                             << QByteArrayLiteral("list=http://h/soft.ini")
                             << QByteArrayLiteral("2.1.0\r\nyes\r\nlist=http://h/soft.ini\r\n");
    QTest::newRow("all empty") << QByteArray() << QByteArray() << QByteArray()
                               << QByteArrayLiteral("\r\n\r\n\r\n");
    QTest::newRow("code page 936 bytes")
        << QByteArrayLiteral("1.0") << QByteArrayLiteral("\xB2\xE5\xBC\xFE")
        << QByteArrayLiteral("list=") << QByteArrayLiteral("1.0\r\n\xB2\xE5\xBC\xFE\r\nlist=\r\n");
}

void TestSettingsRules::settingsFile_values_areThreeCrLfLines()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, automatic);
    QFETCH(QByteArray, listSource);
    QFETCH(QByteArray, file);

    const QByteArray written = SettingsRules::settingsFile(version, automatic, listSource);
    QCOMPARE(written, file);

    // Seeding every slot with "x" makes the round trip prove that readFields overwrote each slot,
    // even with an empty value, rather than leaving it as it was.
    Slots readBack{QByteArrayLiteral("x"), QByteArrayLiteral("x"), QByteArrayLiteral("x")};
    SettingsRules::readFields(written, readBack);
    QCOMPARE(readBack[0], version);
    QCOMPARE(readBack[1], automatic);
    QCOMPARE(readBack[2], listSource);
}

// The flag counts as set when it contains the lower-case bytes "yes" anywhere, so "eyes" and "oh
// yes" pass while "Yes", "ye" and "y e s" do not. An empty flag is not set.
void TestSettingsRules::isAutomatic_flag_needsLowerCaseYes_data()
{
    QTest::addColumn<QByteArray>("flag");
    QTest::addColumn<bool>("automatic");

    QTest::newRow("yes") << QByteArrayLiteral("yes") << true;
    QTest::newRow("yes please") << QByteArrayLiteral("yes please") << true;
    QTest::newRow("oh yes") << QByteArrayLiteral("oh yes") << true;
    QTest::newRow("eyes") << QByteArrayLiteral("eyes") << true;
    QTest::newRow("Yes") << QByteArrayLiteral("Yes") << false;
    QTest::newRow("YES") << QByteArrayLiteral("YES") << false;
    QTest::newRow("yEs") << QByteArrayLiteral("yEs") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no") << QByteArrayLiteral("no") << false;
    QTest::newRow("ye") << QByteArrayLiteral("ye") << false;
    QTest::newRow("y e s") << QByteArrayLiteral("y e s") << false;
}

void TestSettingsRules::isAutomatic_flag_needsLowerCaseYes()
{
    QFETCH(QByteArray, flag);
    QFETCH(bool, automatic);

    QCOMPARE(SettingsRules::isAutomatic(flag), automatic);
}

void TestSettingsRules::listAddress_listSource_isTextBetweenFirstTwoEquals_data()
{
    QTest::addColumn<QByteArray>("listSource");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("address");

    QTest::newRow("plain") << QByteArrayLiteral("list=http://h/soft.ini") << true
                           << QByteArrayLiteral("http://h/soft.ini");
    QTest::newRow("second equals cuts") << QByteArrayLiteral("list=http://h/soft.ini?a=b") << true
                                        << QByteArrayLiteral("http://h/soft.ini?a");
    QTest::newRow("no key") << QByteArrayLiteral("=http://x") << true
                            << QByteArrayLiteral("http://x");
    QTest::newRow("present but empty") << QByteArrayLiteral("list=") << true << QByteArray();
    QTest::newRow("two equals in a row")
        << QByteArrayLiteral("list==http://x") << true << QByteArray();
    QTest::newRow("no equals") << QByteArrayLiteral("nothing") << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
}

void TestSettingsRules::listAddress_listSource_isTextBetweenFirstTwoEquals()
{
    QFETCH(QByteArray, listSource);
    QFETCH(bool, present);
    QFETCH(QByteArray, address);

    const std::optional<QByteArray> found = SettingsRules::listAddress(listSource);
    // has_value is compared first so that a missing address is told apart from an empty one; the
    // dereference only runs when a value is expected.
    QCOMPARE(found.has_value(), present);
    if (present)
        QCOMPARE(*found, address);
}

// Fields end at CR LF or at an unquoted comma and fill the slots from the first. A slot with no
// field keeps its old value, fields past the last slot are dropped, and a bare line feed is
// ordinary text. For example, "2,1\r\nyes\r\nlist=x\r\n" gives "2", "1" and "yes", pushing list=x
// past the third slot, while the quoted "2,1" stays one field.
void TestSettingsRules::readFields_settingsFile_fillsSlotsInOrder_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Slots>("values");

    QTest::newRow("three lines") << QByteArrayLiteral("2.1.0\r\nyes\r\nlist=http://h/soft.ini\r\n")
                                 << Slots{"2.1.0", "yes", "list=http://h/soft.ini"};
    QTest::newRow("three lines, no final line end")
        << QByteArrayLiteral("2.1.0\r\nno\r\nlist=") << Slots{"2.1.0", "no", "list="};
    QTest::newRow("two lines keep third slot")
        << QByteArrayLiteral("2.1.0\r\nyes\r\n") << Slots{"2.1.0", "yes", "old2"};
    // An empty file sets nothing, unlike "\r\n\r\n\r\n", which writes three empty values.
    QTest::newRow("empty file keeps all slots") << QByteArray() << Slots{"old0", "old1", "old2"};
    QTest::newRow("empty middle line")
        << QByteArrayLiteral("2.1.0\r\n\r\nlist=x\r\n") << Slots{"2.1.0", "", "list=x"};
    QTest::newRow("comma moves later fields on")
        << QByteArrayLiteral("2,1\r\nyes\r\nlist=x\r\n") << Slots{"2", "1", "yes"};
    QTest::newRow("quoted comma stays")
        << QByteArrayLiteral("\"2,1\"\r\nyes\r\nlist=x\r\n") << Slots{"2,1", "yes", "list=x"};
    QTest::newRow("more lines than slots")
        << QByteArrayLiteral("a\r\nb\r\nc\r\nd\r\n") << Slots{"a", "b", "c"};
    QTest::newRow("bare line feeds fill one slot") << QByteArrayLiteral("2.1.0\nyes\nlist=x\n")
                                                   << Slots{"2.1.0\nyes\nlist=x\n", "old1", "old2"};
}

void TestSettingsRules::readFields_settingsFile_fillsSlotsInOrder()
{
    QFETCH(QByteArray, file);
    QFETCH(Slots, values);

    // Starting from "old0" to "old2" lets each row tell a slot left untouched from one set to an
    // empty value.
    Slots read{QByteArrayLiteral("old0"), QByteArrayLiteral("old1"), QByteArrayLiteral("old2")};
    SettingsRules::readFields(file, read);
    QCOMPARE(read[0], values[0]);
    QCOMPARE(read[1], values[1]);
    QCOMPARE(read[2], values[2]);
}

// Only control characters are removed: C0 codes such as tab, CR, LF, NUL and ESC, then DEL, and C1
// codes such as U+0085 and U+009B. The text a control introduced stays, so "\x1b[31mred" keeps
// "[31mred". Markup, punctuation, CJK text and a character outside the basic plane, stored as a
// surrogate pair, all come through whole.
void TestSettingsRules::displayText_networkName_dropsOnlyControlCharacters_data()
{
    QTest::addColumn<QString>("decoded");
    QTest::addColumn<QString>("shown");

    QTest::newRow("escape sequence") << QStringLiteral("\x1b[31mred") << QStringLiteral("[31mred");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("ab");
    QTest::newRow("line feed and CR") << QStringLiteral("a\r\nb") << QStringLiteral("ab");
    // The NUL is added as QChar(0) so that it is an explicit character of the string under test.
    QTest::newRow("NUL") << QString(QChar(u'a')) + QChar(0) + QChar(u'b') << QStringLiteral("ab");
    // The literal is split after \x7f because a hex escape takes every following hex digit, and
    // "b" would otherwise be read as part of it.
    QTest::newRow("DEL") << QStringLiteral("a\x7f"
                                           "b")
                         << QStringLiteral("ab");
    QTest::newRow("next line U+0085") << QStringLiteral(u"a\u0085b") << QStringLiteral("ab");
    QTest::newRow("C1 CSI U+009B") << QStringLiteral(u"a\u009b31mb") << QStringLiteral("a31mb");
    QTest::newRow("only controls") << QStringLiteral("\t\n\x1b") << QString();
    QTest::newRow("markup stays text") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
    QTest::newRow("spaces and punctuation")
        << QStringLiteral("Plug-in 2.0 (beta) & co.") << QStringLiteral("Plug-in 2.0 (beta) & co.");
    QTest::newRow("chinese") << QStringLiteral(u"插件安装") << QStringLiteral(u"插件安装");
    QTest::newRow("outside the basic plane")
        << QStringLiteral(u"a\U0001F600b") << QStringLiteral(u"a\U0001F600b");
    QTest::newRow("empty") << QString() << QString();
}

void TestSettingsRules::displayText_networkName_dropsOnlyControlCharacters()
{
    QFETCH(QString, decoded);
    QFETCH(QString, shown);

    QCOMPARE(SettingsRules::displayText(decoded), shown);
}

// Runs the tests under a QCoreApplication without a GUI; the .moc include after it supplies the
// meta-object code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestSettingsRules)
#include "tst_settingsrules.moc"
