#include "download/incomingfile.h"
#include "testfiles.h"
#include "testlinks.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cerrno>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#include <memory>

Q_DECLARE_METATYPE(IncomingFile::Checks)
Q_DECLARE_METATYPE(std::optional<Failure>)

namespace {

const QByteArray kPrevious = QByteArrayLiteral("the copy from an earlier run");

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString shown(const std::optional<Failure> &failure)
{
    if (!failure)
        return QStringLiteral("<none>");
    return QString::number(int(failure->kind)) + u' ' + describe(*failure);
}

// What the window does with a body: every chunk, then the end, then the commit, each
// step only when the one before succeeded. The object is gone when this returns.
std::optional<Failure> receive(const QString &destination, const IncomingFile::Checks &checks,
                               const QByteArrayList &chunks,
                               const std::optional<Failure> &transportFailure,
                               QByteArray *keptBody = nullptr)
{
    IncomingFile incoming(destination, checks);
    if (auto failure = incoming.open())
        return failure;
    for (const QByteArray &chunk : chunks) {
        if (auto failure = incoming.append(chunk))
            return failure;
    }
    if (auto failure = incoming.finish(transportFailure))
        return failure;
    if (keptBody)
        *keptBody = incoming.body();
    return incoming.commit(StagedFile::Durability::Synced);
}

} // namespace

class TestIncomingFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void receive_body_commitsOnlyWhatPassesEveryCheck_data();
    void receive_body_commitsOnlyWhatPassesEveryCheck();
    void receive_destinationRefused_writeRefusedWithSystemsText_data();
    void receive_destinationRefused_writeRefusedWithSystemsText();
    void receive_diskFull_diskFullAndPreviousCopyKept_data();
    void receive_diskFull_diskFullAndPreviousCopyKept();
    void part_notARegularFileInItsPlace_removedNeverFollowedAndTheFileArrives_data();
    void part_notARegularFileInItsPlace_removedNeverFollowedAndTheFileArrives();
    void part_longestNames_fitTheLimitAndStayApart();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestIncomingFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestIncomingFile::cleanup()
{
    m_dir.reset();
}

void TestIncomingFile::receive_body_commitsOnlyWhatPassesEveryCheck_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<IncomingFile::Checks>("checks");
    QTest::addColumn<std::optional<Failure>>("transport");
    QTest::addColumn<std::optional<Failure>>("expected");

    const QByteArrayList body{"0123456789", "abcdefghij", "KLMNO"};
    const qint64 size = 25;
    const std::optional<Failure> none;
    const std::optional<Failure> stalled = Failure::of(FailureKind::Stalled, QStringLiteral("30"));
    const auto announced = [](std::optional<qint64> total) {
        IncomingFile::Checks checks;
        checks.total = total;
        return checks;
    };

    QTest::newRow("whole body, announced") << body << announced(size) << none << none;
    QTest::newRow("whole body, nothing announced") << body << announced({}) << none << none;
    QTest::newRow("empty body, announced 0") << QByteArrayList() << announced(0) << none << none;
    // Everything announced has arrived: a connection dropped after it loses nothing.
    QTest::newRow("whole body, then the transport failed")
        << body << announced(size) << stalled << none;

    QTest::newRow("longer than announced")
        << body << announced(size - 1) << none
        << std::optional(Failure::lengths(FailureKind::BodyLong, size, size - 1));
    QTest::newRow("shorter than announced")
        << body << announced(size + 100) << none
        << std::optional(Failure::lengths(FailureKind::BodyShort, size, size + 100));
    QTest::newRow("shorter, the transport's reason wins")
        << body << announced(size + 100) << stalled << stalled;
    QTest::newRow("nothing announced, the transport failed")
        << body << announced({}) << stalled << stalled;

    IncomingFile::Checks pinned = announced(size);
    pinned.pin = sha256(body.join());
    QTest::newRow("pin matches") << body << pinned << none << none;
    pinned.total.reset();
    QTest::newRow("pin matches, nothing announced") << body << pinned << none << none;
    pinned.pin = sha256(QByteArrayLiteral("some other body"));
    QTest::newRow("pin does not match")
        << body << pinned << none << std::optional(Failure::of(FailureKind::PinMismatch));

    IncomingFile::Checks limited = announced(size);
    limited.sizeLimit = size;
    QTest::newRow("at the size limit") << body << limited << none << none;
    limited.sizeLimit = size - 1;
    QTest::newRow("over the size limit")
        << body << limited << none
        << std::optional(Failure::lengths(FailureKind::TooLarge, size, size - 1));
    limited.total.reset();
    QTest::newRow("over the size limit, nothing announced")
        << body << limited << none
        << std::optional(Failure::lengths(FailureKind::TooLarge, size, size - 1));

    IncomingFile::Checks kept = announced(size);
    kept.keepBody = true;
    QTest::newRow("body kept") << body << kept << none << none;
}

