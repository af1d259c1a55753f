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

    // The entries come from the field; the file is rewritten from its own bytes, so the
    // repair changes line ends and nothing else (a quoted line keeps its quotes).
    list.entries = list.entries.constFirst().split('\n').mid(0, kSlots);
    QByteArray text = file;
    if (text.endsWith("\r\n"))
        text.chop(2);
    QByteArray rewritten;
    for (const QByteArray &line : text.split('\n'))
        rewritten += line + "\r\n";
    list.rewritten = rewritten;
    return list;
}
