#pragma once

#include <QFile>
#include <QString>

#include <optional>

namespace Files {

// Length in bytes of an ordinary file; nothing when there is none.
std::optional<qint64> fileLength(const QString &path);
// Creates the folder (and its parents) when missing; false when it does not exist after.
bool ensureFolder(const QString &path);
// True for an ordinary, non-hidden file: what a user would start.
bool isPlainFile(const QString &path);

// Moves `from` over `to` in one step: a reader sees the old file or the new one.
bool replaceFile(const QString &from, const QString &to);
// Forces the file's data to the disk.
bool syncToDisk(QFile &file);

} // namespace Files

// A file written under a temporary name beside its destination, which takes the
// destination's name only on commit. Until then, and after any failure, the
// destination keeps its previous content byte for byte.
class StagedFile final
{
public:
    enum class Durability { Cached, Synced };

    explicit StagedFile(const QString &destination);
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    bool open();
    bool write(const QByteArray &bytes);
    bool commit(Durability durability);
    void discard();

    QString destination() const { return m_destination; }
    // The first error met, as the file system reported it (ResourceError: the disk is full).
    QFileDevice::FileError error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    QString temporaryPath() const { return m_temp.fileName(); }

    static QString temporaryPathFor(const QString &destination);
    // Removes what an interrupted run left in `folder`.
    static void removeLeftovers(const QString &folder);

private:
    QString m_destination;
    QFile m_temp;
    void noteError();

    bool m_failed = false;
    QFileDevice::FileError m_error = QFileDevice::NoError;
    QString m_errorString;
};
