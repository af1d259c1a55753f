/*
 * Tests RunLog, which appends a run's lines as UTF-8 to a log file in a given program folder,
 * moves a full log to a '.1' file beside it, falls back to the Qt cache location when the folder
 * or the log file is unusable, and can echo each line to standard error. Each test gets a fresh
 * temporary folder from init(), holding a 'program' folder, with Qt's standard-path test mode on;
 * cleanup() removes whatever the cache location holds. The echo cases start this same executable
 * again with an --echo argument, which main() routes to echoLine() before any test runs, and then
 * compare the child's standard error.
 */
#include "platform/runlog.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// main() and the echo test share this flag; the child is recognised by it as argv[1].
const char kEchoArgument[] = "--echo";

// Line ends as the system's C library writes them to a text stream.
#ifdef Q_OS_WIN
const QByteArray kStreamLineEnd = QByteArrayLiteral("\r\n");
#else
// The echo test expects standard error lines to end this way, while the log file always ends lines
// with a bare newline.
const QByteArray kStreamLineEnd = QByteArrayLiteral("\n");
#endif

// The cache folder the log falls back to: Qt's test location, never the user's own.
QString cacheFolder()
{
    // With test mode on, as init() and echoLine() set it, this points at Qt's test cache location.
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

// This test program started again as `--echo FOLDER LINE`: writes LINE to an echoing
// log in FOLDER, so the parent can read its standard error.
int echoLine(const QString &folder, const QString &line)
{
    // The child is a separate process, so it must turn on test mode itself to reach the same cache
    // location the parent may have blocked.
    QStandardPaths::setTestModeEnabled(true);
    // The second argument turns on echoing to standard error.
    RunLog log(folder, true);
    log.write(line);
    return 0;
}

// Makes the cache folder impossible to create: a regular file stands where it would be.
bool blockCacheFolder()
{
    const QString cache = cacheFolder();
    // Clears the location, creates its parent, then writes a file at its path; returns false if
    // any step fails, which callers check with QVERIFY.
    return QDir(cache).removeRecursively() && QDir().mkpath(QFileInfo(cache).path()) &&
           writeFile(cache, "a file, not a folder");
}

// A folder no one can write into, root included: its parent is a regular file.
QString unwritableFolder(const QTemporaryDir &dir)
{
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    // Creates the blocker only once, so a second call within one test reuses it.
    if (!QFileInfo::exists(blocker))
        writeFile(blocker, "a file, not a folder");
    // The returned path can never be created, because the blocker is a regular file and cannot
    // hold entries.
    return blocker + QStringLiteral("/folder");
}

} // namespace

class TestRunLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void write_lines_appendedToEarlierRuns();
    void write_crossingLimit_movesLogToOlderAndBeginsAgain_data();
    void write_crossingLimit_movesLogToOlderAndBeginsAgain();
    void write_manyLines_pairStaysBoundedAndLosesNothingAtTheSeam();
    void construct_programFolderUnwritable_usesCacheFolder_data();
    void construct_programFolderUnwritable_usesCacheFolder();
    void construct_logNotARegularFile_writesInCacheAndSaysWhy_data();
    void construct_logNotARegularFile_writesInCacheAndSaysWhy();
    void write_hugeLine_earlierLinesAndOlderLogStay();
    void write_nowhereWritable_doesNothing();
    void write_folderGoneDuringRun_doesNothing();
    void write_echo_linesGoToStandardError_data();
    void write_echo_linesGoToStandardError();

private:
    // Recreated in every init() and destroyed in cleanup(), so each test starts with an empty
    // folder.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRunLog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Nothing of these tests reaches the user's own cache folder.
    QStandardPaths::setTestModeEnabled(true);
    // Both calls are needed, because blockCacheFolder() may have left a file where the folder
    // belongs.
    QFile::remove(cacheFolder());
    QDir(cacheFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("program"))));
}

void TestRunLog::cleanup()
{
    QFile::remove(cacheFolder());
    QDir(cacheFolder()).removeRecursively();
    const QString program = m_dir->filePath(QStringLiteral("program"));
    // Gives back write permission after the read-only case, so the temporary folder can be
    // removed.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_dir.reset();
}

