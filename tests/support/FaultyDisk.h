#pragma once

#include "outbox/OutboxDisk.h"

#include <QString>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>

namespace mvkl::test {

// The system's disk, with faults where a test wants them: writes to the
// paths it names fail as on a full disk, flushes fail as on a broken one.
// The predicates may change while outbox threads write.
class FaultyDisk : public OutboxDisk {
public:
    using PathRule = std::function<bool(const QString& path)>;

    explicit FaultyDisk(PathRule full = {}, PathRule broken = {})
        : m_full(std::move(full)), m_broken(std::move(broken)) {}

    void setFull(PathRule full) {
        std::lock_guard lock(m_mutex);
        m_full = std::move(full);
    }
    void setBroken(PathRule broken) {
        std::lock_guard lock(m_mutex);
        m_broken = std::move(broken);
    }
    // Flushes that return at once, for tests of the outbox's own work.
    void setInstantFlush(bool on) { m_instant = on; }
    int writes() const { return m_writes; }

    bool write(int fd, const QString& path, const QByteArray& bytes) override {
        ++m_writes;
        if (applies(m_full, path)) {
            errno = ENOSPC;
            return false;
        }
        return OutboxDisk::write(fd, path, bytes);
    }
    bool sync(int fd, const QString& path) override {
        if (applies(m_broken, path)) {
            errno = EIO;
            return false;
        }
        return m_instant || OutboxDisk::sync(fd, path);
    }

private:
    bool applies(const PathRule& rule, const QString& path) const {
        std::lock_guard lock(m_mutex);
        return rule && rule(path);
    }

    mutable std::mutex m_mutex;
    PathRule m_full;
    PathRule m_broken;
    std::atomic<int> m_writes{0};
    std::atomic<bool> m_instant{false};
};

} // namespace mvkl::test
