/*
 * Tests NameRules: isPlainFileName decides which names may be used as a file name as given, and
 * liesDirectlyIn decides whether a path, once cleaned, names an entry directly inside a folder.
 * The accepted names are kept in addPlainNameRows so that two data functions share them. The first
 * data function checks that they are accepted, and the second creates each one in a temporary
 * folder and checks that it lands there under exactly that name. The path rows never touch the
 * disk.
 */
#include "download/namerules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Used only as text in the path rows; no such folder is created.
const QString kFolder = QStringLiteral("/base/Pelmora");

// Rows with plain true, shared by the acceptance test and the on-disk test, so every name added
// here must also be creatable as a file.
void addPlainNameRows()
{
    QTest::newRow("letters digits dash dot underscore")
        << QStringLiteral("tool-1.2_x64.exe") << true;
    QTest::newRow("chinese") << QStringLiteral(u"插件.exe") << true;
    QTest::newRow("inner space") << QStringLiteral("a b.exe") << true;
    QTest::newRow("leading space") << QStringLiteral(" a.exe") << true;
    QTest::newRow("single letter") << QStringLiteral("a") << true;
    QTest::newRow("no extension") << QStringLiteral("README") << true;
    QTest::newRow("leading dot") << QStringLiteral(".profile") << true;
    QTest::newRow("two dots inside") << QStringLiteral("a..b") << true;
    QTest::newRow("emoji outside the basic plane") << QStringLiteral(u"tool\U0001F600.exe") << true;
    // Device names are refused only when they are the whole part before the first dot; longer
    // words, COM10, LPT alone and a device name used as an extension pass.
    QTest::newRow("device name as prefix") << QStringLiteral("CONSOLE.exe") << true;
    QTest::newRow("device name with suffix") << QStringLiteral("nul_file.txt") << true;
    QTest::newRow("port number ten") << QStringLiteral("COM10.exe") << true;
    QTest::newRow("port without number") << QStringLiteral("LPT.exe") << true;
    QTest::newRow("device name as extension") << QStringLiteral("setup.con") << true;
    // $, brackets and braces are allowed.
    QTest::newRow("dollar and brackets") << QStringLiteral("a$(1)[2]{3}.exe") << true;
}

} // namespace

class TestNameRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isPlainFileName_name_acceptsOnlyPlainNames_data();
    void isPlainFileName_name_acceptsOnlyPlainNames();
    void isPlainFileName_plainName_isStoredUnderThatName_data();
    void isPlainFileName_plainName_isStoredUnderThatName();
    void liesDirectlyIn_path_isTrueOnlyForDirectChild_data();
    void liesDirectlyIn_path_isTrueOnlyForDirectChild();
};

