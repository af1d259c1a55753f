/*
 * Tests SignedSerials, which keeps the highest serial seen for each key id and signed role in a
 * state file inside a directory. Each test first calls load() on that directory and then accept().
 * The rows pin what load() accepts: a version 2 header line, upper-case key text, the roles
 * manifest and list, serials from 1 to 2^63-1, and LF line ends. Anything else gives Damaged,
 * while every line that still parses keeps its serial. The accept() tests cover persisting a
 * higher serial, leaving the file alone when nothing rises, setting a damaged state aside once
 * before writing a new one, failing without raising the serial when the file can't be written, and
 * refusing to write over a state that can't be read. init() gives every test function, and every
 * data row, its own temporary directory.
 */
#include "platform/signedserials.h"
#include "platform/files.h"
#include "testfiles.h"
#include "testlinks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <memory>

namespace {

// Two keys as they stand in signature files, and as the state file names them.
const QByteArray kOld = QByteArray::fromHex("8454b2e13c34044d");
// The tests pass kOld to highest() and accept(), but the expected file contents use kOldText, so
// each binary/text pair must name the same key.
const QByteArray kOldText = "4D04343CE1B25484";
const QByteArray kNew = QByteArray::fromHex("0ba9a8998fc16356");
const QByteArray kNewText = "5663C18F99A8A90B";

// Every row meant to be Good is built with this header; rows that drop it, or start with another
// first line, come out Damaged.
QByteArray state(const QByteArray &lines)
{
    return "orvelle-state 2\n" + lines;
}

} // namespace

// Registered so Found can be a data column and be read back with QFETCH.
Q_DECLARE_METATYPE(SignedSerials::Found)

class TestSignedSerials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void load_stateFile_givesHighestPerKeyAndRole_data();
    void load_stateFile_givesHighestPerKeyAndRole();
    void accept_higherSerial_isKeptForTheNextRun();
    void accept_lowerOrEqualSerial_changesNothing();
    void accept_keysAndRoles_neverHoldEachOtherBack();
    void accept_damagedState_isSetAsideAndNothingReadIsLowered_data();
    void accept_damagedState_isSetAsideAndNothingReadIsLowered();
    void accept_stateCannotBeWritten_failsAndKeepsHighest();
    void accept_unreadableState_isToldAndNeverWrittenOver();

