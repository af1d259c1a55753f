#pragma once

#include <QString>
#include <QStringList>

// An installer's arguments as a list gives them, in one line.
namespace Arguments {

// The line split the way a POSIX shell would split plain words: at runs of spaces and
// tabs, double quotes grouping (and dropped), `\"` a quote inside them. Nothing else is
// special: no variables, no globs, no single quotes.
QStringList split(const QString &line);

} // namespace Arguments
