#include "platform/signedserials.h"

#include "platform/decimal.h"
#include "platform/files.h"

#include <QFile>

#include <optional>

namespace {

const QByteArray kKey = QByteArrayLiteral("manifest-serial ");
// One short line; anything longer is not ours.
constexpr qint64 kStateLimit = 256;

std::optional<quint64> parseState(const QByteArray &content)
{
    if (content.size() > kStateLimit)
        return std::nullopt;
    QByteArray line = content;
    if (line.endsWith('\n'))
        line.chop(1);
    if (!line.startsWith(kKey))
        return std::nullopt;
    return Decimal::parse(line.mid(kKey.size()), std::numeric_limits<quint64>::max(),
                          Decimal::Leading::NoZero);
}

} // namespace

SignedSerials SignedSerials::load(const QString &folder)
{
    SignedSerials serials(folder);
    const QString path = folder + u'/' + fileName();
    if (!QFile::exists(path) && !Files::isLink(path))
        return serials;
    QFile file(path);
    std::optional<quint64> value;
    if (Files::isRegularNotLink(path) && file.open(QIODevice::ReadOnly))
        value = parseState(file.read(kStateLimit + 1));
    serials.m_highest = value.value_or(0);
    serials.m_damaged = !value;
    return serials;
}

bool SignedSerials::accept(quint64 serial)
{
    if (serial <= m_highest && !m_damaged)
        return true;
    StagedFile state(m_folder + u'/' + fileName());
    const QByteArray content = kKey + QByteArray::number(qMax(serial, m_highest)) + '\n';
    if (!state.open() || !state.write(content) || !state.commit(StagedFile::Durability::Synced))
        return false;
    m_highest = qMax(serial, m_highest);
    m_damaged = false;
    return true;
}
