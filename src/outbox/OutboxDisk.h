#pragma once

#include <QByteArray>
#include <QString>

namespace mvkl {

// The two steps that put the outbox's bytes on the disk: write and flush.
// The real one calls the system; tests put faults in it (a full disk, a
// flush that fails). Any thread.
class OutboxDisk {
public:
    virtual ~OutboxDisk() = default;

    // All of bytes to fd, the file at path; false, with errno set, when not.
    virtual bool write(int fd, const QString& path, const QByteArray& bytes);
    // What was written to fd on the disk; false, with errno set, when not.
    virtual bool sync(int fd, const QString& path);

    // The system's, for every outbox file that is given none.
    static OutboxDisk& system();
};

} // namespace mvkl
