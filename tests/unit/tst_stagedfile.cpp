/*
 * Tests a class that stages a file's new content in a temporary file, in a working folder beside
 * the destination, and puts it in place only on commit. Each test gets a fresh temporary folder
 * from init, and cleanup removes it, unmounting any small file system first. Helpers build byte
 * patterns, processes that have ended or are still running, a reader that holds a file open, and
 * leftover temporary files named for another process. The tests drive StagedFile through open,
 * write, then commit or discard, and check removeLeftovers, the Files helpers, links, long names,
 * locked destinations and full disks.
 */
#include "platform/files.h"
#include "testfiles.h"
#include "testlinks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Lets the durability enum be a column type in the data-driven tests below, where QFETCH reads it
// back.
Q_DECLARE_METATYPE(StagedFile::Durability)

namespace {

// Folders are left out, so a working folder beside the destination never shows in the comparisons;
// hidden and system entries are kept, so a temporary file left behind would.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Bytes that show a lost, repeated or reordered piece, and a missing CR LF conversion.
QByteArray pattern(qsizetype size, int seed)
{
    // Uninitialized is enough because the loop sets every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

// The id of a process that has ended: this test program, asked only for its test names.
qint64 endedProcessId()
{
    // The program is started with an option that makes it print its test names and exit, so it
    // ends quickly without running any test.
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
    // Returns 0 when the process cannot start; callers check for a positive id.
    if (!process.waitForStarted())
        return 0;
    // The id is read while the process may still run, since QProcess reports 0 once none is
    // running.
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

// A process that runs until its input ends: another instance, still writing.
class RunningProcess final
{
public:
    // Both commands wait on standard input, so the process stays alive until the destructor closes
    // it; start is not checked here, and callers check id() instead.
    RunningProcess()
    {
#ifdef Q_OS_WIN
        m_process.start(QStringLiteral("cmd.exe"), {QStringLiteral("/Q")});
#else
        m_process.start(QStringLiteral("cat"), QStringList());
#endif
        m_process.waitForStarted();
    }
    ~RunningProcess()
    {
        // Closing input makes the process end by itself; it is killed only if it has not ended
        // within ten seconds, and the last wait collects it after a kill.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    qint64 id() const
    {
        return m_process.processId();
    }

private:
    QProcess m_process;
};

// Another program reading a file, as a virus scanner reads a new program: on Windows it
// opens the file without letting anyone rename or delete it meanwhile.
class FileReader final
{
public:
    // On Windows, sharing only reading keeps others from renaming over or deleting the file while
    // the handle is open; elsewhere a plain read-only open sets no such lock.
    explicit FileReader(const QString &path)
    {
#ifdef Q_OS_WIN
        const QString native = QDir::toNativeSeparators(path);
        m_handle =
            CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        m_open = m_handle != INVALID_HANDLE_VALUE;
#else
        m_file.setFileName(path);
        m_open = m_file.open(QIODevice::ReadOnly);
#endif
    }
    ~FileReader()
    {
        close();
    }
    bool isOpen() const
    {
        return m_open;
    }
    void close()
    {
        // The lock is needed because close can run on a helper thread and on the test thread;
        // m_open makes every call after the first do nothing.
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open)
            return;
#ifdef Q_OS_WIN
        CloseHandle(m_handle);
#else
        m_file.close();
#endif
        m_open = false;
    }

private:
    std::mutex m_mutex;
    bool m_open = false;
#ifdef Q_OS_WIN
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    QFile m_file;
#endif
};

// What a run of process `pid` left when it was killed while writing `destination`: a
// temporary file of ours, last written `minutesAgo`.
QString leftoverOf(const QString &destination, int minutesAgo,
                   qint64 pid = QCoreApplication::applicationPid())
{
    // A name as the staged file makes it; the file itself is discarded (Windows renames no
    // file that is open) and written again under the other process's id.
    QString written;
    {
        // The staged file lives only in this block, so its destructor removes the temporary file
        // before a file of the same name is written under another id.
        StagedFile staged(destination);
        if (!staged.open())
            return QString();
        written = staged.temporaryPath();
    }
    // Replaces the last "~<own id>-" in the name with "~<pid>-"; with the default pid the name
    // stays as it was.
    const QString own = u'~' + QString::number(QCoreApplication::applicationPid()) + u'-';
    const QString leftover = QString(written).replace(written.lastIndexOf(own), own.size(),
                                                      u'~' + QString::number(pid) + u'-');
    // An existing file of that name is never overwritten: the helper returns an empty string, as
    // it does when writing fails.
    if (QFileInfo::exists(leftover) || !writeFile(leftover, QByteArrayLiteral("partial")))
        return QString();
    QFile file(leftover);
    // Opening for appending leaves the content intact, and setting the time on the open file makes
    // the leftover look last written that many minutes ago.
    if (!file.open(QIODevice::Append) ||
        !file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo),
                          QFileDevice::FileModificationTime))
        return QString();
    return leftover;
}

} // namespace

class TestStagedFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void commit_destination_takesNewBytes_data();
    void commit_destination_takesNewBytes();
    void discardOrDestruction_existingDestination_staysAndTemporaryGoes_data();
    void discardOrDestruction_existingDestination_staysAndTemporaryGoes();
    void commit_16MiBPlusOneIn1024BytePieces_isExact();
    void removeLeftovers_mixedFolder_removesOnlyTemporaryFiles();
    void open_workFolderCannotBeMade_failsNamingItAndTouchesNothing_data();
    void open_workFolderCannotBeMade_failsNamingItAndTouchesNothing();
    void open_twoWritersOfOneDestination_neitherDisturbsTheOther();
    void commit_longestPlainNames_temporaryNameFitsTheLimit_data();
    void commit_longestPlainNames_temporaryNameFitsTheLimit();
    void createNew_nameTaken_failsAndLeavesWhatIsThere_data();
    void createNew_nameTaken_failsAndLeavesWhatIsThere();
    void commit_destinationIsLink_replacesTheLinkItself_data();
    void commit_destinationIsLink_replacesTheLinkItself();
    void fileKinds_onlyRegularFilesThatAreNotLinksCount_data();
    void fileKinds_onlyRegularFilesThatAreNotLinksCount();
    void open_destinationInMissingFolder_fails();
    void commit_destinationBeingRead_waitsForTheReaderOrFails_data();
    void commit_destinationBeingRead_waitsForTheReaderOrFails();
    void commit_diskFull_failsAndKeepsDestination_data();
    void commit_diskFull_failsAndKeepsDestination();

private:
    // Made anew in init for each test row and removed in cleanup, so no test sees another's files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Set only by the disk-full test once its mount succeeds, so cleanup knows what to unmount.
    QString m_mountPoint;
};

void TestStagedFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestStagedFile::cleanup()
{
    // The mount is undone while its folder still exists, before the temporary folder that holds it
    // is removed.
    if (!m_mountPoint.isEmpty()) {
        QProcess::execute(QStringLiteral("umount"), {m_mountPoint});
        m_mountPoint.clear();
    }
    m_dir.reset();
}

void TestStagedFile::commit_destination_takesNewBytes_data()
{
    // Four rows: each durability, both over an existing file and for a new one.
    QTest::addColumn<StagedFile::Durability>("durability");
    QTest::addColumn<bool>("destinationExists");

    QTest::newRow("cached, over an older file") << StagedFile::Durability::Cached << true;
    QTest::newRow("synced, over an older file") << StagedFile::Durability::Synced << true;
    QTest::newRow("cached, new file") << StagedFile::Durability::Cached << false;
    QTest::newRow("synced, new file") << StagedFile::Durability::Synced << false;
}

void TestStagedFile::commit_destination_takesNewBytes()
{
    QFETCH(StagedFile::Durability, durability);
    QFETCH(bool, destinationExists);

    const QString destination = m_dir->filePath(QStringLiteral("update.exe"));
    // Longer than the new content: a file written over in place would keep its tail.
    const QByteArray old = pattern(10000, 1);
    if (destinationExists)
        QVERIFY(writeFile(destination, old));
    // Given its length because of the zero byte inside; the CR LF, lone LF and high bytes would
    // show any text-mode conversion or cut at a zero byte.
    const QByteArray fresh = QByteArray("new\r\n\0\xB2\xE5\xBC\xFE\n", 12) + pattern(3000, 2);

    StagedFile staged(destination);
    QCOMPARE(staged.destination(), destination);
    // Before open there is no temporary file, so its path is empty.
    QVERIFY(staged.temporaryPath().isEmpty());
    QVERIFY(staged.open());
    const QFileInfo temporary(staged.temporaryPath());
    // In the working folder beside the destination: never among the user's files.
    QCOMPARE(temporary.absolutePath(), Files::workFolderOf(QFileInfo(destination).absolutePath()));
#ifdef Q_OS_WIN
    const QString work = QDir::toNativeSeparators(temporary.absolutePath());
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(work.utf16()));
    // On Windows the working folder must carry the hidden attribute.
    QVERIFY(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0);