void TestRunLog::write_lines_appendedToEarlierRuns()
{
    const QString program = m_dir->filePath(QStringLiteral("program"));
    const QString path = program + QStringLiteral("/orvelle.log");
    // A log left by an earlier run must be kept and added to, not replaced.
    QVERIFY(writeFile(path, "earlier run\n"));

    RunLog log(program, false);
    // path() reports native separators, so the expected path is converted too.
    QCOMPARE(log.path(), QDir::toNativeSeparators(path));
    log.write(QStringLiteral("first | 画图工具"));
    log.write(QStringLiteral("second"));

    // Non-ASCII text is written as UTF-8, and each write adds exactly one line end.
    QCOMPARE(readFile(path), QStringLiteral("earlier run\nfirst | 画图工具\nsecond\n").toUtf8());
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".1")));
}

void TestRunLog::write_crossingLimit_movesLogToOlderAndBeginsAgain_data()
{
    QTest::addColumn<qint64>("present");
    QTest::addColumn<bool>("moved");

    // The line written is 20 bytes with its line end.
    QTest::newRow("fits exactly") << RunLog::kRotateBytes - 20 << false;
    // One byte more than the exact fit makes present + 20 exceed kRotateBytes, so the log moves
    // before the line is written.
    QTest::newRow("one byte over") << RunLog::kRotateBytes - 19 << true;
    QTest::newRow("log already at the limit") << RunLog::kRotateBytes << true;
}

void TestRunLog::write_crossingLimit_movesLogToOlderAndBeginsAgain()
{
    QFETCH(qint64, present);
    QFETCH(bool, moved);

    const QString program = m_dir->filePath(QStringLiteral("program"));
    const QString path = program + QStringLiteral("/orvelle.log");
    const QString older = path + QStringLiteral(".1");
    // present - 1 filler bytes plus a newline, so the file is exactly present bytes long.
    const QByteArray earlier = QByteArray(present - 1, 'x') + '\n';
    QVERIFY(writeFile(path, earlier));
    QVERIFY(writeFile(older, "the run before\n"));

    RunLog log(program, false);
    const QString line = QStringLiteral("nineteen characters");
    log.write(line);

    if (moved) {
        // Moving replaces the older '.1' file, so the run before is gone and the new log holds
        // only the new line.
        QCOMPARE(readFile(older), earlier);
        QCOMPARE(readFile(path), line.toUtf8() + '\n');
    } else {
        QCOMPARE(readFile(older), QByteArray("the run before\n"));
        QCOMPARE(readFile(path), earlier + line.toUtf8() + '\n');
        // Reaching the limit exactly is still allowed: the exact-fit row leaves the file at
        // kRotateBytes.
        QCOMPARE(QFileInfo(path).size(), RunLog::kRotateBytes);
    }
}

void TestRunLog::write_manyLines_pairStaysBoundedAndLosesNothingAtTheSeam()
{
    const QString program = m_dir->filePath(QStringLiteral("program"));
    const QString path = program + QStringLiteral("/orvelle.log");
    RunLog log(program, false);

    // About 3.5 MiB of numbered lines: the log is moved three times.
    const QString padding(1000, u'.');
    // Each line is about 1005 bytes: its number, a space, the padding and a newline.
    const int count = 3600;
    for (int i = 0; i < count; ++i)
        log.write(QString::number(i) + u' ' + padding);

    const QByteArray current = readFile(path);
    const QByteArray older = readFile(path + QStringLiteral(".1"));
    QVERIFY(current.size() <= RunLog::kRotateBytes);
    QVERIFY(older.size() <= RunLog::kRotateBytes);
    // The older file was filled until the next line would cross the limit, so it falls short of it
    // by less than about one line.
    QVERIFY(older.size() > RunLog::kRotateBytes - 1100);
    // The two files hold the last lines, each whole, without a gap between them.
    const QByteArrayList lines = (older + current).split('\n');
    QCOMPARE(lines.last(), QByteArray());
    // lines ends with an empty element after the final newline, so lines.size() - 1 lines survive,
    // and the first of them is number count minus that.
    const int first = count - int(lines.size() - 1);
    for (int i = 0; i + 1 < lines.size(); ++i)
        QCOMPARE(lines.at(i), (QString::number(first + i) + u' ' + padding).toUtf8());
}

void TestRunLog::construct_programFolderUnwritable_usesCacheFolder_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("folder under a regular file") << QStringLiteral("under a file");
    QTest::newRow("read-only folder") << QStringLiteral("read-only");
}

