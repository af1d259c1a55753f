#include "workflow/pluginlist.h"

#include "workflow/fieldreader.h"

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

qsizetype countLeftOut(const QByteArrayList &entries, const QByteArrayList &beyond)
{
    if (entries.contains(QByteArray()))
        return 0;
    qsizetype count = 0;
    while (count < beyond.size() && !beyond.at(count).isEmpty())
        ++count;
    return count;
}

} // namespace

PluginList PluginList::read(const QByteArray &file, Encoder toCodePage936)
{
    PluginList list;
    const QByteArray text =
        file.startsWith(kUtf8Mark) ? toCodePage936(QString::fromUtf8(file.mid(3))) : file;
    FieldReader reader(text);
    qsizetype fieldsRead = 0;
    QByteArrayList beyond;
    while (auto field = reader.next()) {
        ++fieldsRead;
        // Fields beyond the last slot are ignored rather than refusing the whole list.
        if (list.entries.size() < kSlots)
            list.entries.append(std::move(*field));
        else
            beyond.append(std::move(*field));
    }
    if (fieldsRead != 1) {
        list.leftOut = countLeftOut(list.entries, beyond);
        return list;
    }

    const QByteArrayList pieces = list.entries.constFirst().split('\n');
    list.entries = pieces.mid(0, kSlots);
    list.leftOut = countLeftOut(list.entries, pieces.mid(kSlots));
    // Each line is written back so that it reads as the same entry again: one that holds
    // a comma keeps the quotes that protected it.
    QByteArray rewritten;
    for (const QByteArray &piece : pieces)
        rewritten += (piece.contains(',') ? '"' + piece + '"' : piece) + "\r\n";
    list.rewritten = rewritten;
    return list;
}