#endif
    QVERIFY(temporary.fileName().startsWith(QStringLiteral("update.exe~")));
    QVERIFY(StagedFile::isTemporaryName(temporary.fileName()));
    QVERIFY(Files::isRegularNotLink(staged.temporaryPath()));
    // Two writes split at byte 100 check that writes append in order.
    QVERIFY(staged.write(fresh.left(100)));
    QVERIFY(staged.write(fresh.mid(100)));

    // Until commit the destination is as it was, or still absent.
    QCOMPARE(QFileInfo::exists(destination), destinationExists);
    if (destinationExists)
        QCOMPARE(readFile(destination), old);

    QVERIFY(staged.commit(durability));
    QCOMPARE(readFile(destination), fresh);
    // Only the destination is left: the temporary file is gone, and the working folder is a
    // folder, which filesIn does not list.
    QCOMPARE(filesIn(m_dir->path()), QStringList{QStringLiteral("update.exe")});
}

void TestStagedFile::discardOrDestruction_existingDestination_staysAndTemporaryGoes_data()
{
    QTest::addColumn<bool>("callDiscard");
    QTest::addColumn<bool>("writeFirst");

    // Covers both ways of giving up, each with and without content written.
    QTest::newRow("discard after writing") << true << true;
    QTest::newRow("destruction after writing") << false << true;
    QTest::newRow("discard after opening") << true << false;
    QTest::newRow("destruction after opening") << false << false;
}

void TestStagedFile::discardOrDestruction_existingDestination_staysAndTemporaryGoes()
{
    QFETCH(bool, callDiscard);
    QFETCH(bool, writeFirst);

    const QString destination = m_dir->filePath(QStringLiteral("soft.ini"));
    const QByteArray old = QByteArray("A|u1\r\n\0\xFF|u2\n", 13) + pattern(5000, 3);
    QVERIFY(writeFile(destination, old));

    {
        StagedFile staged(destination);
        QVERIFY(staged.open());
        if (writeFirst)
            QVERIFY(staged.write(pattern(20000, 4)));
        // The temporary file exists from open on, even with nothing written.
        QVERIFY(QFileInfo::exists(staged.temporaryPath()));
        if (callDiscard) {
            staged.discard();
            QVERIFY(!QFileInfo::exists(staged.temporaryPath()));
        }
    }

    // Neither way of giving up touches the destination, and no file is left beside it.
    QCOMPARE(readFile(destination), old);
    QCOMPARE(filesIn(m_dir->path()), QStringList{QStringLiteral("soft.ini")});
}

void TestStagedFile::commit_16MiBPlusOneIn1024BytePieces_isExact()
{
    const QString destination = m_dir->filePath(QStringLiteral("big.bin"));
    QVERIFY(writeFile(destination, QByteArrayLiteral("old")));
    // 16 MiB is a whole number of 1024-byte pieces, so the loop writes 16384 full pieces and then
    // a last piece of one byte.
    constexpr qsizetype size = 16 * 1024 * 1024 + 1;
    const QByteArray content = pattern(size, 5);

    StagedFile staged(destination);
    QVERIFY(staged.open());
    for (qsizetype at = 0; at < size; at += 1024) {
        if (!staged.write(content.mid(at, 1024)))
            QFAIL(qPrintable(QStringLiteral("write failed at %1").arg(at)));
    }
    QVERIFY(staged.commit(StagedFile::Durability::Cached));

    const QByteArray written = readFile(destination);
    QCOMPARE(written.size(), size);
    QVERIFY(written == content);
    QCOMPARE(filesIn(m_dir->path()), QStringList{QStringLiteral("big.bin")});
}