private:
    // The file name comes from SignedSerials itself, so the tests follow it if it changes.
    QString statePath() const { return m_dir->filePath(SignedSerials::fileName()); }
    // Used to show that no temporary file or extra set-aside copy is left beside the state.
    QStringList entries() const { return entriesIn(m_dir->path()); }

    // Held by pointer so init() can replace it with a fresh directory and cleanup() can delete it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSignedSerials::init()
{
    // QtTest runs init() before every data row, so no row sees a state file left by another.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSignedSerials::cleanup()
{
    // Deletes the directory together with whatever the test left in it.
    m_dir.reset();
}

void TestSignedSerials::load_stateFile_givesHighestPerKeyAndRole_data()
{
    QTest::addColumn<QByteArray>("content"); // "<absent>", "<link>", "<folder>" or the bytes
    QTest::addColumn<quint64>("oldManifest");
    QTest::addColumn<quint64>("oldList");
    QTest::addColumn<quint64>("newManifest");
    QTest::addColumn<SignedSerials::Found>("found");

    using F = SignedSerials::Found;
    // No file at all is Absent rather than Damaged, and it leaves an empty reading problem.
    QTest::newRow("absent") << QByteArrayLiteral("<absent>") << quint64(0) << quint64(0)
                            << quint64(0) << F::Absent;
    // The layout as accept() writes it: one "<key text> <role> <serial>" line per key and role,
    // after the header.
    QTest::newRow("as written") << state(kOldText + " manifest 42\n" + kOldText + " list 17\n" +
                                         kNewText + " manifest 5\n")
                                << quint64(42) << quint64(17) << quint64(5) << F::Good;
    // A header with no lines is a good, empty state.
    QTest::newRow("header only") << state("") << quint64(0) << quint64(0) << quint64(0) << F::Good;
    // A missing line end after the last complete line still reads as good.
    QTest::newRow("no final line end")
        << state(kOldText + " list 17") << quint64(0) << quint64(17) << quint64(0) << F::Good;
    // 2^63-1 is the largest serial that reads as good.
    QTest::newRow("largest serial")
        << state(kOldText + " manifest 9223372036854775807\n") << quint64(9223372036854775807ULL)
        << quint64(0) << quint64(0) << F::Good;

    // An empty file differs from an absent one: it has no header, so it is Damaged.
    QTest::newRow("empty") << QByteArray() << quint64(0) << quint64(0) << quint64(0) << F::Damaged;
    QTest::newRow("zeros from a crash")
        << QByteArray(4096, '\0') << quint64(0) << quint64(0) << quint64(0) << F::Damaged;
    // A line without a key id is not carried over to any key, so nothing is held.
    QTest::newRow("one serial for every key, as once kept")
        << QByteArrayLiteral("manifest-serial 7\n") << quint64(0) << quint64(0) << quint64(0)
        << F::Damaged;
    // Whatever still reads counts: a damaged state never lowers what it holds.
    QTest::newRow("header lost, lines intact")
        << QByteArray(kOldText + " manifest 42\n" + kNewText + " manifest 5\n") << quint64(42)
        << quint64(0) << quint64(5) << F::Damaged;
    // Only the garbled list line is lost; the two manifest lines around it still count.
    QTest::newRow("one line garbled") << state(kOldText + " manifest 42\n" + kOldText +
                                               " list 1\x01\x02\n" + kNewText + " manifest 5\n")
                                      << quint64(42) << quint64(0) << quint64(5) << F::Damaged;
    // The cut final line is dropped; the complete line before it keeps 42.
    QTest::newRow("cut in its last line") << state(kOldText + " manifest 42\n" + kOldText + " li")
                                          << quint64(42) << quint64(0) << quint64(0) << F::Damaged;
    // A key and role listed twice marks the state damaged, and the larger serial wins: 42 then 90
    // gives 90.
    QTest::newRow("a key and role twice: the higher counts")
        << state(kOldText + " manifest 42\n" + kOldText + " manifest 90\n") << quint64(90)
        << quint64(0) << quint64(0) << F::Damaged;
    // One past 2^63-1 is dropped, not clamped, so the key keeps 0.
    QTest::newRow("serial past 2^63-1") << state(kOldText + " manifest 9223372036854775808\n")
                                        << quint64(0) << quint64(0) << quint64(0) << F::Damaged;
    // Zero is not a valid serial, so the line counts as damage rather than a value.
    QTest::newRow("serial zero") << state(kOldText + " manifest 0\n") << quint64(0) << quint64(0)
                                 << quint64(0) << F::Damaged;
    // Key text must be upper case; the lower-case line does not match kOld at all.
    QTest::newRow("key id in lower case") << state(kOldText.toLower() + " manifest 42\n")
                                          << quint64(0) << quint64(0) << quint64(0) << F::Damaged;
    // A role other than manifest or list makes the line unreadable.
    QTest::newRow("unknown role") << state(kOldText + " plugin 42\n") << quint64(0) << quint64(0)
                                  << quint64(0) << F::Damaged;
    // A CR before the line end spoils the whole line, so the state holds 0 for kOld.
    QTest::newRow("CR LF") << state(kOldText + " manifest 42\r\n") << quint64(0) << quint64(0)
                           << quint64(0) << F::Damaged;
    // The link points at a valid state holding 99, yet load() neither follows nor reads it:
    // Damaged, with 0 everywhere.
    QTest::newRow("link to a good state elsewhere")
        << QByteArrayLiteral("<link>") << quint64(0) << quint64(0) << quint64(0) << F::Damaged;
    QTest::newRow("folder") << QByteArrayLiteral("<folder>") << quint64(0) << quint64(0)
                            << quint64(0) << F::Damaged;
}

void TestSignedSerials::load_stateFile_givesHighestPerKeyAndRole()
{
    QFETCH(QByteArray, content);
    QFETCH(quint64, oldManifest);
    QFETCH(quint64, oldList);
    QFETCH(quint64, newManifest);
    QFETCH(SignedSerials::Found, found);

    // The link target lives outside m_dir, so a 99 appearing would prove the link was followed.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    if (content == "<link>") {
        const QString target = elsewhere.filePath(QStringLiteral("state"));
        QVERIFY(writeFile(target, state(kOldText + " manifest 99\n")));
        PLANT_LINK(target, statePath());
    } else if (content == "<folder>") {
        QVERIFY(QDir().mkdir(statePath()));
    } else if (content != "<absent>") {
        QVERIFY(writeFile(statePath(), content));
    }

    // load() takes the directory, not the file path, and works out the state file name itself.
    const SignedSerials serials = SignedSerials::load(m_dir->path());
    QCOMPARE(serials.found(), found);
    QCOMPARE(serials.highest(kOld, SignedRole::Manifest), oldManifest);
    QCOMPARE(serials.highest(kOld, SignedRole::List), oldList);
    QCOMPARE(serials.highest(kNew, SignedRole::Manifest), newManifest);
    // No row writes a kNew list line, so this catches any serial leaking across keys or roles.
    QCOMPARE(serials.highest(kNew, SignedRole::List), quint64(0));
    // A reading problem text is present exactly when found() is neither Absent nor Good.
    QCOMPARE(serials.readingProblem().isEmpty(),
             found == SignedSerials::Found::Absent || found == SignedSerials::Found::Good);
}

