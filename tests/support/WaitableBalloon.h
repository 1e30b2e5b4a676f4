#pragma once

#include "service/BalloonSink.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace mvkl::test {

// Keeps every balloon text, from any thread, for a test to wait on.
class WaitableBalloon : public BalloonSink {
public:
    void showBalloon(const QString& text) override {
        {
            std::lock_guard lock(m_mutex);
            m_texts.push_back(text);
        }
        m_changed.notify_all();
    }
    // The texts so far, once there are n of them or 30 s have passed.
    std::vector<QString> waitFor(std::size_t n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_texts.size() >= n; });
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QString> m_texts;
};

} // namespace mvkl::test