void TestStagedFile::removeLeftovers_mixedFolder_removesOnlyTemporaryFiles()
{
    const QDir dir(m_dir->path());
    const QString outside = m_dir->filePath(QStringLiteral("outside.bin"));
    QVERIFY(writeFile(outside, QByteArrayLiteral("not ours")));
    QVERIFY(dir.mkdir(QStringLiteral("Pelmora")));
    const QString folder = dir.filePath(QStringLiteral("Pelmora"));
    const QDir pelmora(folder);
    const QDir work(Files::workFolderOf(folder));

    // The id of an ended process, so some leftovers below look as if their writer was killed.
    const qint64 ended = endedProcessId();
    QVERIFY(ended > 0);
    // The leftovers the call must remove: those of this process aged 60 and 11 minutes, including
    // names with a leading dot and non-ASCII letters, and one of the ended process only just
    // written.
    const QStringList leftovers{
        leftoverOf(pelmora.filePath(QStringLiteral("a.exe")), 60),
        leftoverOf(pelmora.filePath(QStringLiteral("setup.ini")), 11),
        leftoverOf(pelmora.filePath(QStringLiteral(".hidden")), 60),
        leftoverOf(pelmora.filePath(QStringLiteral(u"插件.exe")), 60),
        // Its writer was killed a moment ago.
        leftoverOf(pelmora.filePath(QStringLiteral("killed.exe")), 0, ended)};
    for (const QString &path : leftovers) {
        QVERIFY(!path.isEmpty() && QFileInfo::exists(path));
        // Every leftover is made in the working folder of Pelmora, not in Pelmora itself.
        QCOMPARE(QFileInfo(path).absolutePath(), work.absolutePath());
    }
    // Other instances that are still writing: this process, and another one.
    const RunningProcess running;
    QVERIFY(running.id() > 0);
    // Leftovers expected to stay: one of this process aged one minute, and one of the running
    // process just written.
    const QString young = leftoverOf(pelmora.filePath(QStringLiteral("b.exe")), 1);
    const QString otherInstance =
        leftoverOf(pelmora.filePath(QStringLiteral("c.exe")), 0, running.id());
    QVERIFY(!young.isEmpty() && !otherInstance.isEmpty());
    // In the working folder a link under our name is only in the way: it goes, what it
    // leads to stays. Where the system makes no links (testlinks.h) the rest is still
    // checked.
    const QString linkLikeOurs =
        work.filePath(QStringLiteral("c.exe~%1-0123456789abcdef.orvelle-part").arg(ended));
    const bool linked = Files::makeLink(outside, linkLikeOurs);
#ifndef Q_OS_WIN
    // Outside Windows a link must be made; on Windows making links may be refused, and the other
    // checks run anyway.
    QVERIFY(linked);
#else
    Q_UNUSED(linked);
#endif
    // Files of the user's own in Pelmora, also ones named exactly as our temporary files
    // were named there before, and names in the working folder that are not ours.
    const QStringList userFiles{
        pelmora.filePath(QStringLiteral("a.exe")),
        pelmora.filePath(QStringLiteral("report~%1-0123456789abcdef.orvelle-part").arg(ended)),
        pelmora.filePath(QStringLiteral("b.exe.orvelle-part")),
        work.filePath(QStringLiteral("b.exe.orvelle-part")),
        work.filePath(QStringLiteral("~%1-0123456789abcdef.orvelle-part").arg(ended)),
        work.filePath(QStringLiteral("d~%1-0123456789ABCDEF.orvelle-part").arg(ended)),
        work.filePath(QStringLiteral("e~0123456789abcdef.orvelle-part")),
        work.filePath(QStringLiteral("f~%1-0123456789abcdef.orvelle-part.txt").arg(ended))};
    for (const QString &path : userFiles) {
        QVERIFY2(writeFile(path, QByteArrayLiteral("x")), qPrintable(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-30),
                                 QFileDevice::FileModificationTime));
    }
    // A leftover of the folder above is not this folder's.
    const QString above = leftoverOf(dir.filePath(QStringLiteral("p.exe")), 60);
    QVERIFY(!above.isEmpty());

    StagedFile::removeLeftovers(folder);

    for (const QString &path : leftovers)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    // Everything else stays: user files, the young leftover, the live instance's leftover and the
    // parent folder's leftover.
    for (const QString &path : userFiles + QStringList{young, otherInstance, above})
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    // The link is gone and the file it led to is unchanged.
    QVERIFY(!Files::isLink(linkLikeOurs));
    QCOMPARE(readFile(outside), QByteArrayLiteral("not ours"));
}

void TestStagedFile::open_workFolderCannotBeMade_failsNamingItAndTouchesNothing_data()
{
    // Each row blocks the working folder in another way: a file of its name, a link to another
    // folder, or a parent folder that cannot be written.
    QTest::addColumn<QString>("inItsPlace");

    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("a link to someone else's folder") << QStringLiteral("link");
    QTest::newRow("nothing, in a read-only folder") << QStringLiteral("read-only");
}

