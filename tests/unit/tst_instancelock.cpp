#include "platform/instancelock.h"
#include "platform/files.h"
#include "testfiles.h"
#include "testlinks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char kHoldArgument[] = "--hold";
constexpr int kHolderBusy = 3;

// The other instance: this test program started again with --hold FOLDER. It says "held"
// or "busy" on one line and, when it holds the lock, keeps it until its input ends.
int holdLock(const QString &folder)
{
    InstanceLock lock(folder);
    if (!lock.acquire()) {
        std::fputs("busy\n", stdout);
        return kHolderBusy;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

// Starts a holder on `folder` and waits for its first line.
QByteArray startHolder(QProcess &holder, const QString &folder)
{
    holder.start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(kHoldArgument), folder});
    if (!holder.waitForStarted())
        return QByteArray();
    while (!holder.canReadLine()) {
        if (!holder.waitForReadyRead(30000))
            return holder.readAll();
    }
    return holder.readLine().trimmed();
}

} // namespace

class TestInstanceLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void acquire_freeFolder_holdsAndLeavesLockFile();
    void acquire_otherProcessHolds_failsWithReasonUntilItEnds_data();
    void acquire_otherProcessHolds_failsWithReasonUntilItEnds();
    void acquire_heldHere_otherProcessIsRefused();
    void acquire_lockFileReplacedByOther_failsAndTouchesNothing_data();
    void acquire_lockFileReplacedByOther_failsAndTouchesNothing();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_holder;
};

void TestInstanceLock::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestInstanceLock::cleanup()
{
    if (m_holder.state() != QProcess::NotRunning) {
        m_holder.kill();
        m_holder.waitForFinished();
    }
    m_dir.reset();
}

void TestInstanceLock::acquire_freeFolder_holdsAndLeavesLockFile()
{
    // A lock file from an earlier run that ended is no obstacle.
    const QString lockPath = m_dir->filePath(InstanceLock::fileName());
    QVERIFY(writeFile(lockPath, QByteArray()));
    {
        InstanceLock lock(m_dir->path());
        QVERIFY(!lock.isHeld());
        QVERIFY(lock.acquire());
        QVERIFY(lock.isHeld());
        QVERIFY(!lock.failure());
        QVERIFY(lock.failureReason().isEmpty());
        QVERIFY(lock.acquire());
    }
    QVERIFY(QFileInfo(lockPath).isFile());
    InstanceLock next(m_dir->path());
    QVERIFY(next.acquire());
}

void TestInstanceLock::acquire_otherProcessHolds_failsWithReasonUntilItEnds_data()
{
    QTest::addColumn<bool>("killed");

    QTest::newRow("holder killed") << true;
    QTest::newRow("holder ends") << false;
}

void TestInstanceLock::acquire_otherProcessHolds_failsWithReasonUntilItEnds()
{
    QFETCH(bool, killed);

    QCOMPARE(startHolder(m_holder, m_dir->path()), QByteArrayLiteral("held"));

    InstanceLock lock(m_dir->path());
    QVERIFY(!lock.acquire());
    QVERIFY(!lock.isHeld());
    QCOMPARE(lock.failure(), std::optional(InstanceLock::Failure::HeldByAnother));
    QVERIFY(!lock.failureReason().isEmpty());
    QVERIFY(!lock.acquire());

    if (killed) {
        m_holder.kill();
    } else {
        m_holder.closeWriteChannel();
    }
    QVERIFY(m_holder.waitForFinished(30000));
    QCOMPARE(m_holder.exitStatus() == QProcess::CrashExit, killed);

    QVERIFY(lock.acquire());
    QVERIFY(!lock.failure());
}

void TestInstanceLock::acquire_heldHere_otherProcessIsRefused()
{
    {
        InstanceLock lock(m_dir->path());
        QVERIFY(lock.acquire());
        QCOMPARE(startHolder(m_holder, m_dir->path()), QByteArrayLiteral("busy"));
        QVERIFY(m_holder.waitForFinished(30000));
        QCOMPARE(m_holder.exitCode(), kHolderBusy);
    }
    QCOMPARE(startHolder(m_holder, m_dir->path()), QByteArrayLiteral("held"));
}

void TestInstanceLock::acquire_lockFileReplacedByOther_failsAndTouchesNothing_data()
{
    QTest::addColumn<QString>("planted");

    QTest::newRow("link to an outside file") << QStringLiteral("link");
    QTest::newRow("dangling link") << QStringLiteral("dangling");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("program folder missing") << QStringLiteral("no folder");
}

void TestInstanceLock::acquire_lockFileReplacedByOther_failsAndTouchesNothing()
{
    QFETCH(QString, planted);

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString outside = elsewhere.filePath(QStringLiteral("outside.txt"));
    const QString missing = elsewhere.filePath(QStringLiteral("missing.txt"));
    QVERIFY(writeFile(outside, QByteArrayLiteral("outside")));
    QString folder = m_dir->path();
    const QString lockPath = m_dir->filePath(InstanceLock::fileName());
    if (planted == u"link")
        PLANT_LINK(outside, lockPath);
    else if (planted == u"dangling")
        PLANT_LINK(missing, lockPath);
    else if (planted == u"folder")
        QVERIFY(QDir().mkdir(lockPath));
    else
        folder = m_dir->filePath(QStringLiteral("missing"));

    InstanceLock lock(folder);
    QVERIFY(!lock.acquire());
    QCOMPARE(lock.failure(), std::optional(InstanceLock::Failure::CannotOpen));
    QVERIFY(!lock.failureReason().isEmpty());
    QCOMPARE(readFile(outside), QByteArrayLiteral("outside"));
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("missing"))));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], kHoldArgument) == 0)
        return holdLock(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestInstanceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instancelock.moc"
