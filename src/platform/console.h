#pragma once

#include <QString>

#include <cstdio>

namespace Console {

// A Windows program without a console window starts with no console at all: started from
// one (a command prompt, a script), it writes to that one, unless its output already goes
// elsewhere (a file, a pipe). Elsewhere, nothing to do.
void attachToParent();

// Writes `text` to `stream` (stdout or stderr) in one encoding: UTF-8, or on a Windows
// console the characters themselves, so Chinese reads right in a console, a file and a
// pipe alike.
void write(std::FILE *stream, const QString &text);

} // namespace Console