void TestNameRules::isPlainFileName_name_acceptsOnlyPlainNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    // Empty names, and names made only of dots, are refused.
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("three dots") << QStringLiteral("...") << false;
    QTest::newRow("slash") << QStringLiteral("a/b.exe") << false;
    QTest::newRow("absolute path") << QStringLiteral("/outside/a.exe") << false;
    QTest::newRow("parent by slash") << QStringLiteral("../a.exe") << false;
    QTest::newRow("backslash") << QStringLiteral("a\\b.exe") << false;
    QTest::newRow("parent by backslash") << QStringLiteral("..\\a.exe") << false;
    // A colon is refused anywhere, which covers both drive prefixes and stream suffixes.
    QTest::newRow("drive") << QStringLiteral("C:a.exe") << false;
    QTest::newRow("stream") << QStringLiteral("a.exe:stream") << false;
    // "?" is refused, so a URL query left on the name does not pass.
    QTest::newRow("query part") << QStringLiteral("tool.exe?v=2") << false;
    QTest::newRow("less than") << QStringLiteral("a<b.exe") << false;
    QTest::newRow("greater than") << QStringLiteral("a>b.exe") << false;
    QTest::newRow("double quote") << QStringLiteral("a\"b.exe") << false;
    QTest::newRow("pipe") << QStringLiteral("a|b.exe") << false;
    QTest::newRow("asterisk") << QStringLiteral("a*.exe") << false;
    QTest::newRow("NUL") << QString(QStringLiteral("a.exe") + QChar(0) + QStringLiteral(".txt"))
                         << false;
    QTest::newRow("tab") << QStringLiteral("a\tb.exe") << false;
    QTest::newRow("line feed") << QStringLiteral("a\nb.exe") << false;
    QTest::newRow("U+001F") << QStringLiteral("a\x1F.exe") << false;
    QTest::newRow("DEL") << QStringLiteral("a\x7F.exe") << false;
    // C1 controls U+0080 to U+009F are refused as well as C0 controls and DEL.
    QTest::newRow("next line U+0085") << QStringLiteral(u"a\u0085.exe") << false;
    QTest::newRow("U+009F") << QStringLiteral(u"a\u009F.exe") << false;
    QTest::newRow("lone high surrogate") << QString(QStringLiteral("a") + QChar(0xD83D)) << false;
    QTest::newRow("lone low surrogate")
        << QString(QChar(0xDE00) + QStringLiteral("a.exe")) << false;
    QTest::newRow("swapped surrogates")
        << QString(QStringLiteral("a") + QChar(0xDE00) + QChar(0xD83D) + QStringLiteral(".exe"))
        << false;
    // Device names are refused in any case, with or without extensions, including COM0 and
    // superscript digits.
    QTest::newRow("CON") << QStringLiteral("CON") << false;
    QTest::newRow("con lower case") << QStringLiteral("con") << false;
    QTest::newRow("PRN") << QStringLiteral("PRN") << false;
    QTest::newRow("AUX with extension") << QStringLiteral("aux.ini") << false;
    QTest::newRow("nul.txt") << QStringLiteral("nul.txt") << false;
    QTest::newRow("Com1.exe") << QStringLiteral("Com1.exe") << false;
    QTest::newRow("COM9") << QStringLiteral("COM9") << false;
    QTest::newRow("COM0") << QStringLiteral("COM0") << false;
    QTest::newRow("COM superscript one") << QStringLiteral(u"COM\u00B9.exe") << false;
    QTest::newRow("LPT1") << QStringLiteral("LPT1") << false;
    QTest::newRow("lpt9 two extensions") << QStringLiteral("lpt9.tar.gz") << false;
    QTest::newRow("LPT superscript three") << QStringLiteral(u"lpt\u00B3") << false;
    // CONIN$ and CONOUT$ are treated as device names too.
    QTest::newRow("CONIN$") << QStringLiteral("CONIN$") << false;
    QTest::newRow("conout$ with extension") << QStringLiteral("conout$.txt") << false;
    // Spaces between a device name and its extension do not make it plain.
    QTest::newRow("device, space before extension") << QStringLiteral("CON .txt") << false;
    QTest::newRow("device, spaces before extension") << QStringLiteral("nul   .exe") << false;
    // A trailing dot or space is refused, whether or not the rest is a device name.
    QTest::newRow("trailing dot") << QStringLiteral("a.exe.") << false;
    QTest::newRow("trailing space") << QStringLiteral("a.exe ") << false;
    QTest::newRow("device, trailing dot") << QStringLiteral("prn.") << false;
    QTest::newRow("only spaces") << QStringLiteral("   ") << false;

    addPlainNameRows();
}

void TestNameRules::isPlainFileName_name_acceptsOnlyPlainNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);

    QCOMPARE(NameRules::isPlainFileName(name), plain);
}

// Every accepted name must become a file of exactly that name directly in the folder.
void TestNameRules::isPlainFileName_plainName_isStoredUnderThatName_data()
{
    QTest::addColumn<QString>("name");
    // The test reads only "name", but the column is still needed because addPlainNameRows streams
    // two values per row.
    QTest::addColumn<bool>("plain");

    addPlainNameRows();
}

void TestNameRules::isPlainFileName_plainName_isStoredUnderThatName()
{
    QFETCH(QString, name);

    // Guards against a shared row that the first test would no longer accept.
    QVERIFY(NameRules::isPlainFileName(name));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + u'/' + name;
    // Each accepted name joined to the folder must also pass the path check.
    QVERIFY(NameRules::liesDirectlyIn(dir.path(), path));

    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write("x"), qint64(1));
    file.close();

    // Hidden is needed so names such as ".profile" are listed; comparing to exactly one entry
    // shows nothing else was made and the name was not changed.
    const QStringList entries =
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(entries, QStringList{name});
}

