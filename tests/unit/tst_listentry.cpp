/*
 * Tests how QueueRules reads plugin list slots written as "name|url" plus further "|" fields, and
 * how it refuses an entry with a reason that passedOver and describe turn into text. Each test
 * fills a QueueRules::Slots list and passes a temporary folder path plus a flag; with the flag
 * true, an entry without a pin is refused as NotPinned. requestsAhead is checked against plugin
 * files already in that folder's Pelmora subfolder. Arguments::split is checked separately, on how
 * it breaks an argument line into words.
 */
#include "platform/arguments.h"
#include "workflow/queuerules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kPin = "sha256=" + QByteArray(64, 'a');

} // namespace

// A list entry's further fields: the pin and the installer's arguments, in any order.
class TestListEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryAt_furtherFields_pinAndArguments_data();
    void entryAt_furtherFields_pinAndArguments();
    void entryAt_badArguments_passedOverWithReason_data();
    void entryAt_badArguments_passedOverWithReason();
    void entryAt_signedListWithPinAfterArguments_isPinned();
    void entryAt_namesLikeWorkingFiles_onlyTheWorkingFolderIsRefused_data();
    void entryAt_namesLikeWorkingFiles_onlyTheWorkingFolderIsRefused();
    void requestsAhead_pluginsHere_leftOutUnlessAlreadyAsked_data();
    void requestsAhead_pluginsHere_leftOutUnlessAlreadyAsked();
    void split_line_asShellWords_data();
    void split_line_asShellWords();
};

void TestListEntry::entryAt_furtherFields_pinAndArguments_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QString>("arguments");

    // An entry with no further fields is accepted, with no pin and empty arguments.
    QTest::newRow("none, as old lists") << QByteArray() << false << QString();
    QTest::newRow("pin only") << "|" + kPin << true << QString();
    QTest::newRow("arguments only")
        << QByteArray("|args=/S /quiet") << false << QStringLiteral("/S /quiet");
    QTest::newRow("pin, then arguments") << "|" + kPin + "|args=/S" << true << QStringLiteral("/S");
    // Fields may come in any order: the pin after args= is still found, and args= does not swallow
    // the rest of the line.
    QTest::newRow("arguments, then pin") << "|args=/S|" + kPin << true << QStringLiteral("/S");
    // The value after args= is kept as written, quotes and backslashes included; splitting into
    // words happens only in Arguments::split.
    QTest::newRow("quoted, kept as written")
        << QByteArray(R"(|args=/D="C:\Program Files\X" /S)") << false
        << QStringLiteral(R"(/D="C:\Program Files\X" /S)");
    // The row name says the raw argument bytes are read as code page 936, so the non-ASCII bytes
    // must come back as the Chinese text given.
    QTest::newRow("code page 936 text")
        << QByteArray("|args=/dir=\xb2\xe5\xbc\xfe") << false << QStringLiteral("/dir=插件");
    // An empty args= value is accepted and gives an empty string, not a refusal.
    QTest::newRow("empty arguments") << QByteArray("|args=") << false << QString();
    QTest::newRow("at the limit") << "|args=" + QByteArray(QueueRules::kMaxArgumentBytes, 'x')
                                  << false << QString(QueueRules::kMaxArgumentBytes, u'x');
    // An unknown field is skipped, and a pin placed after it is still read.
    QTest::newRow("unknown field ignored") << "|future=1|" + kPin << true << QString();
}

void TestListEntry::entryAt_furtherFields_pinAndArguments()
{
    QFETCH(QByteArray, tail);
    QFETCH(bool, pinned);
    QFETCH(QString, arguments);
    QTemporaryDir folder;
    QueueRules::Slots list;
    list[0] = "Viewer|http://127.0.0.1/p/viewer.exe" + tail;

    // Slot 0 is read with the temporary folder and the flag false, so a missing pin alone does not
    // refuse the entry.
    const auto entry = QueueRules::entryAt(list, 0, {folder.path(), false});

    QVERIFY(entry);
    // On failure, the message prints the refusal's description, so a wrongly refused row shows
    // why.
    QVERIFY2(!entry->refusal, qPrintable(entry->refusal ? describe(*entry->refusal) : QString()));
    QCOMPARE(entry->url, QStringLiteral("http://127.0.0.1/p/viewer.exe"));
    QCOMPARE(bool(entry->pin), pinned);
    if (pinned)
        QCOMPARE(*entry->pin, QByteArray(32, char(0xaa)));
    QCOMPARE(entry->arguments, arguments);
}

