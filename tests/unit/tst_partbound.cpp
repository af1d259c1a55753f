/*
 * Tests PartBound. keep decides how many bytes of an interrupted part to keep from the bytes
 * received, the announced total, free disk space if known, a size limit and a margin of disk to
 * leave free. freeBytesAt reports free space for a path, and sizeText formats byte counts. The
 * keep rows share one limit of 8 MiB and a margin of 4 MiB.
 */
#include "download/partbound.h"

#include <QDir>
#include <QTest>

namespace {

constexpr qint64 kMiB = 1 << 20;

} // namespace

class PartBoundTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keep_partCutShort_keptAsFarAsLimitAndDiskAllow_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("freeBytes"); // -1: not known
        QTest::addColumn<qint64>("keptBytes");
        QTest::addColumn<int>("why");

        using W = PartBound::Why;
        // Limit 8 MiB, 4 MiB kept free.
        QTest::newRow("room enough: all of it")
            << 3 * kMiB << 6 * kMiB << 100 * kMiB << 3 * kMiB << int(W::Whole);
        QTest::newRow("announced at the limit: all of it")
            << 3 * kMiB << 8 * kMiB << 100 * kMiB << 3 * kMiB << int(W::Whole);
        // An announced total over the limit keeps nothing, however much was received or however
        // much room there is.
        QTest::newRow("announced one byte over the limit: none")
            << 3 * kMiB << 8 * kMiB + 1 << 100 * kMiB << 0LL << int(W::OverLimit);
        QTest::newRow("a lie of 10 GB: none, however much room")
            << 100 * kMiB << 10000000000LL << (qint64(1) << 62) << 0LL << int(W::OverLimit);
        // Free space equal to the margin still keeps everything.
        QTest::newRow("exactly the margin free: all of it")
            << 3 * kMiB << 6 * kMiB << 4 * kMiB << 3 * kMiB << int(W::Whole);
        // Kept is received minus the shortfall from the margin: 3 MiB - (4 - 3) MiB = 2 MiB.
        QTest::newRow("1 MiB short of the margin: cut by 1 MiB")
            << 3 * kMiB << 6 * kMiB << 3 * kMiB << 2 * kMiB << int(W::DiskLow);
        // With 1 MiB free, the shortfall is 3 MiB, which takes all 3 MiB received; at 0 free it is
        // 4 MiB, and the result stays at 0 rather than going negative.
        QTest::newRow("the part's size short of the margin: none")
            << 3 * kMiB << 6 * kMiB << kMiB << 0LL << int(W::DiskLow);
        QTest::newRow("disk full: none") << 3 * kMiB << 6 * kMiB << 0LL << 0LL << int(W::DiskLow);
        // Unknown free space is treated as enough room.
        QTest::newRow("free space not known: all of it")
            << 3 * kMiB << 6 * kMiB << -1LL << 3 * kMiB << int(W::Whole);
    }
    void keep_partCutShort_keptAsFarAsLimitAndDiskAllow()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(qint64, freeBytes);
        QFETCH(qint64, keptBytes);
        QFETCH(int, why);

        // -1 in the data stands for nullopt.
        const PartBound::Kept kept = PartBound::keep(
            received, total, freeBytes < 0 ? std::nullopt : std::optional(freeBytes), 8 * kMiB,
            4 * kMiB);
        QCOMPARE(kept.bytes, keptBytes);
        QCOMPARE(int(kept.why), why);
    }

    void freeBytesAt_aFolderHere_isKnown()
    {
        const std::optional<qint64> free =
            PartBound::freeBytesAt(QDir::currentPath() + QStringLiteral("/x"));
        QVERIFY(free.has_value());
        QVERIFY(*free >= 0);
    }

    void sizeText_megabytesThenGigabytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Below 1 GiB, sizes are shown in MB with one decimal; one byte under 1 GiB rounds to
        // "1024.0 MB" and still stays in MB.
        QTest::newRow("0") << 0LL << QStringLiteral("0.0 MB");
        QTest::newRow("1.5 MiB") << 3 * kMiB / 2 << QStringLiteral("1.5 MB");
        QTest::newRow("just under 1 GiB") << 1024 * kMiB - 1 << QStringLiteral("1024.0 MB");
        QTest::newRow("8 GiB") << 8192 * kMiB << QStringLiteral("8.0 GB");
    }
    void sizeText_megabytesThenGigabytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(PartBound::sizeText(bytes), text);
    }
};

QTEST_GUILESS_MAIN(PartBoundTest)
#include "tst_partbound.moc"
