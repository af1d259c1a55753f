#include "platform/instancelock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceLock::InstanceLock(const QString &folder) : m_path(folder + u'/' + fileName()) {}

InstanceLock::~InstanceLock()
{
    // Closing the descriptor drops the lock; the file stays for the next instance.
    if (isHeld())
        ::close(int(m_handle));
}

bool InstanceLock::acquire()
{
    if (isHeld())
        return true;
    // Never through a link: a link planted at the lock's name must not create or lock
    // a file elsewhere.
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(m_path).constData(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        m_failure = Failure::CannotOpen;
        return false;
    }
    // flock() rather than fcntl(): its lock belongs to this open file, so no other
    // descriptor of this process can drop it by closing the same file.
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        m_failure = errno == EWOULDBLOCK ? Failure::HeldByAnother : Failure::CannotOpen;
        ::close(fd);
        return false;
    }
    m_handle = fd;
    m_failure.reset();
    return true;
}