void TestSignedSerials::accept_higherSerial_isKeptForTheNextRun()
{
    // Starts from an empty directory, so the first accept() creates the state file.
    SignedSerials serials = SignedSerials::load(m_dir->path());
    // accept() raises the in-memory highest at once, before any reload.
    QVERIFY(serials.accept(kOld, SignedRole::Manifest, 1765000000).ok);
    QCOMPARE(serials.highest(kOld, SignedRole::Manifest), quint64(1765000000));
    QVERIFY(serials.accept(kOld, SignedRole::List, 12).ok);
    // 1765000001 beats the stored 1765000000, so it replaces it.
    QVERIFY(serials.accept(kOld, SignedRole::Manifest, 1765000001).ok);

    // A second load() proves the serials were written to disk, not just kept in memory.
    const SignedSerials next = SignedSerials::load(m_dir->path());
    QCOMPARE(next.found(), SignedSerials::Found::Good);
    QCOMPARE(next.highest(kOld, SignedRole::Manifest), quint64(1765000001));
    QCOMPARE(next.highest(kOld, SignedRole::List), quint64(12));
    // The file is compared byte for byte: the raised manifest line still comes before the list
    // line that was added after it.
    QCOMPARE(readFile(statePath()),
             state(kOldText + " manifest 1765000001\n" + kOldText + " list 12\n"));
    // Only the state file remains, so any intermediate file used for writing is gone.
    QCOMPARE(entries(), QStringList{SignedSerials::fileName()});
}

void TestSignedSerials::accept_lowerOrEqualSerial_changesNothing()
{
    const QByteArray content = state(kOldText + " manifest 500\n");
    QVERIFY(writeFile(statePath(), content));
    SignedSerials serials = SignedSerials::load(m_dir->path());

    // A lower serial still returns ok; the test pins only that it raises nothing.
    QVERIFY(serials.accept(kOld, SignedRole::Manifest, 499).ok);
    // An equal serial is handled like a lower one.
    QVERIFY(serials.accept(kOld, SignedRole::Manifest, 500).ok);

    QCOMPARE(serials.highest(kOld, SignedRole::Manifest), quint64(500));
    // Byte-identical content shows that neither call rewrote the file.
    QCOMPARE(readFile(statePath()), content);
}

void TestSignedSerials::accept_keysAndRoles_neverHoldEachOtherBack()
{
    // A leaked key signed the largest serial; the new key starts low, and lists count apart.
    QVERIFY(writeFile(statePath(), state(kOldText + " manifest 9223372036854775807\n")));
    // The old key's maximum does not affect the new key, which still starts at 0.
    SignedSerials serials = SignedSerials::load(m_dir->path());
    QCOMPARE(serials.highest(kNew, SignedRole::Manifest), quint64(0));
    QVERIFY(serials.accept(kNew, SignedRole::Manifest, 5).ok);
    QVERIFY(serials.accept(kNew, SignedRole::List, 3).ok);

    const SignedSerials next = SignedSerials::load(m_dir->path());
    // Rewriting the state for the new key keeps the old key's line intact.
    QCOMPARE(next.highest(kOld, SignedRole::Manifest), quint64(9223372036854775807ULL));
    QCOMPARE(next.highest(kNew, SignedRole::Manifest), quint64(5));
    QCOMPARE(next.highest(kNew, SignedRole::List), quint64(3));
    // kOld holds only a manifest serial; the kNew list serial does not appear under it.
    QCOMPARE(next.highest(kOld, SignedRole::List), quint64(0));
}