void TestStagedFile::open_workFolderCannotBeMade_failsNamingItAndTouchesNothing()
{
    QFETCH(QString, inItsPlace);

    const QString folder = m_dir->filePath(QStringLiteral("Pelmora"));
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString work = Files::workFolderOf(folder);
    const QString destination = folder + QStringLiteral("/a.exe");
    QVERIFY(writeFile(destination, QByteArrayLiteral("previous")));
    // A file named as a leftover of an ended process, in the folder a link would lead to; if the
    // link were followed, cleanup or open could delete or change it.
    const QString theirs =
        elsewhere + QStringLiteral("/a.exe~%1-0123456789abcdef.orvelle-part").arg(endedProcessId());
    QVERIFY(writeFile(theirs, QByteArrayLiteral("theirs")));
    if (inItsPlace == u"file") {
        QVERIFY(writeFile(work, QByteArrayLiteral("a plugin named .orvelle")));
    } else if (inItsPlace == u"link") {
        PLANT_LINK(elsewhere, work);
    } else {
        // The owner keeps read and search rights but loses writing; if a test folder can still be
        // made, the user ignores permissions and the row is skipped.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        if (QDir(folder).mkdir(QStringLiteral("probe")))
            QSKIP("this user writes in read-only folders (root)");
    }

    // Cleaning up first checks that removeLeftovers does not follow the blocking link or fail on
    // the file.
    StagedFile::removeLeftovers(folder);
    StagedFile staged(destination);
    const bool opened = staged.open();
    // Writing is allowed again before any check, so a failing check cannot leave a folder that the
    // temporary folder's removal cannot clear.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVERIFY(!opened);
    // The error names the working folder in native form, so a user can find what is in the way.
    QVERIFY2(staged.errorString().contains(QDir::toNativeSeparators(work)),
             qPrintable(staged.errorString()));
    // After a failed open, commit must fail too and leave the destination alone.
    QVERIFY(!staged.commit(StagedFile::Durability::Cached));
    QCOMPARE(readFile(destination), QByteArrayLiteral("previous"));
    QCOMPARE(readFile(theirs), QByteArrayLiteral("theirs"));
    if (inItsPlace == u"file")
        QCOMPARE(readFile(work), QByteArrayLiteral("a plugin named .orvelle"));
    QCOMPARE(Files::isLink(work), inItsPlace == u"link");
}

void TestStagedFile::open_twoWritersOfOneDestination_neitherDisturbsTheOther()
{
    const QString destination = m_dir->filePath(QStringLiteral("setup.exe"));
    QVERIFY(writeFile(destination, QByteArrayLiteral("old")));
    StagedFile first(destination);
    StagedFile second(destination);
    QVERIFY(first.open());
    QVERIFY(second.open());
    // Two writers of one destination each get their own temporary file.
    QVERIFY(first.temporaryPath() != second.temporaryPath());
    QVERIFY(first.write(pattern(5000, 8)));
    QVERIFY(second.write(pattern(7000, 9)));

    // Cleaning up while both are open removes neither, as this process is live and both files are
    // new.
    StagedFile::removeLeftovers(m_dir->path());
    QVERIFY(first.commit(StagedFile::Durability::Cached));
    QCOMPARE(readFile(destination), pattern(5000, 8));
    // The first commit leaves the second writer's temporary file in place, and it can still be
    // written.
    QVERIFY(QFileInfo::exists(second.temporaryPath()));
    QVERIFY(second.write(pattern(1000, 10)));
    QVERIFY(second.commit(StagedFile::Durability::Cached));

    // The last commit wins, with everything the second writer wrote.
    QCOMPARE(readFile(destination), pattern(7000, 9) + pattern(1000, 10));
    QCOMPARE(filesIn(m_dir->path()), QStringList{QStringLiteral("setup.exe")});
}

void TestStagedFile::commit_longestPlainNames_temporaryNameFitsTheLimit_data()
{
    QTest::addColumn<QString>("name");

    // 246 plus ".exe" is 250 bytes, and 251 plus ".exe" reaches the 255-byte limit for a name.
    QTest::newRow("250 ASCII characters") << QString(246, u'a') + QStringLiteral(".exe");
    QTest::newRow("255 ASCII characters") << QString(251, u'b') + QStringLiteral(".exe");
    // Each of these characters takes three bytes in UTF-8: 84 times 3 is 252.
    QTest::newRow("84 Chinese characters, 252 bytes") << QString(84, QChar(0x63D2));
    // Four bytes and two UTF-16 units each: a cut must not split one.
    QString faces;
    for (int i = 0; i < 63; ++i)
        faces += QString::fromUcs4(U"\U0001F600");
    QTest::newRow("63 characters outside the BMP, 252 bytes") << faces;
    // "xy", 252 bytes of faces and "z" make 255 bytes, so a cut to make room for the suffix lands
    // inside a four-byte character.
    QTest::newRow("cut falls inside a character outside the BMP")
        << QStringLiteral("xy") + faces + QStringLiteral("z");
}