void TestIncomingFile::receive_body_commitsOnlyWhatPassesEveryCheck()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(IncomingFile::Checks, checks);
    QFETCH(std::optional<Failure>, transport);
    QFETCH(std::optional<Failure>, expected);

    const QString destination = m_dir->filePath(QStringLiteral("plugin.exe"));
    QVERIFY(writeFile(destination, kPrevious));

    QByteArray keptBody = "<not reached>";
    const std::optional<Failure> failure =
        receive(destination, checks, chunks, transport, &keptBody);

    QCOMPARE(shown(failure), shown(expected));
    if (expected) {
        QCOMPARE(failure->subject, expected->subject);
        QCOMPARE(readFile(destination), kPrevious);
    } else {
        QCOMPARE(readFile(destination), chunks.join());
        // Only a file to be verified as a whole is held in memory.
        QCOMPARE(keptBody, checks.keepBody ? chunks.join() : QByteArray());
    }
    QCOMPARE(entriesIn(m_dir->path()), QStringList{QStringLiteral("plugin.exe")});
}

void TestIncomingFile::receive_destinationRefused_writeRefusedWithSystemsText_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QList<int>>("errors");

    // The system's own error numbers, whose text the failure carries.
#ifdef Q_OS_WIN
    // Windows says the path is not found; Wine, the file.
    QTest::newRow("folder missing")
        << QStringLiteral("folder missing")
        << QList<int>{int(ERROR_PATH_NOT_FOUND), int(ERROR_FILE_NOT_FOUND)};
    QTest::newRow("destination is a folder")
        << QStringLiteral("destination is a folder") << QList<int>{int(ERROR_ACCESS_DENIED)};
#else
    QTest::newRow("folder missing") << QStringLiteral("folder missing") << QList<int>{ENOENT};
    QTest::newRow("destination is a folder")
        << QStringLiteral("destination is a folder") << QList<int>{EISDIR};
#endif
}

void TestIncomingFile::receive_destinationRefused_writeRefusedWithSystemsText()
{
    QFETCH(QString, how);
    QFETCH(QList<int>, errors);

    QString destination = m_dir->filePath(QStringLiteral("plugin.exe"));
    if (how == QStringLiteral("folder missing"))
        destination = m_dir->filePath(QStringLiteral("missing/plugin.exe"));
    else
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("plugin.exe/inside")));
    const QStringList before = entriesIn(m_dir->path());

    IncomingFile::Checks checks;
    checks.total = 5;
    const std::optional<Failure> failure = receive(destination, checks, {"12345"}, std::nullopt);

    QVERIFY(failure);
    QCOMPARE(int(failure->kind), int(FailureKind::WriteRefused));
    QCOMPARE(failure->subject, QStringLiteral("plugin.exe"));
    QStringList texts;
    for (const int error : errors)
        texts.append(qt_error_string(error));
    QVERIFY2(texts.contains(failure->detail), qPrintable(failure->detail));
    QCOMPARE(entriesIn(m_dir->path()), before);
    QCOMPARE(entriesIn(m_dir->filePath(QStringLiteral("plugin.exe"))),
             how == QStringLiteral("folder missing") ? QStringList()
                                                     : QStringList{QStringLiteral("inside")});
}

