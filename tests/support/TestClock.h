#pragma once

#include "outbox/OutboxClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mvkl::test {

// A clock that moves only when the test says, for one outbox. Its waits look
// at the time every millisecond of real time, so that advance() needs no
// lock of the waiting object; settle() then tells when the waiter has seen
// the new time and gone back to sleep (after acting on it, if it had to).
class TestClock : public OutboxClock {
public:
    TimePoint now() const override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    QDateTime utcNow() const override {
        std::lock_guard lock(m_mutex);
        return m_start.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_now - TimePoint{}).count());
    }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& done) const override {
        while (!done()) {
            {
                std::lock_guard own(m_mutex);
                if (m_now >= deadline)
                    return;
                m_seen = m_generation; // asleep, having seen this time
            }
            m_settled.notify_all();
            wake.wait_for(lock, std::chrono::milliseconds(1));
            std::lock_guard own(m_mutex);
            m_seen = 0;
        }
    }

    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(m_mutex);
        m_now += by;
        ++m_generation;
    }
    // True once the waiter sleeps having seen the time of the last advance();
    // false when that takes longer than limit.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(m_mutex);
        return m_settled.wait_for(lock, limit, [this] { return m_seen == m_generation; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_settled;
    TimePoint m_now{std::chrono::hours(1)};
    QDateTime m_start = QDateTime::fromString(QStringLiteral("2026-12-13T03:00:00.000Z"), Qt::ISODateWithMs);
    std::uint64_t m_generation = 1;
    mutable std::uint64_t m_seen = 0;
};

} // namespace mvkl::test
