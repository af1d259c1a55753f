#pragma once

#include <QFile>
#include <QString>

#include <limits>
#include <optional>

namespace Files {

// Length in bytes of a regular file that is not a link; nothing for anything else, so a
// link is never taken for a copy already present.
std::optional<qint64> fileLength(const QString &path);
// Creates the folder (and its parents) when missing; false when it does not exist after.
bool ensureFolder(const QString &path);
// True for a regular file itself, not a link to one (nor a Windows reparse point).
bool isRegularNotLink(const QString &path);
// True for a link (or a Windows reparse point), also one that leads nowhere.
bool isLink(const QString &path);
// True for a regular, non-hidden file that is not a link: what a user would start.
bool isPlainFile(const QString &path);
// The SHA-256 digest of the file at `path`; empty when it cannot be read.
QByteArray sha256Of(const QString &path);

// The program's working files (a file on its way in, a part kept for resuming and its
// note) live in a hidden folder of its own, ".orvelle", inside the folder of the file they
// become: on the same file system, so the last rename stays one step, and apart from every
// plugin and user file. Everything in it is the program's.
QString workFolderName();
QString workFolderOf(const QString &folder);
// The working folder for a file at `path`: the one in its folder, or that folder itself
// when the file is a working file already (a part's note).
QString workFolderFor(const QString &path);
// Makes the working folder `workFolder` (one of the two above) when it is missing, hidden
// on Windows. Nothing when it is then a folder of its own; otherwise why not, naming it (a
// file or a link in its place, a folder that cannot be written). The system's last error
// stays for lastErrorIsDiskFull().
std::optional<QString> ensureWorkFolder(const QString &workFolder);
// The longest start of `name` whose UTF-8 takes at most `bytes`, cut between characters.
QString nameStart(const QString &name, qsizetype bytes);
// What file systems allow for one name, in bytes.
constexpr qsizetype kNameLimit = 255;
// True for a folder itself, not a link to one (nor a Windows reparse point).
bool isFolderNotLink(const QString &path);
// Removes whatever is at `path`: a file, a link (not what it leads to), a pipe, a folder
// with everything in it. True when nothing is there after.
bool removeEntry(const QString &path);

enum class Opening
{
    Opened,
    Missing,
    NotRegular, // a link, a pipe, a folder, a device; opened for writing: a second name too
    Failed,     // there, but it cannot be opened (no permission)
};
// Opens an existing `path` with `mode` (ReadOnly or ReadWrite) only when it is a regular
// file: never through a link and never waiting (a pipe, a device).
Opening openRegular(QFile &file, const QString &path, QIODevice::OpenMode mode);
// At most `limit` bytes of the regular file at `path`; nothing when it is not one or
// cannot be read.
std::optional<QByteArray> readRegular(const QString &path,
                                      qint64 limit = std::numeric_limits<qint64>::max());

// Creates `path` for writing only when nothing, not even a dangling link, is there, and
// opens `file` on it. Never follows a link.
bool createNew(QFile &file, const QString &path);
enum class AppendOpen
{
    Opened,
    NotRegular, // a link (symbolic or hard), a pipe, a folder, a device: never written
    Failed,     // cannot be created or opened (a read-only folder, no such folder)
};
// Opens `path` for appending, creating it when missing, only when it is a regular file with
// no other name: never through a link, and never waiting (a pipe with no reader, a device).
AppendOpen openForAppend(QFile &file, const QString &path);
// Moves `from` over `to` in one step: a reader sees the old file or the new one. A link
// at `to` is replaced itself; what it led to is not touched. On Windows a move refused
// because another program holds one of the files (a virus scanner looking at a new
// program) is tried again for up to kReplaceRetryMs.
bool replaceFile(const QString &from, const QString &to);
constexpr int kReplaceRetryMs = 5000;
// Makes `path` a symbolic link to `target` (a file or a folder). False where the system
// or the user's rights allow none.
bool makeLink(const QString &target, const QString &path);
// Gives `from` (whatever it is: a file, a link, a folder) the name `to` when nothing is
// there; never replaces anything. When it does not, the system's last error says why.
bool renameNew(const QString &from, const QString &to);
// Forces the file's data to the disk.
bool syncToDisk(QFile &file);
// Whether the system's last error says the disk (or the user's quota) is full.
bool lastErrorIsDiskFull();
// The system's own words for its last error, in the user's language where the system has
// them; empty when there is no error to tell.
QString lastErrorText();
// Whether a process with this id runs (or may run: one that we may not ask about counts).
bool processIsRunning(qint64 pid);

} // namespace Files

// A file written under a temporary name in the working folder beside its destination
// (see Files::workFolderOf), which takes the destination's name only on commit. Until
// then, and after any failure, the destination keeps its previous content byte for byte.
//
// Each temporary file has a name of its own, `<name>~<process id>-<16 hex digits>.orvelle-part`
// (the name shortened when needed so the whole stays within 255 bytes), created
// exclusively, so two writers of one destination never share or remove each other's file.
class StagedFile final
{
public:
    enum class Durability
    {
        Cached,
        Synced
    };

    explicit StagedFile(const QString &destination);
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    bool open();
    bool write(const QByteArray &bytes);
    bool commit(Durability durability);
    void discard();

    QString destination() const { return m_destination; }
    // Empty until open() succeeded; kept after commit or discard.
    QString temporaryPath() const { return m_tempPath; }
    // The first error met, as the file system reported it (ResourceError: the disk is full).
    QFileDevice::FileError error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    // Whether `fileName` (no folder) has the form of our temporary files.
    static bool isTemporaryName(const QString &fileName);
    // Removes what interrupted writes of files in `folder` left in its working folder, and
    // nothing outside it: entries with the form of our temporary names, of the regular
    // files among them only the ones whose writing process has ended or that were not
    // written to for kLeftoverMinutes. Another instance that is still writing keeps its
    // file: its process runs, and it writes at least every 30 s or fails its transfer and
    // removes the file itself. The time rule covers a process id that was reused after a
    // crash.
    static void removeLeftovers(const QString &folder);
    static constexpr int kLeftoverMinutes = 10;

private:
    QString m_destination;
    QString m_tempPath;
    QFile m_temp;
    void noteError(QFileDevice::FileError fallback);

    bool m_created = false;
    bool m_failed = false;
    QFileDevice::FileError m_error = QFileDevice::NoError;
    QString m_errorString;
};