void TestRunLog::construct_programFolderUnwritable_usesCacheFolder()
{
    QFETCH(QString, how);

    QString program = m_dir->filePath(QStringLiteral("program"));
    if (how == QStringLiteral("under a file")) {
        program = unwritableFolder(*m_dir);
    } else {
        // Leaves read and execute but no write for the owner; cleanup() restores write.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        // Permissions do not stop root (as in CI): this case cannot be made there.
        if (QFile probe(program + QStringLiteral("/probe")); probe.open(QIODevice::WriteOnly)) {
            // The probe file is removed before skipping, so nothing is left behind in the folder.
            probe.remove();
            QSKIP("this user writes into read-only folders");
        }
    }

    RunLog log(program, false);
    // Both ways of blocking the program folder end in the same fallback file in the cache
    // location.
    QCOMPARE(log.path(), QDir::toNativeSeparators(cacheFolder() + QStringLiteral("/orvelle.log")));
    log.write(QStringLiteral("in the cache"));
    QCOMPARE(readFile(log.path()), QByteArray("in the cache\n"));
}

void TestRunLog::construct_logNotARegularFile_writesInCacheAndSaysWhy_data()
{
    QTest::addColumn<QString>("what");

    QTest::newRow("a link to a user's file") << QStringLiteral("symlink");
    QTest::newRow("a link that leads nowhere") << QStringLiteral("dangling");
    QTest::newRow("a second name of a user's file") << QStringLiteral("hardlink");
    QTest::newRow("a pipe nobody reads") << QStringLiteral("fifo");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void TestRunLog::construct_logNotARegularFile_writesInCacheAndSaysWhy()
{
    QFETCH(QString, what);

    const QString program = m_dir->filePath(QStringLiteral("program"));
    const QString path = program + QStringLiteral("/orvelle.log");
    const QString target = m_dir->filePath(QStringLiteral("users-file"));
    // The user's file lies outside the program folder; the links and second name planted below
    // point at it.
    QVERIFY(writeFile(target, "the user's own\n"));
#ifdef Q_OS_WIN
    // Links, second names and pipes are planted with POSIX calls; a folder stands for them.
    if (what != QStringLiteral("folder"))
        QSKIP("a POSIX file kind");
    QVERIFY(QDir().mkdir(path));
#else
    // The POSIX calls take the paths in the file system's encoding.
    const QByteArray pathBytes = QFile::encodeName(path);
    const QByteArray targetBytes = QFile::encodeName(target);
    if (what == QStringLiteral("symlink"))
        QCOMPARE(::symlink(targetBytes.constData(), pathBytes.constData()), 0);
    else if (what == QStringLiteral("dangling"))
        QCOMPARE(::symlink((targetBytes + ".gone").constData(), pathBytes.constData()), 0);
    else if (what == QStringLiteral("hardlink"))
        QCOMPARE(::link(targetBytes.constData(), pathBytes.constData()), 0);
    else if (what == QStringLiteral("fifo"))
        QCOMPARE(::mkfifo(pathBytes.constData(), 0644), 0);
    else
        QVERIFY(QDir().mkdir(path));
#endif

    // A pipe would hold this forever if the log waited for a reader.
    RunLog log(program, false);
    log.write(QStringLiteral("a line of the run"));

    // The log must not write through a link or second name, nor create the missing target of a
    // dangling link.
    QCOMPARE(readFile(target), QByteArray("the user's own\n"));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".gone")));
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QCOMPARE(log.path(), QDir::toNativeSeparators(cache + QStringLiteral("/orvelle.log")));
    const QByteArrayList lines = readFile(log.path()).split('\n');
    // Expected: a first line naming the unusable path with the marker text, the run's line, and an
    // empty element after the last newline.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).contains(QDir::toNativeSeparators(path).toUtf8()) &&
                 lines.at(0).contains("不是普通文件"),
             lines.at(0).constData());
    QCOMPARE(lines.at(1), QByteArray("a line of the run"));
}