void TestIncomingFile::receive_diskFull_diskFullAndPreviousCopyKept_data()
{
    QTest::addColumn<int>("fillerKiB");
    QTest::addColumn<int>("bodyKiB");

    // On a 64 KiB file system. Bytes are written on in blocks of 16 KiB, so the first
    // fills it on the way, the second only when the last bytes go out at the commit.
    QTest::newRow("full while arriving") << 0 << 256;
    QTest::newRow("full at the commit") << 52 << 12;
}

void TestIncomingFile::receive_diskFull_diskFullAndPreviousCopyKept()
{
    QFETCH(int, fillerKiB);
    QFETCH(int, bodyKiB);

    const QString small = m_dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(small));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=64k"), QStringLiteral("tmpfs"), small}) != 0)
        QSKIP("no small file system can be mounted here (needs root)");
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {small}); });

    const QString destination = small + QStringLiteral("/plugin.exe");
    QVERIFY(writeFile(destination, kPrevious));
    QVERIFY(writeFile(small + QStringLiteral("/filler"), QByteArray(fillerKiB * 1024, 'f')));
    const QByteArrayList chunks(bodyKiB, QByteArray(1024, 'x'));
    IncomingFile::Checks checks;
    checks.total = bodyKiB * 1024;

    const std::optional<Failure> failure = receive(destination, checks, chunks, std::nullopt);

    QVERIFY(failure);
    QCOMPARE(int(failure->kind), int(FailureKind::DiskFull));
    QCOMPARE(failure->subject, QStringLiteral("plugin.exe"));
    QCOMPARE(failure->detail, qt_error_string(ENOSPC));
    QCOMPARE(readFile(destination), kPrevious);
    QCOMPARE(entriesIn(small),
             (QStringList{QStringLiteral("filler"), QStringLiteral("plugin.exe")}));
}

void TestIncomingFile::part_notARegularFileInItsPlace_removedNeverFollowedAndTheFileArrives_data()
{
    QTest::addColumn<bool>("atNote");
    QTest::addColumn<QString>("kind");

    for (const bool atNote : {false, true}) {
        const char *at = atNote ? "note" : "part";
#ifndef Q_OS_WIN
        QTest::addRow("a pipe at the %s", at) << atNote << QStringLiteral("pipe");
#endif
        QTest::addRow("a folder at the %s", at) << atNote << QStringLiteral("folder");
        QTest::addRow("a link to a file at the %s", at) << atNote << QStringLiteral("file link");
        QTest::addRow("a link to a folder at the %s", at)
            << atNote << QStringLiteral("folder link");
    }
}

// A pipe there would hold the run for ever, a folder would block the plugin on every run, a
// link would be read or written through: each of start-up, the look at what is kept and
// the writing of a new part removes it instead, and never what a link leads to.
void TestIncomingFile::part_notARegularFileInItsPlace_removedNeverFollowedAndTheFileArrives()
{
    QFETCH(bool, atNote);
    QFETCH(QString, kind);

    const QString folder = m_dir->filePath(QStringLiteral("Pelmora"));
    const QString destination = folder + QStringLiteral("/big.bin");
    const QString part = IncomingFile::partPathFor(destination);
    const QString note = PartRecord::notePathFor(part);
    QCOMPARE(QFileInfo(part).absolutePath(), Files::workFolderOf(folder));
    const QString outsideFile = m_dir->filePath(QStringLiteral("outside.bin"));
    const QString outsideFolder = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(Files::workFolderOf(folder)));
    QVERIFY(QDir().mkpath(outsideFolder + QStringLiteral("/inside")));
    QVERIFY(writeFile(outsideFile, QByteArrayLiteral("not ours")));
    QVERIFY(writeFile(outsideFolder + QStringLiteral("/inside/keep"), QByteArrayLiteral("keep")));

    PartRecord record;
    record.url = QUrl(QStringLiteral("http://127.0.0.1/p/big.bin"));
    record.identity = {QByteArrayLiteral("\"v1\""), {}, 4000};
    record.saved = QDateTime::currentDateTimeUtc();
    const QString planted = atNote ? note : part;
    const auto plant = [&]() -> bool {
        if (!writeFile(part, QByteArray(1000, 'p')) || !writeFile(note, record.toBytes()) ||
            !QFile::remove(planted))
            return false;
#ifndef Q_OS_WIN
        if (kind == u"pipe")
            return ::mkfifo(QFile::encodeName(planted).constData(), 0600) == 0;
#endif
        if (kind == u"folder")
            return QDir().mkpath(planted + QStringLiteral("/inside"));
        return Files::makeLink(kind == u"file link" ? outsideFile : outsideFolder, planted);
    };
    const auto gone = [&] { return !QFileInfo::exists(planted) && !Files::isLink(planted); };
