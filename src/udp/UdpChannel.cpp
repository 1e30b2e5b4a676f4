#include "udp/UdpChannel.h"

#include <optional>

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
    for (std::thread& thread : m_threads)
        thread = std::thread([this] { serve(); });
}

void UdpChannel::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
    // Wakes a reader blocked in the receive, which then returns 0 bytes at
    // once, now and later. On an unconnected UDP socket the call also reports
    // "not connected", which changes nothing.
    ::shutdown(m_fd, SHUT_RD);
}

void UdpChannel::join() {
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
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

// Both threads run this. One of them at a time waits in the receive; the
// one that gets a datagram while nothing is queued or being handled handles
// it itself at once, and the other takes over the receiving, so that a
// record's way to the logbook waits for no thread to wake. Datagrams that
// come while one is handled queue, and are handled in their order by
// whichever thread is free.
void UdpChannel::serve() {
    Buffer buffer;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_closed)
            return;
        if (!m_handling && !m_queue.empty()) {
            const bool wasFull = m_queue.full();
            Datagram next = m_queue.pop();
            if (wasFull)
                m_changed.notify_all(); // a receiver may go on
            handle(lock, next);
            continue;
        }
        if (!m_receiving && !m_queue.full()) {
            m_receiving = true;
            lock.unlock();
            std::optional<Datagram> datagram = receiveOne(buffer);
            lock.lock();
            m_receiving = false;
            if (m_closed)
                return;
            if (!datagram) {
                continue; // interrupted, a receive error, or too long: dropped whole
            }
            if (!m_handling && m_queue.empty()) {
                m_changed.notify_all(); // the other thread takes over the receiving
                handle(lock, *datagram);
            } else {
                try {
                    m_queue.push(std::move(*datagram));
                } catch (...) {
                    // A datagram that could not be queued (out of memory) is lost; go on receiving.
                }
                m_changed.notify_all();
            }
            continue;
        }
        m_changed.wait(lock);
    }
}

void UdpChannel::handle(std::unique_lock<std::mutex>& lock, const Datagram& datagram) {
    m_handling = true;
    lock.unlock();
    try {
        m_handler(datagram.data, datagram.sender);
    } catch (...) {
        // A failed handling ends quietly; the next datagram is handled as usual.
    }
    lock.lock();
    m_handling = false;
    m_changed.notify_all(); // queued datagrams, or the receiving, wait for a free thread
}

// Waits for one datagram; nothing when it was dropped or the socket closed.
std::optional<Datagram> UdpChannel::receiveOne(Buffer& buffer) {
    // The size received is capped at the buffer's, so a datagram longer than
    // the largest shows as one byte too many.
    Datagram datagram;
    socklen_t length = static_cast<socklen_t>(datagram.sender.capacity());
    const ssize_t size = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, datagram.sender.data(), &length);
    if (size < 0 || static_cast<std::size_t>(size) > kMaxDatagramSize)
        return std::nullopt;
    datagram.sender.resize(length);
    datagram.data = QByteArray(buffer.data(), static_cast<qsizetype>(size));
    return datagram;
}

} // namespace mvkl