void TestListEntry::entryAt_badArguments_passedOverWithReason_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("why");

    // Tab, escape and DEL are each refused as control characters; the reason must contain the
    // Chinese wording given in each row.
    QTest::newRow("a tab") << QByteArray("|args=/S\t/Q") << QStringLiteral("控制字符");
    QTest::newRow("an escape") << QByteArray("|args=/S \x1b[2J") << QStringLiteral("控制字符");
    QTest::newRow("DEL") << QByteArray("|args=/S\x7f") << QStringLiteral("控制字符");
    // The expected "1025" only equals kMaxArgumentBytes + 1 while the limit is 1024, so changing
    // the constant means changing this row.
    QTest::newRow("one byte too long")
        << "|args=" + QByteArray(QueueRules::kMaxArgumentBytes + 1, 'x') << QStringLiteral("1025");
    // A second args= field is refused rather than one overriding the other.
    QTest::newRow("given twice") << QByteArray("|args=/S|args=/Q") << QStringLiteral("两次");
}

void TestListEntry::entryAt_badArguments_passedOverWithReason()
{
    QFETCH(QByteArray, tail);
    QFETCH(QString, why);
    QTemporaryDir folder;
    QueueRules::Slots list;
    // A valid pin comes before the tail, so only the arguments can cause the refusal.
    list[0] = "Viewer|http://127.0.0.1/p/viewer.exe|" + kPin + tail;

    const auto entry = QueueRules::entryAt(list, 0, {folder.path(), false});

    QVERIFY(entry && entry->refusal);
    QCOMPARE(entry->refusal->kind, FailureKind::BadArguments);
    // passedOver turns the refused entry into a RunEvent with outcome PassedOver and a failure
    // that describe can render.
    const RunEvent event = QueueRules::passedOver(*entry);
    QCOMPARE(event.outcome, StepOutcome::PassedOver);
    const QString reason = describe(*event.failure);
    // The reason must name the args= field and contain the row's expected word.
    QVERIFY2(reason.contains(QStringLiteral("args=")) && reason.contains(why), qPrintable(reason));
    // The escape byte from the "an escape" row must not reach the reason text.
    QVERIFY(!reason.contains(u'\x1b'));
}

void TestListEntry::entryAt_signedListWithPinAfterArguments_isPinned()
{
    QTemporaryDir folder;
    QueueRules::Slots list;
    // The pin follows args=/S, so the arguments field must end at the next "|".
    list[0] = "Viewer|http://127.0.0.1/p/viewer.exe|args=/S|" + kPin;
    list[1] = "Other|http://127.0.0.1/p/other.exe|args=/S";

    // The flag is true here, so slot 1, which has no pin, must be refused as NotPinned.
    const auto pinned = QueueRules::entryAt(list, 0, {folder.path(), true});
    const auto unpinned = QueueRules::entryAt(list, 1, {folder.path(), true});

    QVERIFY(pinned && !pinned->refusal);
    QVERIFY(unpinned && unpinned->refusal);
    QCOMPARE(unpinned->refusal->kind, FailureKind::NotPinned);
}

void TestListEntry::entryAt_namesLikeWorkingFiles_onlyTheWorkingFolderIsRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("refused");

    // The working folder's own name, in any case (Windows does not tell them apart).
    QTest::newRow("the working folder") << QByteArray(".orvelle") << true;
    QTest::newRow("the working folder, capitals") << QByteArray(".ORVELLE") << true;
    QTest::newRow("the working folder, mixed") << QByteArray(".Orvelle") << true;
    // Names our working files once had beside the plugins: ordinary plugins now.
    QTest::newRow("a part's name") << QByteArray("big.bin.orvelle-resume") << false;
    QTest::newRow("a note's name") << QByteArray("big.bin.orvelle-resume.meta") << false;
    QTest::newRow("a temporary file's name")
        << QByteArray("tool.exe~99999-0123456789abcdef.orvelle-part") << false;
    // Only the exact folder name is refused; a name that merely begins with it is an ordinary
    // plugin.
    QTest::newRow("starts like the folder") << QByteArray(".orvelle.exe") << false;
}

void TestListEntry::entryAt_namesLikeWorkingFiles_onlyTheWorkingFolderIsRefused()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, refused);
    QTemporaryDir folder;
    QueueRules::Slots list;
    // The file name is the URL's last path segment.
    list[0] = "Tool|http://127.0.0.1/p/" + name;

    const auto entry = QueueRules::entryAt(list, 0, {folder.path(), false});

    QVERIFY(entry);
    QCOMPARE(bool(entry->refusal), refused);
    if (refused) {
        QCOMPARE(entry->refusal->kind, FailureKind::NameRefused);
        // The refusal text must quote the refused name.
        QVERIFY(describe(*entry->refusal).contains(QString::fromLatin1(name)));
    }
}