void TestSignedSerials::accept_damagedState_isSetAsideAndNothingReadIsLowered_data()
{
    QTest::addColumn<QString>("kind"); // "junk", "partly readable", "link" or "folder"
    QTest::addColumn<QByteArray>("expected");

    // Nothing in junk is readable, so the new state holds only the accepted serial.
    QTest::newRow("junk") << QStringLiteral("junk") << state(kNewText + " manifest 3\n");
    // The readable kNew manifest 40 beats the accepted 3 and is kept, and kOld list 7 is carried
    // over too.
    QTest::newRow("partly readable") << QStringLiteral("partly readable")
                                     << state(kNewText + " manifest 40\n" + kOldText + " list 7\n");
    QTest::newRow("link to a file elsewhere")
        << QStringLiteral("link") << state(kNewText + " manifest 3\n");
    QTest::newRow("folder") << QStringLiteral("folder") << state(kNewText + " manifest 3\n");
}

void TestSignedSerials::accept_damagedState_isSetAsideAndNothingReadIsLowered()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // Its content must survive, which shows accept() never writes through a link.
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    QVERIFY(writeFile(target, "not ours"));
    QByteArray damaged = "\x01\x02junk";
    if (kind == u"link") {
        PLANT_LINK(target, statePath());
    } else if (kind == u"folder") {
        // Made with a file name inside, so the folder is non-empty.
        QVERIFY(QDir().mkpath(statePath() + QStringLiteral("/inside")));
    } else {
        // The middle line is garbled while the lines before and after it stay readable.
        if (kind == u"partly readable")
            damaged = kNewText + " manifest 40\n\x01\x02\n" + kOldText + " list 7\n";
        QVERIFY(writeFile(statePath(), damaged));
    }

    SignedSerials serials = SignedSerials::load(m_dir->path());
    QCOMPARE(serials.found(), SignedSerials::Found::Damaged);
    // On a Damaged state, the first accept() moves the old entry aside and then writes a fresh
    // state.
    const SignedSerials::Recorded recorded = serials.accept(kNew, SignedRole::Manifest, 3);
    QVERIFY(recorded.ok);

    // The new state holds the new serial and all that could be read, never less.
    QCOMPARE(readFile(statePath()), expected);
    // The new state is a regular file, even where a link stood before.
    QVERIFY(QFileInfo(statePath()).isFile() && !QFileInfo(statePath()).isSymLink());
    // The damaged one is kept beside it as it was, for whoever looks into it.
    const QString aside = serials.setAsideName();
    QVERIFY(aside.startsWith(SignedSerials::fileName() + QStringLiteral(".damaged-")));
    // The returned remark names the set-aside file so it can be shown to the user.
    QVERIFY(recorded.remark.contains(aside));
    // Exactly the new state and one set-aside entry remain.
    QCOMPARE(entries(), (QStringList{SignedSerials::fileName(), aside}));
    const QFileInfo asideInfo(m_dir->filePath(aside));
    // The entry is moved as it was: a link still points at its target, a folder stays a folder,
    // and a file keeps its bytes.
    if (kind == u"link")
        QCOMPARE(asideInfo.symLinkTarget(), target);
    else if (kind == u"folder")
        QVERIFY(asideInfo.isDir());
    else
        QCOMPARE(readFile(asideInfo.filePath()), damaged);
    QCOMPARE(readFile(target), QByteArrayLiteral("not ours"));

    // Set aside once: later serials of the run go into the new state.
    QVERIFY(serials.accept(kNew, SignedRole::List, 9).ok);
    // A second accept() in the same run sets nothing else aside.
    QCOMPARE(entries().size(), 2);
    // It writes into the new state, which then reads back with the list serial 9.
    QCOMPARE(SignedSerials::load(m_dir->path()).highest(kNew, SignedRole::List), quint64(9));
}

