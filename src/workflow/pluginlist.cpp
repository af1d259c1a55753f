#include "pluginlist.h"

#include "fieldreader.h"

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

} // namespace

PluginList PluginList::read(const QByteArray &file, Encoder toCodePage936)
{
    PluginList list;
    const QByteArray text =
        file.startsWith(kUtf8Mark) ? toCodePage936(QString::fromUtf8(file.mid(3))) : file;
    FieldReader reader(text);
    qsizetype fieldsRead = 0;
    while (auto field = reader.next()) {
        ++fieldsRead;
        // Fields beyond the last slot are ignored rather than refusing the whole list.
        if (list.entries.size() < kSlots)
            list.entries.append(std::move(*field));
    }
    if (fieldsRead != 1)
        return list;

    const QByteArrayList pieces = list.entries.constFirst().split('\n');
    list.entries = pieces.mid(0, kSlots);
    // Each line is written back so that it reads as the same entry again: one that holds
    // a comma keeps the quotes that protected it.
    QByteArray rewritten;
    for (const QByteArray &piece : pieces)
        rewritten += (piece.contains(',') ? '"' + piece + '"' : piece) + "\r\n";
    list.rewritten = rewritten;
    return list;
}
