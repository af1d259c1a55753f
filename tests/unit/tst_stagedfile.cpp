#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(StagedFile::Durability)

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Bytes that show a lost, repeated or reordered piece, and a missing CR LF conversion.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
    return bytes;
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
    void open_destinationInMissingFolder_fails();
    void commit_diskFull_failsAndKeepsDestination_data();
    void commit_diskFull_failsAndKeepsDestination();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_mountPoint;
};

void TestStagedFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestStagedFile::cleanup()
{
    if (!m_mountPoint.isEmpty()) {
        QProcess::execute(QStringLiteral("umount"), {m_mountPoint});
        m_mountPoint.clear();
    }
    m_dir.reset();
}

void TestStagedFile::commit_destination_takesNewBytes_data()
{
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
    const QByteArray fresh = QByteArray("new\r\n\0\xB2\xE5\xBC\xFE\n", 12) + pattern(3000, 2);

    StagedFile staged(destination);
    QCOMPARE(staged.destination(), destination);
    QCOMPARE(staged.temporaryPath(), StagedFile::temporaryPathFor(destination));
    QCOMPARE(QFileInfo(staged.temporaryPath()).absolutePath(),
             QFileInfo(destination).absolutePath());
    QVERIFY(staged.open());
    QVERIFY(staged.write(fresh.left(100)));
    QVERIFY(staged.write(fresh.mid(100)));

    QCOMPARE(QFileInfo::exists(destination), destinationExists);
    if (destinationExists)
        QCOMPARE(readFile(destination), old);

    QVERIFY(staged.commit(durability));
    QCOMPARE(readFile(destination), fresh);
    QCOMPARE(filesIn(m_dir->path()), QStringList{QStringLiteral("update.exe")});
}

void TestStagedFile::discardOrDestruction_existingDestination_staysAndTemporaryGoes_data()
{
    QTest::addColumn<bool>("callDiscard");
    QTest::addColumn<bool>("writeFirst");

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
        QVERIFY(QFileInfo::exists(staged.temporaryPath()));
        if (callDiscard) {
            staged.discard();
            QVERIFY(!QFileInfo::exists(staged.temporaryPath()));
        }
    }

    QCOMPARE(readFile(destination), old);
    QCOMPARE(filesIn(m_dir->path()), QStringList{QStringLiteral("soft.ini")});
}

void TestStagedFile::commit_16MiBPlusOneIn1024BytePieces_isExact()
{
    const QString destination = m_dir->filePath(QStringLiteral("big.bin"));
    QVERIFY(writeFile(destination, QByteArrayLiteral("old")));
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
    const QStringList leftovers{
        StagedFile::temporaryPathFor(dir.filePath(QStringLiteral("a.exe"))),
        StagedFile::temporaryPathFor(dir.filePath(QStringLiteral("setup.ini"))),
        StagedFile::temporaryPathFor(dir.filePath(QStringLiteral(".hidden"))),
        StagedFile::temporaryPathFor(dir.filePath(QStringLiteral(u"插件.exe")))};
    const QString suffixInside =
        StagedFile::temporaryPathFor(dir.filePath(QStringLiteral("b.exe"))) +
        QStringLiteral(".txt");
    const QStringList kept{dir.filePath(QStringLiteral("a.exe")),
                           dir.filePath(QStringLiteral("setup.ini")),
                           dir.filePath(QStringLiteral(".hidden")), suffixInside};
    for (const QString &path : leftovers + kept)
        QVERIFY2(writeFile(path, QByteArrayLiteral("x")), qPrintable(path));
    // A leftover one folder down is not this folder's.
    QVERIFY(dir.mkdir(QStringLiteral("Pelmora")));
    const QString nested =
        StagedFile::temporaryPathFor(dir.filePath(QStringLiteral("Pelmora/p.exe")));
    QVERIFY(writeFile(nested, QByteArrayLiteral("x")));

    StagedFile::removeLeftovers(dir.path());

    for (const QString &path : leftovers)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString &path : kept)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QVERIFY(QFileInfo::exists(nested));
}

void TestStagedFile::open_destinationInMissingFolder_fails()
{
    const QString missing = m_dir->filePath(QStringLiteral("missing"));
    const QString destination = missing + QStringLiteral("/a.exe");

    StagedFile staged(destination);
    QVERIFY(!staged.open());
    QVERIFY(!staged.write(QByteArrayLiteral("data")));
    QVERIFY(!staged.commit(StagedFile::Durability::Cached));
    QVERIFY(!QFileInfo::exists(missing));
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
    const int mounted =
        QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=64k"), QStringLiteral("tmpfs"), folder});
    if (mounted != 0)
        QSKIP("Cannot mount a small tmpfs here (needs root)");
    m_mountPoint = folder;

    const QString destination = folder + QStringLiteral("/plugin.exe");
    const QByteArray old = pattern(oldSize, 6);
    QVERIFY(writeFile(destination, old));
    const QByteArray fresh = pattern(newSize, 7);

    {
        StagedFile staged(destination);
        QVERIFY(staged.open());
        for (qsizetype at = 0; at < fresh.size(); at += 1024) {
            if (!staged.write(fresh.mid(at, 1024)))
                break;
        }
        QVERIFY(!staged.commit(durability));
        QCOMPARE(readFile(destination), old);
        QVERIFY2(!QFileInfo::exists(staged.temporaryPath()),
                 "the failed commit left its temporary file on the full disk");
    }

    QCOMPARE(readFile(destination), old);
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("plugin.exe")});
}

QTEST_GUILESS_MAIN(TestStagedFile)
#include "tst_stagedfile.moc"
