#pragma once

#include <QString>

// Text that came from outside (a server's reason phrase or header, a list's names and
// addresses, a command line) as it may go into a log line, a message or a terminal.
namespace PlainText {

// Bytes of UTF-8 a field from outside keeps in a message or a log line: a few lines of a
// box, so one long server string cannot push everything else out of view or out of the log.
constexpr qsizetype kFieldBytes = 256;

// One line that no terminal takes for a command: line breaks become " / ", every other
// control character (an escape sequence's start, a bell, a C1 control) and every bidi
// override becomes a space.
QString oneLine(const QString &text);

// `text` whole when its UTF-8 takes at most `maxBytes`; otherwise as many whole characters
// as fit, followed by a mark that says it was cut and how long it was.
QString bounded(const QString &text, qsizetype maxBytes = kFieldBytes);

// Both: a field from outside as one bounded line.
inline QString field(const QString &text)
{
    return bounded(oneLine(text));
}

} // namespace PlainText
