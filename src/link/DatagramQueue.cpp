#include "link/DatagramQueue.h"

#include <algorithm>

namespace mvkl {

DatagramQueue::DatagramQueue(std::size_t maxBytes, std::size_t maxDatagrams, std::size_t largestDatagram,
                             std::function<void()> resume)
    : m_maxBytes(std::max(maxBytes, largestDatagram)), m_maxDatagrams(std::max<std::size_t>(maxDatagrams, 1)),
      m_largestDatagram(largestDatagram), m_resume(std::move(resume)) {}

bool DatagramQueue::fullLocked() const {
    // Full as soon as the next datagram might not fit, so that the bound in
    // bytes holds whatever size arrives next.
    return m_items.size() >= m_maxDatagrams || m_bytes + m_largestDatagram > m_maxBytes;
}

bool DatagramQueue::push(Datagram datagram) {
    bool wake = false;
    bool full = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_bytes += static_cast<std::size_t>(datagram.data.size());
        m_items.push_back(std::move(datagram));
        m_stats.queued = m_items.size();
        m_stats.peakQueued = std::max(m_stats.peakQueued, m_items.size());
        m_stats.peakBytes = std::max(m_stats.peakBytes, m_bytes);
        full = fullLocked();
        m_paused = full;
        wake = m_waiting;
    }
    // Only a worker that sleeps needs the (costly) wake-up; during a burst it
    // is busy and finds the datagram by itself.
    if (wake)
        m_ready.notify_one();
    return !full;
}

std::optional<Datagram> DatagramQueue::pop() {
    std::optional<Datagram> item;
    bool resume = false;
    {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_ready.wait(lock, [this] { return m_closed || !m_items.empty(); });
        m_waiting = false;
        if (m_closed)
            return std::nullopt;
        item = std::move(m_items.front());
        m_items.pop_front();
        m_bytes -= static_cast<std::size_t>(item->data.size());
        m_stats.queued = m_items.size();
        if (m_paused && !fullLocked()) {
            m_paused = false;
            resume = true;
        }
    }
    if (resume && m_resume)
        m_resume();
    return item;
}

void DatagramQueue::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_items.clear();
        m_bytes = 0;
        m_stats.queued = 0;
    }
    m_ready.notify_all();
}

DatagramQueue::Stats DatagramQueue::stats() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
}

} // namespace mvkl
