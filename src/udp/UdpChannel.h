#pragma once

#include "udp/Datagram.h"
#include "udp/DatagramQueue.h"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mvkl {

// One bound socket of the listener, served by two threads that take turns:
// one waits in the receive while the other runs the handler, one datagram at
// a time, in arrival order. A datagram that finds nothing queued and nothing
// being handled is handled at once by the thread that received it; the ones
// that come meanwhile wait in a bounded queue. While the queue is full the
// socket is left alone, and the kernel buffer holds the rest. Both threads
// sleep without a timeout while there is nothing to do. start() and join()
// from the owner's thread (the listener's); close() and stats() from any
// thread.
class UdpChannel {
public:
    // `handler` is kept by reference and runs on either of the channel's
    // threads, never on both at once: it must outlive the channel (the
    // listener's Impl holds it).
    UdpChannel(boost::asio::ip::udp::socket socket, const DatagramHandler& handler, const ListenerQueueLimits& limits);
    ~UdpChannel(); // closes and joins
    UdpChannel(const UdpChannel&) = delete;
    UdpChannel& operator=(const UdpChannel&) = delete;

    quint16 localPort() const;
    void start();
    // No handling starts after this and nothing more is received; the reader
    // and an idle worker end. Queued datagrams stay for takeQueued(). Any thread.
    void close();
    // Waits for both threads, so for the handling under way; then closes the socket.
    void join();
    // After close(): the datagrams that were never handled, in arrival order.
    std::vector<Datagram> takeQueued();

    ListenerQueueStats stats() const;

private:
    using Buffer = std::array<char, kMaxDatagramSize + 1>;

    void serve();
    void handle(std::unique_lock<std::mutex>& lock, const Datagram& datagram);
    std::optional<Datagram> receiveOne(Buffer& buffer);

    boost::asio::ip::udp::socket m_socket; // only closed once both threads have ended
    const int m_fd;
    const DatagramHandler& m_handler;
    std::array<std::thread, 2> m_threads;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // a free thread waits for work: a datagram, or the receiving
    DatagramQueue m_queue;
    bool m_receiving = false; // one thread waits in the receive
    bool m_handling = false;  // one thread runs the handler
    bool m_closed = false;
};

} // namespace mvkl
