#pragma once

#include <QDateTime>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace mvkl {

// Where the outbox takes the time from, and how it waits for a moment to
// come: a steady time for schedules, the wall clock (UTC) for what the user
// reads. Tests give one they move by hand. Any thread.
class OutboxClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~OutboxClock() = default;
    virtual TimePoint now() const = 0;
    virtual QDateTime utcNow() const = 0;
    // Waits on wake, which lock guards, until done() holds or this clock
    // reaches deadline (TimePoint::max(): never); may return early, as a
    // condition variable may.
    virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                           const std::function<bool()>& done) const = 0;
};

// The system's steady and wall clocks.
class SystemClock final : public OutboxClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    QDateTime utcNow() const override { return QDateTime::currentDateTimeUtc(); }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& done) const override {
        if (deadline == TimePoint::max())
            wake.wait(lock, done);
        else
            wake.wait_until(lock, deadline, done);
    }

    static const SystemClock& instance() {
        static const SystemClock clock;
        return clock;
    }
};

} // namespace mvkl
