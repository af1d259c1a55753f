#include "download/partbound.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace PartBound {

Kept keep(qint64 received, qint64 total, std::optional<qint64> freeBytes, qint64 maxPartBytes,
          qint64 keepFreeBytes)
{
    if (total > maxPartBytes)
        return {0, Why::OverLimit};
    received = std::max<qint64>(received, 0);
    // A disk whose free space cannot be told keeps the part: nothing says it should not.
    if (!freeBytes || *freeBytes >= keepFreeBytes)
        return {received, Why::Whole};
    const qint64 lacking = keepFreeBytes - *freeBytes;
    return {std::max<qint64>(received - lacking, 0), Why::DiskLow};
}

std::optional<qint64> freeBytesAt(const QString &path)
{
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    if (!storage.isValid() || !storage.isReady() || storage.bytesAvailable() < 0)
        return std::nullopt;
    return storage.bytesAvailable();
}

QString sizeText(qint64 bytes)
{
    constexpr double kMiB = 1024.0 * 1024.0;
    if (bytes >= qint64(1) << 30)
        return QStringLiteral("%1 GB").arg(double(bytes) / (kMiB * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / kMiB, 0, 'f', 1);
}

} // namespace PartBound
