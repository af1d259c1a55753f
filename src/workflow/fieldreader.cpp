#include "workflow/fieldreader.h"

#include <QIODevice>

FieldReader::FieldReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}

FieldReader FieldReader::fromDevice(QIODevice &device)
{
    return FieldReader(device.readAll());
}

std::optional<QByteArray> FieldReader::next()
{
    if (atEnd())
        return std::nullopt;
    const qsizetype size = m_bytes.size();
    QByteArray field;
    qsizetype i = m_pos;
    if (m_bytes.at(i) == '"') {
        const qsizetype close = m_bytes.indexOf('"', i + 1);
        const qsizetype end = close < 0 ? size : close;
        field = m_bytes.mid(i + 1, end - i - 1);
        i = close < 0 ? size : close + 1;
        // Whatever stands between the closing quote and the separator is dropped.
        while (i < size && m_bytes.at(i) != ',' &&
               !(m_bytes.at(i) == '\r' && i + 1 < size && m_bytes.at(i + 1) == '\n'))
            ++i;
    } else {
        const qsizetype start = i;
        while (i < size && m_bytes.at(i) != ',' &&
               !(m_bytes.at(i) == '\r' && i + 1 < size && m_bytes.at(i + 1) == '\n'))
            ++i;
        field = m_bytes.mid(start, i - start);
    }
    if (i < size)
        i += m_bytes.at(i) == ',' ? 1 : 2;
    m_pos = i;
    return field;
}

bool FieldReader::readInto(QByteArray &value)
{
    auto field = next();
    if (!field)
        return false;
    value = std::move(*field);
    return true;
}
