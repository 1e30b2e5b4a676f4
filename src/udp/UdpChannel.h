#pragma once

#include "udp/Datagram.h"
#include "udp/DatagramQueue.h"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace mvkl {

// One bound socket of the listener. A reader thread moves its datagrams into
// a bounded queue; a worker thread takes them out and runs the handler, one
// at a time, in arrival order. While the queue is full the reader leaves the
// socket alone, and the kernel buffer holds the rest. Both threads sleep
// without a timeout while there is nothing to do. start() and join() from the
// owner's thread (the listener's); close() and stats() from any thread.
class UdpChannel {
public:
    // `handler` is kept by reference and runs on the worker thread: it must
    // outlive the channel (the listener's Impl holds it).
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

    void read();
    bool receiveOne(Buffer& buffer);
    void work();

    boost::asio::ip::udp::socket m_socket; // only closed once both threads have ended
    const int m_fd;
    const DatagramHandler& m_handler;
    std::thread m_reader;
    std::thread m_worker;

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived; // the worker waits for a datagram
    std::condition_variable m_room;    // the reader waits for room in the queue
    DatagramQueue m_queue;
    bool m_closed = false;
};

} // namespace mvkl
