#pragma once

#include "udp/Datagram.h"

#include <cstddef>
#include <deque>
#include <vector>

namespace mvkl {

// FIFO of received datagrams, bounded by count and by bytes. It reports itself
// full as soon as one more datagram of the largest size might not fit, so the
// owner stops adding before a bound is passed. Not thread-safe: the owner locks.
class DatagramQueue {
public:
    // maxBytes is raised to one largest datagram when smaller.
    DatagramQueue(std::size_t maxBytes, std::size_t maxDatagrams, std::size_t largestDatagram);

    void push(Datagram datagram);
    Datagram pop(); // not empty
    // Every datagram waiting, oldest first; the queue is left empty.
    std::vector<Datagram> takeAll();
    bool empty() const { return m_items.empty(); }
    bool full() const;
    ListenerQueueStats stats() const;

private:
    const std::size_t m_maxBytes;
    const std::size_t m_maxDatagrams;
    const std::size_t m_largestDatagram;
    std::deque<Datagram> m_items;
    std::size_t m_bytes = 0;
    std::size_t m_peakQueued = 0;
    std::size_t m_peakBytes = 0;
};

} // namespace mvkl
