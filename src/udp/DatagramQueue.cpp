#include "udp/DatagramQueue.h"

#include <algorithm>
#include <iterator>

namespace mvkl {

DatagramQueue::DatagramQueue(std::size_t maxBytes, std::size_t maxDatagrams, std::size_t largestDatagram)
    : m_maxBytes(std::max(maxBytes, largestDatagram)), m_maxDatagrams(std::max<std::size_t>(maxDatagrams, 1)),
      m_largestDatagram(largestDatagram) {}

void DatagramQueue::push(Datagram datagram) {
    m_bytes += static_cast<std::size_t>(datagram.data.size());
    m_items.push_back(std::move(datagram));
    m_peakQueued = std::max(m_peakQueued, m_items.size());
    m_peakBytes = std::max(m_peakBytes, m_bytes);
}

Datagram DatagramQueue::pop() {
    Datagram datagram = std::move(m_items.front());
    m_items.pop_front();
    m_bytes -= static_cast<std::size_t>(datagram.data.size());
    return datagram;
}

std::vector<Datagram> DatagramQueue::takeAll() {
    std::vector<Datagram> all(std::make_move_iterator(m_items.begin()), std::make_move_iterator(m_items.end()));
    m_items.clear();
    m_bytes = 0;
    return all;
}

bool DatagramQueue::full() const {
    return m_items.size() >= m_maxDatagrams || m_bytes + m_largestDatagram > m_maxBytes;
}

ListenerQueueStats DatagramQueue::stats() const {
    return {m_items.size(), m_peakQueued, m_peakBytes};
}

} // namespace mvkl
