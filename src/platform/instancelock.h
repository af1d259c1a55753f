#pragma once

#include <QString>

#include <optional>

// One running instance per program folder: an exclusive lock on `orvelle.lock` in that
// folder, held for as long as the object lives. The system drops the lock when the process
// ends in any way, so a lock left by a killed instance is simply taken by the next one.
class InstanceLock final
{
public:
    enum class Failure
    {
        HeldByAnother, // another instance runs on this folder
        CannotOpen,    // the lock file cannot be created or opened, or is not a regular file
    };

    explicit InstanceLock(const QString &folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    static QString fileName() { return QStringLiteral("orvelle.lock"); }

    // Takes the lock without waiting; true when this object holds it.
    bool acquire();
    bool isHeld() const { return m_handle != kNoHandle; }
    std::optional<Failure> failure() const { return m_failure; }
    // Why acquire() failed, as the window shows it; empty when it did not.
    QString failureReason() const;

private:
    static constexpr qintptr kNoHandle = -1;

    QString m_path;
    // A file descriptor on POSIX, a HANDLE on Windows.
    qintptr m_handle = kNoHandle;
    std::optional<Failure> m_failure;
};
