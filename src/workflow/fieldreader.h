#pragma once

#include <QByteArray>

#include <optional>

class QIODevice;

// Reads settings and list files field by field: a comma or CR LF ends a field, a lone
// LF does not; a field that begins with a double quote runs to the next one and keeps
// its commas but not its quotes. Works on bytes, so any code page passes untouched.
class FieldReader final
{
public:
    explicit FieldReader(QByteArray bytes);
    // Reads the device to its end.
    static FieldReader fromDevice(QIODevice &device);

    bool atEnd() const { return m_pos >= m_bytes.size(); }
    // The next field, or nothing when there is none left.
    std::optional<QByteArray> next();
    // Reads the next field into `value`; past the last field `value` keeps what it held.
    bool readInto(QByteArray &value);

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
};
