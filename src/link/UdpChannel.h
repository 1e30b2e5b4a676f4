#pragma once

#include "link/Datagram.h"
#include "link/DatagramQueue.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <mutex>
#include <optional>
#include <thread>

namespace mvkl {

// One bound socket of the listener and the worker thread that handles its
// datagrams, one at a time, in arrival order.
//
// Whoever is free reads the socket. An idle worker waits on the socket itself,
// so a datagram reaches the handler with a single wake-up. While the worker is
// handling, the io thread drains the socket into a bounded queue, which the
// worker empties before it takes the socket back; a full queue leaves the rest
// in the kernel buffer. Taking turns under one lock keeps the order.
class UdpChannel {
public:
    UdpChannel(boost::asio::io_context& io, boost::asio::ip::udp::socket socket, const DatagramHandler& handler,
               const ListenerQueueLimits& limits);
    ~UdpChannel();
    UdpChannel(const UdpChannel&) = delete;
    UdpChannel& operator=(const UdpChannel&) = delete;

    quint16 localPort() const; // before startWorker()
    void startWorker();
    // No handling starts after this; queued datagrams are dropped and an idle
    // worker ends. Any thread.
    void close();
    // Waits for the handling under way.
    void joinWorker();
    // Once the io thread and the worker have ended.
    void closeSocket();

    DatagramQueue::Stats stats() const;

private:
    using Buffer = std::array<char, kMaxDatagramSize + 1>;

    void work();
    std::optional<Datagram> receiveWhenIdle(Buffer& buffer);
    void drain();
    void waitReadable();
    void cancelWait();

    boost::asio::io_context& m_io;
    boost::asio::ip::udp::socket m_socket;
    const int m_fd; // read by the worker, which never touches m_socket
    int m_stopEvent = -1;
    const DatagramHandler& m_handler;
    std::thread m_worker;

    mutable std::mutex m_mutex; // guards the queue and the turn
    DatagramQueue m_queue;
    bool m_ioReads = false; // the io thread's turn to read the socket
    bool m_paused = false;  // queue full: nobody reads until the worker makes room
    bool m_closed = false;

    // io thread only.
    Buffer m_ioBuffer{};
    bool m_waitPending = false;
};

} // namespace mvkl
