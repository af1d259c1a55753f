// Feeds arbitrary bytes to the list and field readers and aborts when a property that
// the rest of the program relies on does not hold.
#include "workflow/fieldreader.h"
#include "download/namerules.h"
#include "workflow/pluginlist.h"
#include "workflow/settingsrules.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Only a base for the plain-name check; nothing is read from or written to it.
const QString kFolder = QStringLiteral("/base/Pelmora");

void require(bool holds, const char *property)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz_lists: property violated: %s\n", property);
        std::abort();
    }
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

void checkFields(const QByteArray &input)
{
    // Three readers over the same bytes (next, readInto and a device) must agree field by field.
    FieldReader reader(input);
    FieldReader intoReader(input);
    QBuffer buffer;
    buffer.setData(input);
    require(buffer.open(QIODevice::ReadOnly), "a buffer opens");
    FieldReader deviceReader = FieldReader::fromDevice(buffer);

    // The separator properties hold only without quotes, since quoting lets a field hold commas
    // and CR LF and drops the quote bytes.
    const bool unquoted = !input.contains('"');
    qsizetype count = 0;
    qsizetype cursor = 0;
    qsizetype fieldBytes = 0;
    QByteArray into;
    while (auto field = reader.next()) {
        // Every field uses up at least one byte, so the reader always finishes.
        require(++count <= input.size(), "no more fields than bytes");
        // Searching from the end of the previous field checks that fields come in order and do not
        // overlap.
        const qsizetype at = input.indexOf(*field, cursor);
        require(at >= 0, "fields appear in the input, in order");
        cursor = at + field->size();
        fieldBytes += field->size();
        if (unquoted)
            require(!field->contains(',') && !field->contains("\r\n"),
                    "an unquoted field holds no separator");

        require(intoReader.readInto(into) && into == *field, "readInto reads the same fields");
        require(deviceReader.next() == field, "a device reads the same fields as its bytes");
    }
    require(reader.atEnd() && !reader.next(), "the reader stays at its end");
    const QByteArray last = into;
    // A failed readInto must leave its target unchanged.
    require(!intoReader.readInto(into) && into == last, "readInto past the end keeps the value");
    require(!deviceReader.next(), "a device has no more fields than its bytes");
    // Without quotes nothing is dropped: every byte is in a field or in a separator.
    if (unquoted)
        require(fieldBytes + input.count(',') + 2 * input.count("\r\n") == input.size(),
                "unquoted fields and separators make up the whole input");
}

// The fuzzer has no code page 936 converter; UTF-8 stands in, which keeps every byte.
QByteArray asUtf8(const QString &text)
{
    return text.toUtf8();
}

void checkList(const QByteArray &input)
{
    const PluginList list = PluginList::read(input, asUtf8);
    // Reading twice catches any hidden state in PluginList::read.
    const PluginList again = PluginList::read(input, asUtf8);
    require(list.entries.size() <= PluginList::kSlots, "at most kSlots entries");
    require(list.entries == again.entries && list.rewritten == again.rewritten,
            "reading twice gives the same list");

    if (list.rewritten) {
        const QByteArray &rewritten = *list.rewritten;
        require(rewritten.endsWith("\r\n"), "the rewrite ends in CR LF");
        // Each LF must be preceded by a CR; i > 0 also rejects an LF as the very first byte.
        for (qsizetype i = rewritten.indexOf('\n'); i >= 0; i = rewritten.indexOf('\n', i + 1))
            require(i > 0 && rewritten.at(i - 1) == '\r', "the rewrite has only CR LF line ends");
        // The repaired file holds one line per entry read.
        require(rewritten.count("\r\n") >= list.entries.size(), "one line per entry");
    }

    for (const QByteArray &entry : list.entries) {
        const QByteArrayList fields = SettingsRules::splitEntry(entry);
        // value(0) and value(1) give an empty array when the entry has fewer fields.
        const QByteArray shownName = fields.value(0);
        require(!hasControlCharacter(SettingsRules::displayText(QString::fromLatin1(shownName))),
                "a displayed Latin-1 name has no control characters");
        require(!hasControlCharacter(SettingsRules::displayText(QString::fromUtf8(shownName))),
                "a displayed UTF-8 name has no control characters");

        const QByteArray url = fields.value(1);
        // With no '/', lastIndexOf gives -1 and mid(0) keeps the whole URL.
        const QByteArray fileName = url.mid(url.lastIndexOf('/') + 1);
        // The name's real encoding is unknown here, so both decodings must stay inside the folder.
        for (const QString &name : {QString::fromLatin1(fileName), QString::fromUtf8(fileName)}) {
            if (NameRules::isPlainFileName(name))
                require(NameRules::liesDirectlyIn(kFolder, kFolder + u'/' + name),
                        "a plain file name stays directly in the plugin folder");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The fuzzer's bytes are copied into a QByteArray, and both checks see the same input.
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    checkFields(input);
    checkList(input);
    return 0;
}
