#include "outbox/OutboxDisk.h"

#include <cerrno>

#include <unistd.h>

namespace mvkl {

bool OutboxDisk::write(int fd, const QString&, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool OutboxDisk::sync(int fd, const QString&) {
    return ::fsync(fd) == 0;
}

OutboxDisk& OutboxDisk::system() {
    static OutboxDisk disk;
    return disk;
}

} // namespace mvkl
