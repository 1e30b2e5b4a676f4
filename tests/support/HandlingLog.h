#pragma once

#include <QByteArray>

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace mvkl::test {

// What a listener's handler was given, in the order it ran, for tests to wait on.
class HandlingLog {
public:
    struct Entry {
        QByteArray data;
        boost::asio::ip::udp::endpoint sender;
    };

    void add(const QByteArray& data, const boost::asio::ip::udp::endpoint& sender) {
        {
            std::lock_guard lock(m_mutex);
            m_entries.push_back({data, sender});
        }
        m_changed.notify_all();
    }

    // A listener's handler that logs here.
    auto handler() {
        return [this](const QByteArray& data, const boost::asio::ip::udp::endpoint& sender) { add(data, sender); };
    }

    // True once at least n handlings are logged; false when the time runs out first.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_entries.size() >= n; });
    }

    std::vector<Entry> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    std::vector<QByteArray> data() const {
        std::lock_guard lock(m_mutex);
        std::vector<QByteArray> result;
        for (const auto& entry : m_entries)
            result.push_back(entry.data);
        return result;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

} // namespace mvkl::test