void TestStagedFile::commit_longestPlainNames_temporaryNameFitsTheLimit()
{
    QFETCH(QString, name);
    // Every row is a name the file system can take.
    QVERIFY(name.toUtf8().size() <= 255);

    const QString destination = m_dir->filePath(name);
    StagedFile staged(destination);
    QVERIFY(staged.open());
    const QString temporaryName = QFileInfo(staged.temporaryPath()).fileName();
    // The temporary name adds a suffix, so for the longest names the base must be shortened to
    // keep the whole within 255 bytes.
    QVERIFY2(temporaryName.toUtf8().size() <= 255, qPrintable(temporaryName));
    QVERIFY(StagedFile::isTemporaryName(temporaryName));
    // Equality after a round trip through UTF-8 shows no surrogate pair was split, since a lone
    // half cannot survive the conversion.
    QCOMPARE(QString::fromUtf8(temporaryName.toUtf8()), temporaryName);
    // The part before the last '~' is a start of the destination name: it is only shortened at the
    // end.
    QVERIFY(name.startsWith(temporaryName.left(temporaryName.lastIndexOf(u'~'))));
    QVERIFY(staged.write(QByteArrayLiteral("whole")));
    QVERIFY(staged.commit(StagedFile::Durability::Cached));
    QCOMPARE(readFile(destination), QByteArrayLiteral("whole"));
    QCOMPARE(filesIn(m_dir->path()), QStringList{name});
}

void TestStagedFile::createNew_nameTaken_failsAndLeavesWhatIsThere_data()
{
    // Rows put a file, a link to a file, a link to nothing and a link to a folder on a name in the
    // temporary-file form.
    QTest::addColumn<QString>("planted");

    QTest::newRow("regular file") << QStringLiteral("file");
    QTest::newRow("link to an outside file") << QStringLiteral("link");
    QTest::newRow("dangling link") << QStringLiteral("dangling");
    QTest::newRow("link to a folder") << QStringLiteral("folder link");
}

void TestStagedFile::createNew_nameTaken_failsAndLeavesWhatIsThere()
{
    QFETCH(QString, planted);

    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Pelmora")));
    const QString outside = m_dir->filePath(QStringLiteral("outside.bin"));
    const QString missing = m_dir->filePath(QStringLiteral("missing.bin"));
    QVERIFY(writeFile(outside, QByteArrayLiteral("outside")));
    const QString path =
        m_dir->filePath(QStringLiteral("Pelmora/a.bin~1-0123456789abcdef.orvelle-part"));
    if (planted == u"file")
        QVERIFY(writeFile(path, QByteArrayLiteral("mine")));
    else if (planted == u"link")
        PLANT_LINK(outside, path);
    else if (planted == u"dangling")
        PLANT_LINK(missing, path);
    else
        PLANT_LINK(m_dir->path(), path);

    QFile file;
    // In each row creating a new file there must fail and leave the QFile closed.
    QVERIFY(!Files::createNew(file, path));
    QVERIFY(!file.isOpen());
    // Nothing is written through a link: the outside file is unchanged and the missing target is
    // not made.
    QCOMPARE(readFile(outside), QByteArrayLiteral("outside"));
    QVERIFY(!QFileInfo::exists(missing));
    // What was planted is still there: a link stays a link.
    QCOMPARE(Files::isLink(path), planted != u"file");
}

void TestStagedFile::commit_destinationIsLink_replacesTheLinkItself_data()
{
    QTest::addColumn<bool>("dangling");

    QTest::newRow("link to an outside file") << false;
    QTest::newRow("dangling link") << true;
}