void TestListEntry::requestsAhead_pluginsHere_leftOutUnlessAlreadyAsked_data()
{
    QTest::addColumn<QStringList>("here");  // plugins already in the folder
    QTest::addColumn<QStringList>("asked"); // already asked for ahead
    QTest::addColumn<QStringList>("ahead");

    // Names of plugins a.exe to e.exe, by their letters.
    const auto names = [](const char *letters) {
        // SkipEmptyParts makes names("") an empty list rather than a list holding one empty name.
        return QString::fromLatin1(letters).split(u',', Qt::SkipEmptyParts);
    };
    QTest::newRow("none here") << names("") << names("") << names("b,c,d");
    // Three entries after slot 0 are wanted, so when c is skipped the window moves on to e: b, d,
    // e.
    QTest::newRow("one here, left out") << names("c") << names("") << names("b,d,e");
    // With b and d present, only c and e remain among the five slots, so two are returned, not
    // three.
    QTest::newRow("two here") << names("b,d") << names("") << names("c,e");
    // Asked for while it was missing: what arrived since is the queue's to judge in its turn.
    QTest::newRow("here, but asked for before it came")
        << names("c") << names("c") << names("b,c,d");
    QTest::newRow("asked for, not here") << names("") << names("b") << names("b,c,d");
}

void TestListEntry::requestsAhead_pluginsHere_leftOutUnlessAlreadyAsked()
{
    QFETCH(QStringList, here);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, ahead);

    QTemporaryDir folder;
    // Plugins are looked for in the Pelmora subfolder of the folder passed to requestsAhead.
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("Pelmora")));
    const auto url = [](const QString &name) {
        return QStringLiteral("http://127.0.0.1/p/%1.exe").arg(name);
    };
    QueueRules::Slots list;
    const QString names = QStringLiteral("abcde");
    for (qsizetype i = 0; i < names.size(); ++i)
        list[size_t(i)] = names.at(i).toLatin1() + QByteArray("|") + url(names.at(i)).toLatin1();
    for (const QString &name : here) {
        QFile file(folder.filePath(QStringLiteral("Pelmora/%1.exe").arg(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A non-empty file is written, so the plugin counts as already present.
        QCOMPARE(file.write("kept"), 4);
    }
    QStringList askedUrls, expected;
    for (const QString &name : asked)
        askedUrls.append(url(name));
    for (const QString &name : ahead)
        expected.append(url(name));

    // Starting after slot 0, it asks for up to 3 URLs; the asked list exempts those URLs from
    // being left out.
    QCOMPARE(QueueRules::requestsAhead(list, 0, 3, QStringLiteral("a.exe"), {folder.path(), false},
                                       askedUrls),
             expected);
}

void TestListEntry::split_line_asShellWords_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");

    QTest::newRow("empty") << QString() << QStringList();
    // Runs of spaces, leading and trailing spaces included, separate words and give no empty
    // words.
    QTest::newRow("runs of spaces") << QStringLiteral("  /S   /quiet ")
                                    << QStringList{QStringLiteral("/S"), QStringLiteral("/quiet")};
    QTest::newRow("quotes group") << QStringLiteral(R"(/D "C:\Program Files\X" -v)")
                                  << QStringList{QStringLiteral("/D"),
                                                 QStringLiteral(R"(C:\Program Files\X)"),
                                                 QStringLiteral("-v")};
    // Quotes group text but are dropped, and quoted and unquoted parts join into one word.
    QTest::newRow("quotes inside a word")
        << QStringLiteral(R"(--dir="a b"c)") << QStringList{QStringLiteral("--dir=a bc")};
    // A pair of empty quotes still makes a word, unlike empty space between words.
    QTest::newRow("empty quotes are a word")
        << QStringLiteral(R"(-x "")") << QStringList{QStringLiteral("-x"), QString()};
    // Inside quotes, a backslash before a quote gives a literal quote.
    QTest::newRow("escaped quote inside quotes")
        << QStringLiteral(R"("say \"hi\"")") << QStringList{QStringLiteral(R"(say "hi")")};
    // An unclosed quote takes the rest of the line as one word, without failing.
    QTest::newRow("unclosed quote runs to the end")
        << QStringLiteral(R"(-m "a b)") << QStringList{QStringLiteral("-m"), QStringLiteral("a b")};
    // Single quotes are ordinary characters and do not group.
    QTest::newRow("single quotes are plain")
        << QStringLiteral("'a b'") << QStringList{QStringLiteral("'a"), QStringLiteral("b'")};
}

void TestListEntry::split_line_asShellWords()
{
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QCOMPARE(Arguments::split(line), words);
}

QTEST_GUILESS_MAIN(TestListEntry)
#include "tst_listentry.moc"
