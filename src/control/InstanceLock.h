#pragma once

#include <QString>

namespace mvkl {

// Keeps a second copy of the program, the window's or mvkld, from running on
// the same settings: an flock(2) on a small file that holds the holder's
// process id and name. The lock goes with the process, however it ends. One
// thread.
class InstanceLock {
public:
    struct Holder {
        QString program; // "mvkl", "mvkld"; empty when unknown
        qint64 pid = 0;  // 0 when unknown
    };
    enum class Status {
        Held,        // ours until the object goes
        Taken,       // another process holds it: see holder()
        Unavailable, // the file can't be made or locked: see problem()
    };

    // The lock file of the settings file at settingsPath: in $XDG_RUNTIME_DIR,
    // named after the settings file's path, when that folder is usable;
    // otherwise beside the settings file.
    static QString pathFor(const QString& settingsPath);

    // Tries once, without waiting; program is written beside the process id.
    InstanceLock(const QString& lockPath, const QString& program);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Status status() const { return m_status; }
    const Holder& holder() const { return m_holder; }
    const QString& problem() const { return m_problem; }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    Status m_status = Status::Unavailable;
    Holder m_holder;
    QString m_problem;
};

// The lock file's text for a holder: "<pid> <program>\n". Pure.
QByteArray instanceLockText(qint64 pid, const QString& program);
// Reads it back; fields it can't read stay unknown. Pure.
InstanceLock::Holder instanceLockHolder(const QByteArray& text);

// What a refused start says: the running copy's name and process id. Pure.
QString alreadyRunningMessage(const InstanceLock::Holder& holder);

} // namespace mvkl
