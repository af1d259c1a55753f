#include "platform/signedserials.h"
#include "platform/files.h"
#include "testfiles.h"
#include "testlinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

class TestSignedSerials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void load_stateFile_givesHighestOrZero_data();
    void load_stateFile_givesHighestOrZero();
    void accept_higherSerial_isKeptForTheNextRun();
    void accept_lowerOrEqualSerial_changesNothing();
    void accept_damagedState_isWrittenAfresh_data();
    void accept_damagedState_isWrittenAfresh();
    void accept_stateCannotBeWritten_failsAndKeepsHighest();

private:
    QString statePath() const { return m_dir->filePath(SignedSerials::fileName()); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSignedSerials::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSignedSerials::cleanup()
{
    m_dir.reset();
}

void TestSignedSerials::load_stateFile_givesHighestOrZero_data()
{
    QTest::addColumn<QByteArray>("content"); // "<absent>", "<link>", "<folder>" or the bytes
    QTest::addColumn<quint64>("highest");
    QTest::addColumn<bool>("damaged");

    QTest::newRow("absent") << QByteArrayLiteral("<absent>") << quint64(0) << false;
    QTest::newRow("as written") << QByteArrayLiteral("manifest-serial 1765000000\n")
                                << quint64(1765000000) << false;
    QTest::newRow("no final line end")
        << QByteArrayLiteral("manifest-serial 42") << quint64(42) << false;
    QTest::newRow("zero") << QByteArrayLiteral("manifest-serial 0\n") << quint64(0) << false;
    QTest::newRow("largest") << QByteArrayLiteral("manifest-serial 18446744073709551615\n")
                             << std::numeric_limits<quint64>::max() << false;

    QTest::newRow("empty") << QByteArray() << quint64(0) << true;
    QTest::newRow("cut in the key") << QByteArrayLiteral("manifest-ser") << quint64(0) << true;
    QTest::newRow("no digits") << QByteArrayLiteral("manifest-serial \n") << quint64(0) << true;
    QTest::newRow("past 64 bits") << QByteArrayLiteral("manifest-serial 18446744073709551616\n")
                                  << quint64(0) << true;
    QTest::newRow("negative") << QByteArrayLiteral("manifest-serial -5\n") << quint64(0) << true;
    QTest::newRow("leading zero") << QByteArrayLiteral("manifest-serial 07\n") << quint64(0)
                                  << true;
    QTest::newRow("CR LF") << QByteArrayLiteral("manifest-serial 7\r\n") << quint64(0) << true;
    QTest::newRow("second line") << QByteArrayLiteral("manifest-serial 7\nmanifest-serial 9\n")
                                 << quint64(0) << true;
    QTest::newRow("zeros from a crash") << QByteArray(4096, '\0') << quint64(0) << true;
    QTest::newRow("link to a valid state elsewhere")
        << QByteArrayLiteral("<link>") << quint64(0) << true;
    QTest::newRow("folder") << QByteArrayLiteral("<folder>") << quint64(0) << true;
}

void TestSignedSerials::load_stateFile_givesHighestOrZero()
{
    QFETCH(QByteArray, content);
    QFETCH(quint64, highest);
    QFETCH(bool, damaged);

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    if (content == "<link>") {
        const QString target = elsewhere.filePath(QStringLiteral("state"));
        QVERIFY(writeFile(target, "manifest-serial 99\n"));
        PLANT_LINK(target, statePath());
    } else if (content == "<folder>") {
        QVERIFY(QDir().mkdir(statePath()));
    } else if (content != "<absent>") {
        QVERIFY(writeFile(statePath(), content));
    }

    const SignedSerials serials = SignedSerials::load(m_dir->path());
    QCOMPARE(serials.highestManifestSerial(), highest);
    QCOMPARE(serials.stateWasDamaged(), damaged);
}

void TestSignedSerials::accept_higherSerial_isKeptForTheNextRun()
{
    SignedSerials serials = SignedSerials::load(m_dir->path());
    QVERIFY(serials.accept(1765000000));
    QCOMPARE(serials.highestManifestSerial(), quint64(1765000000));
    QVERIFY(serials.accept(1765000001));

    const SignedSerials next = SignedSerials::load(m_dir->path());
    QCOMPARE(next.highestManifestSerial(), quint64(1765000001));
    QVERIFY(!next.stateWasDamaged());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{SignedSerials::fileName()});
}

void TestSignedSerials::accept_lowerOrEqualSerial_changesNothing()
{
    const QByteArray state = "manifest-serial 500\n";
    QVERIFY(writeFile(statePath(), state));
    SignedSerials serials = SignedSerials::load(m_dir->path());

    QVERIFY(serials.accept(499));
    QVERIFY(serials.accept(500));
    QVERIFY(serials.accept(0));

    QCOMPARE(serials.highestManifestSerial(), quint64(500));
    QCOMPARE(readFile(statePath()), state);
}

void TestSignedSerials::accept_damagedState_isWrittenAfresh_data()
{
    QTest::addColumn<bool>("link");

    QTest::newRow("junk") << false;
    QTest::newRow("link to a file elsewhere") << true;
}

void TestSignedSerials::accept_damagedState_isWrittenAfresh()
{
    QFETCH(bool, link);

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    QVERIFY(writeFile(target, "not ours"));
    if (link)
        PLANT_LINK(target, statePath());
    else
        QVERIFY(writeFile(statePath(), "\x01\x02junk"));

    SignedSerials serials = SignedSerials::load(m_dir->path());
    QVERIFY(serials.stateWasDamaged());
    QVERIFY(serials.accept(3));

    QCOMPARE(readFile(statePath()), QByteArrayLiteral("manifest-serial 3\n"));
    QVERIFY(QFileInfo(statePath()).isFile() && !QFileInfo(statePath()).isSymLink());
    QCOMPARE(readFile(target), QByteArrayLiteral("not ours"));
    QCOMPARE(SignedSerials::load(m_dir->path()).highestManifestSerial(), quint64(3));
}

void TestSignedSerials::accept_stateCannotBeWritten_failsAndKeepsHighest()
{
    QVERIFY(writeFile(statePath(), "manifest-serial 10\n"));
    SignedSerials serials = SignedSerials::load(m_dir->path());
    QVERIFY(QFile::remove(statePath()));
    // A non-empty folder cannot be replaced by a file.
    QVERIFY(QDir().mkpath(statePath() + QStringLiteral("/inside")));

    QVERIFY(!serials.accept(11));
    QCOMPARE(serials.highestManifestSerial(), quint64(10));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestSignedSerials)
#include "tst_signedserials.moc"
