#include "link/UdpChannel.h"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mvkl {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Datagrams the io thread reads in one go before the other socket gets its turn.
constexpr int kDrainBatch = 64;
// Receive errors tolerated in one go before waiting for the socket again.
constexpr int kMaxReceiveErrors = 8;

// One datagram, without waiting; the size received is capped at the buffer's,
// so a longer datagram shows as one byte too many.
ssize_t receiveNow(int fd, char* buffer, std::size_t size, udp::endpoint& sender) {
    socklen_t length = static_cast<socklen_t>(sender.capacity());
    const ssize_t received = ::recvfrom(fd, buffer, size, MSG_DONTWAIT, sender.data(), &length);
    if (received >= 0)
        sender.resize(length);
    return received;
}

} // namespace

UdpChannel::UdpChannel(asio::io_context& io, udp::socket socket, const DatagramHandler& handler,
                       const ListenerQueueLimits& limits)
    : m_io(io), m_socket(std::move(socket)), m_fd(m_socket.native_handle()), m_handler(handler),
      m_queue(limits.maxBytes, limits.maxDatagrams, kMaxDatagramSize) {
    m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopEvent < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

UdpChannel::~UdpChannel() {
    close();
    joinWorker();
    ::close(m_stopEvent);
}

quint16 UdpChannel::localPort() const {
    return m_socket.local_endpoint().port();
}

void UdpChannel::startWorker() {
    m_worker = std::thread([this] { work(); });
}

void UdpChannel::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue.clear();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_stopEvent, &one, sizeof one);
}

void UdpChannel::joinWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

void UdpChannel::closeSocket() {
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

DatagramQueue::Stats UdpChannel::stats() const {
    std::lock_guard lock(m_mutex);
    return m_queue.stats();
}

void UdpChannel::work() {
    Buffer buffer;
    for (;;) {
        std::optional<Datagram> next;
        bool resume = false;
        bool tookSocket = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
            if (!m_queue.empty()) {
                next = m_queue.pop();
                resume = m_paused && !m_queue.full();
                if (resume)
                    m_paused = false;
            } else if (m_ioReads) {
                // Everything the io thread read is handled: the socket is ours again.
                m_ioReads = false;
                tookSocket = true;
            }
        }
        if (resume)
            asio::post(m_io, [this] { drain(); });
        if (tookSocket)
            asio::post(m_io, [this] { cancelWait(); });

        if (!next) {
            next = receiveWhenIdle(buffer);
            if (!next)
                return;
            {
                std::lock_guard lock(m_mutex);
                if (m_closed)
                    return;
                m_ioReads = true;
            }
            // Keep the socket drained while this datagram is handled.
            asio::post(m_io, [this] { drain(); });
        }

        try {
            m_handler(next->data, next->sender);
        } catch (...) {
            // A failed handling ends quietly; the next datagram is handled as usual.
        }
    }
}

std::optional<Datagram> UdpChannel::receiveWhenIdle(Buffer& buffer) {
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (fds[1].revents != 0)
            return std::nullopt;
        Datagram datagram;
        const ssize_t size = receiveNow(m_fd, buffer.data(), buffer.size(), datagram.sender);
        if (size < 0 || static_cast<std::size_t>(size) > kMaxDatagramSize)
            continue; // nothing after all, a receive error, or too long: dropped whole
        datagram.data = QByteArray(buffer.data(), static_cast<qsizetype>(size));
        return datagram;
    }
}

void UdpChannel::drain() {
    int errors = 0;
    for (int i = 0; i < kDrainBatch; ++i) {
        std::unique_lock lock(m_mutex);
        if (m_closed || !m_ioReads || m_paused)
            return; // not the io thread's turn
        // Received under the lock: the worker can't take the socket back
        // between this read and the push, so no datagram overtakes another.
        udp::endpoint sender;
        const ssize_t size = receiveNow(m_fd, m_ioBuffer.data(), m_ioBuffer.size(), sender);
        if (size < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || ++errors > kMaxReceiveErrors) {
                lock.unlock();
                waitReadable();
                return;
            }
            continue;
        }
        if (static_cast<std::size_t>(size) > kMaxDatagramSize)
            continue; // too long: dropped whole, the handler never sees it
        m_queue.push({QByteArray(m_ioBuffer.data(), static_cast<qsizetype>(size)), sender});
        if (m_queue.full()) {
            m_paused = true; // the worker calls drain() again once there is room
            return;
        }
    }
    asio::post(m_io, [this] { drain(); });
}

// Edge-triggered: armed only after a read found the socket empty.
void UdpChannel::waitReadable() {
    if (m_waitPending)
        return;
    m_waitPending = true;
    m_socket.async_wait(udp::socket::wait_read, [this](const boost::system::error_code& ec) {
        m_waitPending = false;
        if (ec != asio::error::operation_aborted)
            drain();
    });
}

// The worker waits on the socket itself now; a wait left here would only
// wake the io thread for nothing at the next datagram.
void UdpChannel::cancelWait() {
    {
        std::lock_guard lock(m_mutex);
        if (m_ioReads || !m_waitPending)
            return;
    }
    boost::system::error_code ignored;
    m_socket.cancel(ignored);
}

} // namespace mvkl
