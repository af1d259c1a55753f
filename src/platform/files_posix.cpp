#include "files.h"

#include <cstdio>
#include <unistd.h>

namespace Files {

bool replaceFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool syncToDisk(QFile &file)
{
    return ::fsync(file.handle()) == 0;
}

} // namespace Files