void TestStagedFile::commit_destinationIsLink_replacesTheLinkItself()
{
    QFETCH(bool, dangling);

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString outside = elsewhere.filePath(QStringLiteral("outside.bin"));
    if (!dangling)
        QVERIFY(writeFile(outside, QByteArrayLiteral("outside")));
    const QString destination = m_dir->filePath(QStringLiteral("a.bin"));
    // The destination is a link to a file in another folder, or to a name with no file.
    PLANT_LINK(outside, destination);

    StagedFile staged(destination);
    QVERIFY(staged.open());
    QVERIFY(staged.write(QByteArrayLiteral("downloaded")));
    QVERIFY(staged.commit(StagedFile::Durability::Synced));

    // After commit the destination is a regular file in place of the link.
    QVERIFY(Files::isRegularNotLink(destination));
    QCOMPARE(readFile(destination), QByteArrayLiteral("downloaded"));
    // The target of the link is not written or created.
    if (dangling)
        QVERIFY(!QFileInfo::exists(outside));
    else
        QCOMPARE(readFile(outside), QByteArrayLiteral("outside"));
}

void TestStagedFile::fileKinds_onlyRegularFilesThatAreNotLinksCount_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("regular");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<bool>("link");

    // Columns: regular means a regular file that is not a link, plain adds that it is not hidden,
    // and link is set for every kind of link, dangling or not.
    QTest::newRow("regular file") << QStringLiteral("file") << true << true << false;
    QTest::newRow("hidden regular file") << QStringLiteral("hidden") << true << false << false;
    // The outside file has the same length, so a length of 4096 alone would not tell the link from
    // a regular file.
    QTest::newRow("link to an outside file of the same length")
        << QStringLiteral("link") << false << false << true;
    QTest::newRow("dangling link") << QStringLiteral("dangling") << false << false << true;
    QTest::newRow("folder") << QStringLiteral("folder") << false << false << false;
    QTest::newRow("link to a folder") << QStringLiteral("folder link") << false << false << true;
    QTest::newRow("nothing") << QStringLiteral("missing") << false << false << false;
}

void TestStagedFile::fileKinds_onlyRegularFilesThatAreNotLinksCount()
{
    QFETCH(QString, kind);
    QFETCH(bool, regular);
    QFETCH(bool, plain);
    QFETCH(bool, link);

    const QByteArray content = pattern(4096, 11);
    const QString outside = m_dir->filePath(QStringLiteral("outside.exe"));
    QVERIFY(writeFile(outside, content));
    const QString path =
        m_dir->filePath(kind == u"hidden" ? QStringLiteral(".a.exe") : QStringLiteral("a.exe"));
    if (kind == u"file" || kind == u"hidden")
        QVERIFY(writeFile(path, content));
    else if (kind == u"link")
        PLANT_LINK(outside, path);
    else if (kind == u"dangling")
        PLANT_LINK(m_dir->filePath(QStringLiteral("gone.exe")), path);
    else if (kind == u"folder")
        QVERIFY(QDir().mkdir(path));
    else if (kind == u"folder link")
        PLANT_LINK(QDir::tempPath(), path);

    QCOMPARE(Files::isRegularNotLink(path), regular);
    QCOMPARE(Files::isPlainFile(path), plain);
    QCOMPARE(Files::isLink(path), link);
    // A length is given only for regular files that are not links; every other kind, a link to a
    // 4096-byte file too, gives no length.
    QCOMPARE(Files::fileLength(path), regular ? std::optional<qint64>(4096) : std::nullopt);
}

void TestStagedFile::open_destinationInMissingFolder_fails()
{
    const QString missing = m_dir->filePath(QStringLiteral("missing"));
    const QString destination = missing + QStringLiteral("/a.exe");

    StagedFile staged(destination);
    // Open fails when the destination's folder is missing; write and commit then fail too, and the
    // folder is not created.
    QVERIFY(!staged.open());
    QVERIFY(!staged.write(QByteArrayLiteral("data")));
    QVERIFY(!staged.commit(StagedFile::Durability::Cached));
    QVERIFY(!QFileInfo::exists(missing));
}

void TestStagedFile::commit_destinationBeingRead_waitsForTheReaderOrFails_data()
{
    // 300 means the reader closes after 300 ms on another thread; -1 means it stays open until
    // commit has returned.
    QTest::addColumn<int>("readForMs");

    QTest::newRow("reader done after a moment") << 300;
    QTest::newRow("reader holds it longer than the wait") << -1;
}