void TestRunLog::write_hugeLine_earlierLinesAndOlderLogStay()
{
    const QString program = m_dir->filePath(QStringLiteral("program"));
    const QString path = program + QStringLiteral("/orvelle.log");
    QVERIFY(writeFile(path + QStringLiteral(".1"), "the run before\n"));

    RunLog log(program, false);
    log.write(QStringLiteral("earlier line"));
    // The 4 MiB line alone is larger than kRotateBytes.
    log.write(QStringLiteral("huge | ") + QString(4 << 20, u'R'));
    log.write(QStringLiteral("the end"));

    // The untouched '.1' file shows the huge line did not move the log.
    QCOMPARE(readFile(path + QStringLiteral(".1")), QByteArray("the run before\n"));
    const QByteArrayList lines = readFile(path).split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QByteArray("earlier line"));
    // The stored line is cut to about kLineBytes, with at most 100 bytes over it allowed, and
    // carries the marker text checked next.
    QVERIFY(lines.at(1).size() <= RunLog::kLineBytes + 100);
    QVERIFY(lines.at(1).contains("已截断"));
    QCOMPARE(lines.at(2), QByteArray("the end"));
}

void TestRunLog::write_nowhereWritable_doesNothing()
{
    QVERIFY(blockCacheFolder());

    RunLog log(unwritableFolder(*m_dir), false);
    // With no usable place at all, path() is empty and writes are dropped.
    QCOMPARE(log.path(), QString());
    log.write(QStringLiteral("nowhere"));
    // A line twice kRotateBytes would cause a move if a log existed; no file may appear.
    log.write(QString(2 * RunLog::kRotateBytes, u'x'));
    // Only the two entries the test itself made may exist afterwards.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("blocker"), QStringLiteral("program")}));
}

void TestRunLog::write_folderGoneDuringRun_doesNothing()
{
    const QString program = m_dir->filePath(QStringLiteral("program"));
    RunLog log(program, false);
    QCOMPARE(log.path(), QDir::toNativeSeparators(program + QStringLiteral("/orvelle.log")));
    // Replacing the folder with a regular file of the same name leaves the chosen log path
    // unusable.
    QVERIFY(QDir(program).removeRecursively());
    QVERIFY(writeFile(program, "a file now"));

    log.write(QStringLiteral("after the folder went"));
    // The file now standing at the folder's path stays exactly as it was.
    QCOMPARE(readFile(program), QByteArray("a file now"));
    // The place is chosen once: a run's lines never move elsewhere halfway.
    QCOMPARE(log.path(), QDir::toNativeSeparators(program + QStringLiteral("/orvelle.log")));
    QVERIFY(!QFileInfo::exists(cacheFolder() + QStringLiteral("/orvelle.log")));
}

void TestRunLog::write_echo_linesGoToStandardError_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("shown");

    // The byte sequence in the middle passes through as raw UTF-8, so the expected output is the
    // same bytes.
    const QByteArray plain = "plugin | failed | \xE7\x94\xBB | HTTP 404";
    QTest::newRow("log written too") << true << plain << plain;
    // Echoing does not depend on whether a log file could be opened.
    QTest::newRow("no log can be written") << false << plain << plain;
    // What a server sends reaches a terminal without its escapes.
    QTest::newRow("a terminal's escapes")
        << true << QByteArray("404 Not Found \x1b[31mRED\x1b]0;TITLE\x07\x1b[2J")
        << QByteArray("404 Not Found  [31mRED ]0;TITLE  [2J");
}

void TestRunLog::write_echo_linesGoToStandardError()
{
    QFETCH(bool, writable);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, shown);

    QString program = m_dir->filePath(QStringLiteral("program"));
    if (!writable) {
        program = unwritableFolder(*m_dir);
        // Blocks the cache too, so the child finds no place for a log at all.
        QVERIFY(blockCacheFolder());
    }
    QProcess child;
    // Starts this executable again; main() sees --echo with exactly three arguments after the
    // program name.
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kEchoArgument), program, QString::fromUtf8(line)});
    // waitForFinished uses Qt's default timeout, so a hung child fails the test instead of
    // blocking it.
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // UTF-8 on a pipe, on every system.
    QCOMPARE(child.readAllStandardError(), shown + kStreamLineEnd);
    // Nothing may go to standard output.
    QCOMPARE(child.readAllStandardOutput(), QByteArray());
    if (writable)
        QCOMPARE(readFile(program + QStringLiteral("/orvelle.log")), shown + '\n');
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Must come before qExec, so the child writes its one line and exits without running any test.
    if (argc == 4 && std::strcmp(argv[1], kEchoArgument) == 0)
        return echoLine(app.arguments().at(2), app.arguments().at(3));
    TestRunLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runlog.moc"
