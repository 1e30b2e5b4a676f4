#include "link/UdpChannel.h"

#include <boost/asio/post.hpp>

namespace mvkl {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {
// Datagrams read in one go before the other socket gets its turn.
constexpr int kDrainBatch = 64;
// Receive errors tolerated in one go before waiting for the socket again.
constexpr int kMaxReceiveErrors = 8;
} // namespace

UdpChannel::UdpChannel(asio::io_context& io, udp::socket socket, const UdpListener::Handler& handler,
                       const UdpListener::QueueLimits& limits)
    : m_io(io), m_socket(std::move(socket)), m_handler(handler),
      m_queue(limits.maxBytes, limits.maxDatagrams, UdpListener::kMaxDatagram,
              [this] { asio::post(m_io, [this] { drain(); }); }) {
    m_socket.non_blocking(true);
}

UdpChannel::~UdpChannel() {
    closeQueue();
    joinWorker();
}

quint16 UdpChannel::localPort() const {
    return m_socket.local_endpoint().port();
}

void UdpChannel::startWorker() {
    m_worker = std::thread([this] { work(); });
}

void UdpChannel::startReceiving() {
    // Read first, wait afterwards: the socket is edge-triggered, and a
    // datagram may already be waiting.
    asio::post(m_io, [this] { drain(); });
}

void UdpChannel::closeSocket() {
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

void UdpChannel::closeQueue() {
    m_queue.close();
}

void UdpChannel::joinWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

void UdpChannel::drain() {
    int errors = 0;
    for (int i = 0; i < kDrainBatch; ++i) {
        boost::system::error_code ec;
        const std::size_t size = m_socket.receive_from(asio::buffer(m_buffer), m_sender, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            waitReadable();
            return;
        }
        if (ec) {
            if (!m_socket.is_open())
                return;
            if (++errors > kMaxReceiveErrors) {
                waitReadable();
                return;
            }
            continue;
        }
        if (size > UdpListener::kMaxDatagram)
            continue; // too long: dropped whole, the handler never sees it
        if (!m_queue.push({QByteArray(m_buffer.data(), static_cast<qsizetype>(size)), m_sender}))
            return; // queue full: the worker calls drain() again once there is room
    }
    asio::post(m_io, [this] { drain(); });
}

void UdpChannel::waitReadable() {
    m_socket.async_wait(udp::socket::wait_read, [this](const boost::system::error_code& ec) {
        if (ec == asio::error::operation_aborted)
            return;
        drain();
    });
}

void UdpChannel::work() {
    while (auto datagram = m_queue.pop()) {
        try {
            m_handler(datagram->data, datagram->sender);
        } catch (...) {
            // A failed handling ends quietly; the next datagram is handled as usual.
        }
    }
}

} // namespace mvkl