void TestStagedFile::commit_destinationBeingRead_waitsForTheReaderOrFails()
{
    QFETCH(int, readForMs);

    const QString destination = m_dir->filePath(QStringLiteral("plugin.exe"));
    QVERIFY(writeFile(destination, QByteArrayLiteral("old")));
    FileReader reader(destination);
    QVERIFY(reader.isOpen());
    std::thread done;
    if (readForMs >= 0) {
        // The thread holds the reader by reference; it is joined below, before the reader goes out
        // of scope.
        done = std::thread([&reader, readForMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(readForMs));
            reader.close();
        });
    }

    StagedFile staged(destination);
    QVERIFY(staged.open());
    QVERIFY(staged.write(QByteArrayLiteral("new")));
    // On Windows commit must wait long enough for the 300 ms reader, yet give up with a reader
    // that stays.
    const bool committed = staged.commit(StagedFile::Durability::Cached);
    if (done.joinable())
        done.join();
    // Closes the reader in the row without a thread; after the thread has closed it, this does
    // nothing.
    reader.close();

#ifdef Q_OS_WIN
    const bool replaced = readForMs >= 0;
#else
    // A POSIX rename never waits for readers: they keep reading the old file.
    const bool replaced = true;
#endif
    QCOMPARE(committed, replaced);
    QCOMPARE(readFile(destination), replaced ? QByteArrayLiteral("new") : QByteArrayLiteral("old"));
    if (!replaced) {
        // A commit that gave up reports a rename error with a message.
        QCOMPARE(staged.error(), QFileDevice::RenameError);
        QVERIFY(!staged.errorString().isEmpty());
    }
    // Even a failed commit leaves no temporary file beside the destination.
    QCOMPARE(filesIn(m_dir->path()), QStringList{QStringLiteral("plugin.exe")});
}

void TestStagedFile::commit_diskFull_failsAndKeepsDestination_data()
{
    QTest::addColumn<StagedFile::Durability>("durability");
    QTest::addColumn<qsizetype>("oldSize");
    QTest::addColumn<qsizetype>("newSize");

    // Four times what the file system holds: a write is refused on the way.
    QTest::newRow("synced, far too much")
        << StagedFile::Durability::Synced << qsizetype(8 * 1024) << qsizetype(256 * 1024);
    QTest::newRow("cached, far too much")
        << StagedFile::Durability::Cached << qsizetype(8 * 1024) << qsizetype(256 * 1024);
    // An almost full disk and a few kilobytes: every write is taken, the disk refuses
    // them only when they reach it.
    QTest::newRow("synced, just too much")
        << StagedFile::Durability::Synced << qsizetype(56 * 1024) << qsizetype(12 * 1024);
    QTest::newRow("cached, just too much")
        << StagedFile::Durability::Cached << qsizetype(56 * 1024) << qsizetype(12 * 1024);
}

void TestStagedFile::commit_diskFull_failsAndKeepsDestination()
{
    QFETCH(StagedFile::Durability, durability);
    QFETCH(qsizetype, oldSize);
    QFETCH(qsizetype, newSize);

    const QString folder = m_dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkdir(folder));
    // Mounts a 64 KiB tmpfs on the folder; this needs root, and the test is skipped otherwise.
    const int mounted =
        QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=64k"), QStringLiteral("tmpfs"), folder});
    if (mounted != 0)
        QSKIP("Cannot mount a small tmpfs here (needs root)");
    // Recorded at once, so cleanup unmounts even if a later check fails.
    m_mountPoint = folder;

    const QString destination = folder + QStringLiteral("/plugin.exe");
    const QByteArray old = pattern(oldSize, 6);
    QVERIFY(writeFile(destination, old));
    const QByteArray fresh = pattern(newSize, 7);

    {
        StagedFile staged(destination);
        QVERIFY(staged.open());
        // Writes stop at the first refused piece; in the rows with little to write every piece may
        // be taken.
        for (qsizetype at = 0; at < fresh.size(); at += 1024) {
            if (!staged.write(fresh.mid(at, 1024)))
                break;
        }
        // Commit must fail with either durability and leave the old content in place.
        QVERIFY(!staged.commit(durability));
        QCOMPARE(readFile(destination), old);
        // The failed commit itself removes its temporary file, before the destructor runs.
        QVERIFY2(!QFileInfo::exists(staged.temporaryPath()),
                 "the failed commit left its temporary file on the full disk");
    }

    // Checked again after the destructor: giving up changes nothing more, and only the destination
    // remains.
    QCOMPARE(readFile(destination), old);
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("plugin.exe")});
}

// Runs the tests under a QCoreApplication without a GUI, which gives the program path and process
// id used by the helpers.
QTEST_GUILESS_MAIN(TestStagedFile)
#include "tst_stagedfile.moc"