#ifdef Q_OS_WIN
    if (!plant())
        QSKIP("no symbolic link can be made here (Windows needs developer mode or an "
              "administrator; Wine makes none)");
#else
    QVERIFY(plant());
#endif

    IncomingFile::removeStaleParts(folder, QDateTime::currentDateTimeUtc());
    QVERIFY(gone());

    QVERIFY(plant());
    QVERIFY(!IncomingFile::keptPart(destination, record.url, QDateTime::currentDateTimeUtc()));
    QVERIFY(gone());

    QVERIFY(plant());
    IncomingFile::Checks checks;
    checks.total = 4000;
    checks.part = IncomingFile::Part{record, 0};
    QByteArray body(4000, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 251);
    const std::optional<Failure> failure =
        receive(destination, checks, {body.left(1500), body.mid(1500)}, std::nullopt);
    QVERIFY2(!failure, qPrintable(shown(failure)));

    QCOMPARE(readFile(destination), body);
    QCOMPARE(entriesIn(folder), QStringList{QStringLiteral("big.bin")});
    QCOMPARE(readFile(outsideFile), QByteArrayLiteral("not ours"));
    QCOMPARE(readFile(outsideFolder + QStringLiteral("/inside/keep")), QByteArrayLiteral("keep"));
}

void TestIncomingFile::part_longestNames_fitTheLimitAndStayApart()
{
    // Two plugins whose 255-byte names differ only at their end.
    const QString folder = m_dir->filePath(QStringLiteral("Pelmora"));
    QVERIFY(QDir().mkpath(folder));
    const QString first = folder + u'/' + QString(250, u'a') + QStringLiteral("1.exe");
    const QString second = folder + u'/' + QString(250, u'a') + QStringLiteral("2.exe");
    const QString firstNote = PartRecord::notePathFor(IncomingFile::partPathFor(first));
    QVERIFY(QFileInfo(firstNote).fileName().toUtf8().size() <= 255);
    QVERIFY(IncomingFile::partPathFor(first) != IncomingFile::partPathFor(second));

    PartRecord record;
    record.url = QUrl(QStringLiteral("http://127.0.0.1/p/x.exe"));
    record.identity = {QByteArrayLiteral("\"v1\""), {}, 3000};
    record.saved = QDateTime::currentDateTimeUtc();
    IncomingFile::Checks checks;
    checks.total = 3000;
    checks.part = IncomingFile::Part{record, 0};
    {
        IncomingFile cut(first, checks);
        QVERIFY(!cut.open());
        QVERIFY(!cut.append(QByteArray(1000, 'x')));
        QVERIFY(cut.finish(std::nullopt));
    }

    const auto kept = IncomingFile::keptPart(first, record.url, QDateTime::currentDateTimeUtc());
    QVERIFY(kept);
    QCOMPARE(kept->size, qint64(1000));
    QVERIFY(!IncomingFile::keptPart(second, record.url, QDateTime::currentDateTimeUtc()));
}

QTEST_GUILESS_MAIN(TestIncomingFile)
#include "tst_incomingfile.moc"
