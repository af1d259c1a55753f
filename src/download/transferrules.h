#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <optional>

// What a request is for. The step that asks decides where the file goes and what
// follows it, never the file's name or path.
enum class TransferRole
{
    Manifest,
    Updater,
    List,
    Plugin
};

// Where a download goes, how its progress reads, and what its headers mean.
namespace TransferRules {

// The text of the URL after its last "/"; the whole URL when it has none.
QString fileNameFromUrl(const QString &url);
QByteArray fileNameFromUrl(const QByteArray &url);

QString pluginFolder(const QString &programFolder);
// The manifest, the updater and the plugin list go to the program folder under their
// own names (setup.ini, update.exe, soft.ini), whatever their URLs end in; a plugin goes
// to the plugin folder under its file name, whatever that name is.
QString destinationPath(const QString &programFolder, TransferRole role, const QString &fileName);

// Content-Length as the server sent it: one value of decimal digits, nothing else.
std::optional<qint64> parseContentLength(const QString &text);

// Builds progress lines, "0.500 of 1.000 finished(MB)  a.exe": megabytes of 1024 x 1024
// bytes with three decimals, written the way QLocale writes them, without group
// separators. Made for one locale, whose decimal separator and digits are looked up
// once: a download builds a line for every chunk it writes, and asking the system for
// its number settings each time would cost more than the chunk.
class ProgressLineFormat
{
public:
    explicit ProgressLineFormat(const QLocale &locale = QLocale());
    QString line(qint64 position, qint64 total, const QString &currentFile) const;

private:
    void appendMegabytes(QString &out, qint64 bytes) const;

    QLocale m_locale;
    QString m_decimalPoint;
    QString m_digits[10];
    bool m_singleUnits = true; // every digit and the separator is one UTF-16 unit
};

// A progress bar counts in int; a larger total is shown in coarser units.
struct BarScale
{
    int shift = 0;
    static BarScale forTotal(qint64 total);
    int toBar(qint64 bytes) const { return int(bytes >> shift); }
};

} // namespace TransferRules
