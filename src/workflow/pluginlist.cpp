#include "pluginlist.h"

#include "fieldreader.h"

PluginList PluginList::read(const QByteArray &file)
{
    PluginList list;
    FieldReader reader(file);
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
    QByteArray rewritten;
    for (const QByteArray &piece : pieces)
        rewritten += piece + "\r\n";
    list.entries = pieces.mid(0, kSlots);
    list.rewritten = rewritten;
    return list;
}