void TestSignedSerials::accept_stateCannotBeWritten_failsAndKeepsHighest()
{
    QVERIFY(writeFile(statePath(), state(kOldText + " manifest 10\n")));
    SignedSerials serials = SignedSerials::load(m_dir->path());
    // Removed after load(), so memory still holds manifest 10 while the path on disk is about to
    // be blocked.
    QVERIFY(QFile::remove(statePath()));
    // A non-empty folder cannot be replaced by a file.
    QVERIFY(QDir().mkpath(statePath() + QStringLiteral("/inside")));

    // Writing fails because the path is now a non-empty folder.
    const SignedSerials::Recorded recorded = serials.accept(kOld, SignedRole::Manifest, 11);
    QVERIFY(!recorded.ok);
    // The remark names the serial that could not be recorded.
    QVERIFY(recorded.remark.contains(QStringLiteral("11")));
    // A failed write does not raise the in-memory highest either: it stays at 10.
    QCOMPARE(serials.highest(kOld, SignedRole::Manifest), quint64(10));
    // Nothing was set aside and no stray file was left.
    QCOMPARE(entries(), QStringList{SignedSerials::fileName()});
}

void TestSignedSerials::accept_unreadableState_isToldAndNeverWrittenOver()
{
#ifdef Q_OS_WIN
    QSKIP("a file its owner cannot read is made with POSIX permissions");
#endif
#ifdef Q_OS_UNIX
    // Running as root, the permission test would read the file anyway, so it has to run under
    // another user.
    if (::geteuid() == 0) {
        // Root reads any file: the test runs again, alone, as an ordinary user, from a copy
        // that user may start.
        QTemporaryDir copy;
        // The copy sits in a fresh temporary directory, away from any directory the ordinary user
        // could not enter.
        const QString program = copy.filePath(QStringLiteral("tst_signedserials"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        // Other users get read and execute on the directory, so they can reach and start the copy.
        QVERIFY(QFile::setPermissions(copy.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // setpriv switches to an unprivileged uid and gid and clears supplementary groups, then
        // runs only this test function by name.
        child.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), program,
                     QStringLiteral("accept_unreadableState_isToldAndNeverWrittenOver")});
        // If setpriv cannot be started, the check is skipped instead of failed.
        if (!child.waitForStarted())
            QSKIP("setpriv is not here to run this as an ordinary user");
        QVERIFY(child.waitForFinished(30000));
        // The child's merged output becomes the failure message when it does not exit cleanly with
        // 0.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAll().constData());
        // The root run stops here; the child does the actual check.
        return;
    }
#endif
    const QByteArray content = state(kOldText + " manifest 42\n");
    QVERIFY(writeFile(statePath(), content));
    // Removes every permission, so the owner can no longer read the file.
    QVERIFY(QFile::setPermissions(statePath(), QFile::Permissions()));

    SignedSerials serials = SignedSerials::load(m_dir->path());
    // A file that exists but cannot be read gives Unreadable, not Damaged.
    QCOMPARE(serials.found(), SignedSerials::Found::Unreadable);
    // The reading problem text must carry this fixed phrase.
    QVERIFY(serials.readingProblem().contains(QStringLiteral("不会被改写")));
    // A later read may well give 42 or more: nothing lower is ever written over it.
    QVERIFY(!serials.accept(kOld, SignedRole::Manifest, 7).ok);
    // The unknown kNew is refused too, because writing any serial would replace the file holding
    // kOld's.
    QVERIFY(!serials.accept(kNew, SignedRole::Manifest, 7).ok);

    // Read permission is restored only so the test can compare the bytes.
    QVERIFY(QFile::setPermissions(statePath(), QFile::ReadOwner | QFile::WriteOwner));
    // The content is byte-identical, so neither accept() touched the file.
    QCOMPARE(readFile(statePath()), content);
    QCOMPARE(entries(), QStringList{SignedSerials::fileName()});
}

// Runs with a QCoreApplication, which the root branch needs for applicationFilePath().
QTEST_GUILESS_MAIN(TestSignedSerials)
#include "tst_signedserials.moc"
