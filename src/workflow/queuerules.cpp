#include "workflow/queuerules.h"

#include "download/incomingfile.h"
#include "download/namerules.h"
#include "download/transferrules.h"
#include "platform/codepage936.h"
#include "platform/files.h"
#include "workflow/settingsrules.h"

#include <QDateTime>
#include <QUrl>

using namespace SettingsRules;
using namespace TransferRules;

namespace {

std::optional<Failure> nameRefusal(const QString &url, const QString &programFolder)
{
    const QString name = fileNameFromUrl(url);
    const QString folder = pluginFolder(programFolder);
    const QString destination = destinationPath(programFolder, TransferRole::Plugin, name);
    // The working folder's name is taken, in any case: Windows does not tell them apart.
    const bool taken = name.compare(Files::workFolderName(), Qt::CaseInsensitive) == 0;
    if (NameRules::isPlainFileName(name) && NameRules::liesDirectlyIn(folder, destination) &&
        !taken)
        return std::nullopt;
    return Failure::of(FailureKind::NameRefused, displayText(name));
}

// The pin and the arguments among the fields after the URL; why the entry is refused when
// its arguments cannot be given to an installer.
std::optional<Failure> readExtras(QueueRules::Entry &entry)
{
    const QByteArray argsKey = QByteArrayLiteral("args=");
    bool haveArguments = false;
    for (qsizetype i = 2; i < entry.fields.size(); ++i) {
        const QByteArray &field = entry.fields.at(i);
        if (field.startsWith("sha256=")) {
            if (!entry.pin)
                entry.pin = sha256Pin(field);
            continue;
        }
        if (!field.startsWith(argsKey))
            continue;
        if (haveArguments)
            return Failure::of(FailureKind::BadArguments, QStringLiteral("出现了两次"));
        haveArguments = true;
        const QByteArray value = field.mid(argsKey.size());
        if (value.size() > QueueRules::kMaxArgumentBytes)
            return Failure::of(FailureKind::BadArguments, QStringLiteral("长 %1 字节，超过 %2 字节")
                                                              .arg(value.size())
                                                              .arg(QueueRules::kMaxArgumentBytes));
        for (const char c : value) {
            if (uchar(c) < 0x20 || uchar(c) == 0x7f)
                return Failure::of(FailureKind::BadArguments, QStringLiteral("含有控制字符"));
        }
        entry.arguments = CodePage936::decode(value);
    }
    return std::nullopt;
}

} // namespace

QString QueueRules::shown(const QByteArray &bytes)
{
    return displayText(CodePage936::decode(bytes));
}

std::optional<QueueRules::Entry> QueueRules::entryAt(const Slots &list, int slot,
                                                     const Context &context)
{
    // A list that fills every slot ends after the last one, as at an empty slot.
    if (slot < 0 || slot >= PluginList::kSlots || list[size_t(slot)].isEmpty())
        return std::nullopt;
    const QByteArray &entry = list[size_t(slot)];
    Entry result;
    result.fields = splitEntry(entry);
    result.url = CodePage936::decode(result.fields.value(1));
    const std::optional<Failure> badExtras = readExtras(result);
    // No URL, or a name that would not stay a plain file in its folder: passed over.
    if (result.fields.size() < 2)
        result.refusal = Failure::of(FailureKind::NameRefused, shown(entry));
    else if (auto refused = nameRefusal(result.url, context.programFolder))
        result.refusal = refused;
    else if (badExtras)
        result.refusal = badExtras;
    // A signed list vouches for a plugin only through its digest.
    else if (context.signedList && !result.pin)
        result.refusal = Failure::of(FailureKind::NotPinned);
    return result;
}

RunEvent QueueRules::passedOver(const Entry &entry)
{
    RunEvent event{RunStep::Plugin, StepOutcome::PassedOver};
    event.name = shown(entry.fields.value(0));
    event.url = entry.url;
    event.failure = entry.refusal;
    return event;
}

QStringList QueueRules::requestsAhead(const Slots &list, int slot, int count,
                                      const QString &current, const Context &context,
                                      const QStringList &asked)
{
    QStringList urls;
    QStringList names{current};
    for (int next = slot + 1; urls.size() < count; ++next) {
        const std::optional<Entry> entry = entryAt(list, next, context);
        if (!entry)
            break;
        const QString name = fileNameFromUrl(entry->url);
        if (entry->refusal || names.contains(name))
            continue;
        names.append(name);
        // Each step asks again for the next few: only the new one is looked for.
        if (!asked.contains(entry->url)) {
            const QString destination =
                destinationPath(context.programFolder, TransferRole::Plugin, name);
            if (Files::fileLength(destination) ||
                IncomingFile::keptPart(destination, QUrl(entry->url),
                                       QDateTime::currentDateTimeUtc()))
                continue;
        }
        urls.append(entry->url);
    }
    return urls;
}
