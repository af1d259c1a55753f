#pragma once

#include <QByteArrayView>

#include <limits>
#include <optional>

// The one reader of numbers that arrive as text (headers, notes, signatures): ASCII digits
// and nothing else, no sign, no space, no other character.
namespace Decimal {

enum class Leading
{
    ZerosAllowed,
    NoZero
};

// One or more ASCII digits and nothing else.
inline bool isDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The value of `text` when it is digits only and at most `max`; with Leading::NoZero a
// zero may not be followed by other digits.
inline std::optional<quint64> parse(QByteArrayView text,
                                    quint64 max = std::numeric_limits<quint64>::max(),
                                    Leading leading = Leading::ZerosAllowed)
{
    if (!isDigits(text) || (leading == Leading::NoZero && text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        const quint64 digit = quint64(c - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The value of `text` from 1 to `max`, without a leading zero: a serial, a time.
inline std::optional<quint64> parsePositive(QByteArrayView text, quint64 max)
{
    const std::optional<quint64> value = parse(text, max, Leading::NoZero);
    if (value == quint64(0))
        return std::nullopt;
    return value;
}

} // namespace Decimal