void TestNameRules::liesDirectlyIn_path_isTrueOnlyForDirectChild_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    QTest::newRow("direct child") << kFolder << QStringLiteral("/base/Pelmora/a.exe") << true;
    // The folder is cleaned too: trailing slashes and "." and ".." segments are resolved before
    // comparing.
    QTest::newRow("folder with trailing slash")
        << QStringLiteral("/base/Pelmora/") << QStringLiteral("/base/Pelmora/a.exe") << true;
    QTest::newRow("folder not clean")
        << QStringLiteral("/base/./x/../Pelmora") << QStringLiteral("/base/Pelmora/a.exe") << true;
    // ".", empty and "down then up" segments in the path are resolved, so these still name a
    // direct child.
    QTest::newRow("dot segment") << kFolder << QStringLiteral("/base/Pelmora/./a.exe") << true;
    QTest::newRow("double slash") << kFolder << QStringLiteral("/base/Pelmora//a.exe") << true;
    QTest::newRow("down and up again")
        << kFolder << QStringLiteral("/base/Pelmora/sub/../a.exe") << true;
#ifdef Q_OS_WIN
    QTest::newRow("root folder") << QStringLiteral("C:/") << QStringLiteral("C:/a.exe") << true;
#else
    QTest::newRow("root folder") << QStringLiteral("/") << QStringLiteral("/a.exe") << true;
#endif
    QTest::newRow("leading dot name") << kFolder << QStringLiteral("/base/Pelmora/.a") << true;

    // Paths that, once cleaned, leave the folder, go into a subfolder or name the folder itself
    // are refused.
    QTest::newRow("parent") << kFolder << QStringLiteral("/base/Pelmora/../a.exe") << false;
    QTest::newRow("far above") << kFolder
                               << QStringLiteral("/base/Pelmora/../../../../outside/a.exe")
                               << false;
    QTest::newRow("subfolder") << kFolder << QStringLiteral("/base/Pelmora/sub/a.exe") << false;
    QTest::newRow("the folder itself") << kFolder << kFolder << false;
    QTest::newRow("the folder with slash") << kFolder << QStringLiteral("/base/Pelmora/") << false;
    QTest::newRow("the folder with dot") << kFolder << QStringLiteral("/base/Pelmora/.") << false;
    // The folder must match whole path segments, not just a text prefix.
    QTest::newRow("sibling sharing the prefix")
        << kFolder << QStringLiteral("/base/Pelmora2/a.exe") << false;
    QTest::newRow("file sharing the prefix")
        << kFolder << QStringLiteral("/base/Pelmora.exe") << false;
    // Here a different letter case is not the same folder.
    QTest::newRow("other case") << kFolder << QStringLiteral("/base/pelmora/a.exe") << false;
    // Relative and empty paths or folders are always refused, not resolved against the current
    // directory.
    QTest::newRow("relative path") << kFolder << QStringLiteral("a.exe") << false;
    QTest::newRow("relative folder and path")
        << QStringLiteral("Pelmora") << QStringLiteral("Pelmora/a.exe") << false;
    QTest::newRow("empty path") << kFolder << QString() << false;
    QTest::newRow("empty folder") << QString() << QStringLiteral("/a.exe") << false;
    // Cleaned, this lies in the folder; opened, it stops at the NUL far outside.
    QTest::newRow("NUL cuts the path")
        << kFolder
        << QString(QStringLiteral("/base/Pelmora/../../outside/a.exe") + QChar(0) +
                   QStringLiteral("/../../../base/Pelmora/a.exe"))
        << false;
}

void TestNameRules::liesDirectlyIn_path_isTrueOnlyForDirectChild()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QFETCH(bool, inside);

    QCOMPARE(NameRules::liesDirectlyIn(folder, path), inside);
}

QTEST_APPLESS_MAIN(TestNameRules)
#include "tst_namerules.moc"
