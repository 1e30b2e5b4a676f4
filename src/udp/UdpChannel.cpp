#include "udp/UdpChannel.h"

#include <sys/socket.h>

namespace mvkl {

using boost::asio::ip::udp;

UdpChannel::UdpChannel(udp::socket socket, const DatagramHandler& handler, const ListenerQueueLimits& limits)
    : m_socket(std::move(socket)), m_fd(m_socket.native_handle()), m_handler(handler),
      m_queue(limits.maxBytes, limits.maxDatagrams, kMaxDatagramSize) {
    m_socket.native_non_blocking(false); // the reader waits in the receive itself
}

UdpChannel::~UdpChannel() {
    close();
    join();
}

quint16 UdpChannel::localPort() const {
    return m_socket.local_endpoint().port();
}

void UdpChannel::start() {
    m_worker = std::thread([this] { work(); });
    m_reader = std::thread([this] { read(); });
}

void UdpChannel::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_arrived.notify_all();
    m_room.notify_all();
    // Wakes a reader blocked in the receive, which then returns 0 bytes at
    // once, now and later. On an unconnected UDP socket the call also reports
    // "not connected", which changes nothing.
    ::shutdown(m_fd, SHUT_RD);
}

void UdpChannel::join() {
    if (m_reader.joinable())
        m_reader.join();
    if (m_worker.joinable())
        m_worker.join();
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

std::vector<Datagram> UdpChannel::takeQueued() {
    std::lock_guard lock(m_mutex);
    return m_queue.takeAll();
}

ListenerQueueStats UdpChannel::stats() const {
    std::lock_guard lock(m_mutex);
    return m_queue.stats();
}

void UdpChannel::read() {
    Buffer buffer;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_room.wait(lock, [&] { return m_closed || !m_queue.full(); });
            if (m_closed)
                return;
        }
        try {
            if (!receiveOne(buffer))
                return;
        } catch (...) {
            // A datagram that could not be queued (out of memory) is lost; go on receiving.
        }
    }
}

// Waits for one datagram and moves it into the queue; false once closed.
bool UdpChannel::receiveOne(Buffer& buffer) {
    // The size received is capped at the buffer's, so a datagram longer than
    // the largest shows as one byte too many.
    Datagram datagram;
    socklen_t length = static_cast<socklen_t>(datagram.sender.capacity());
    const ssize_t size = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, datagram.sender.data(), &length);
    const bool fits = size >= 0 && static_cast<std::size_t>(size) <= kMaxDatagramSize;
    if (fits) {
        datagram.sender.resize(length);
        datagram.data = QByteArray(buffer.data(), static_cast<qsizetype>(size));
    }
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false; // also what the 0 bytes after close() are
        if (!fits)
            return true; // interrupted, a receive error, or too long: dropped whole
        wasEmpty = m_queue.empty();
        m_queue.push(std::move(datagram));
    }
    if (wasEmpty) // otherwise the worker is busy and comes back for it
        m_arrived.notify_one();
    return true;
}

void UdpChannel::work() {
    for (;;) {
        Datagram next;
        bool wasFull = false;
        {
            std::unique_lock lock(m_mutex);
            m_arrived.wait(lock, [&] { return m_closed || !m_queue.empty(); });
            if (m_closed)
                return;
            wasFull = m_queue.full();
            next = m_queue.pop();
        }
        if (wasFull)
            m_room.notify_one();
        try {
            m_handler(next.data, next.sender);
        } catch (...) {
            // A failed handling ends quietly; the next datagram is handled as usual.
        }
    }
}

} // namespace mvkl
