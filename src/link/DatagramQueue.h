#pragma once

#include <QByteArray>

#include <boost/asio/ip/udp.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace mvkl {

struct Datagram {
    QByteArray data;
    boost::asio::ip::udp::endpoint sender;
};

// Bounded FIFO between one socket's receiver and the worker that handles its
// datagrams. Bounded by count and by bytes: push() says when the queue is full,
// and the receiver then stops reading its socket (the kernel buffer holds the
// rest) until pop() has made room and called `resume`. One pushing thread and
// one popping thread.
class DatagramQueue {
public:
    struct Stats {
        std::size_t queued = 0;     // datagrams waiting now
        std::size_t peakQueued = 0; // most datagrams ever waiting at once
        std::size_t peakBytes = 0;  // most bytes ever waiting at once
    };

    // maxBytes is raised to one largest datagram when smaller.
    DatagramQueue(std::size_t maxBytes, std::size_t maxDatagrams, std::size_t largestDatagram,
                  std::function<void()> resume);

    // Appends a datagram. Returns false when the queue has no room for another
    // largest datagram: the receiver must pause until `resume` is called.
    bool push(Datagram datagram);
    // Blocks until a datagram is there or the queue is closed (nullopt). Calls
    // `resume`, outside the lock, when this pop ends a pause.
    std::optional<Datagram> pop();
    // Wakes pop() for good; what is still queued is dropped.
    void close();

    Stats stats() const;

private:
    bool fullLocked() const;

    const std::size_t m_maxBytes;
    const std::size_t m_maxDatagrams;
    const std::size_t m_largestDatagram;
    const std::function<void()> m_resume;

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Datagram> m_items;
    std::size_t m_bytes = 0;
    bool m_paused = false;
    bool m_closed = false;
    bool m_waiting = false;
    Stats m_stats;
};

} // namespace mvkl
