#pragma once

#include "link/DatagramQueue.h"
#include "link/UdpListener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <thread>

namespace mvkl {

// One bound socket of the listener: the io thread drains it into a bounded
// queue, and a worker thread of its own runs the handler for each queued
// datagram in turn. The socket is only touched on the io thread (and by
// closeSocket() once that thread has ended).
class UdpChannel {
public:
    UdpChannel(boost::asio::io_context& io, boost::asio::ip::udp::socket socket, const UdpListener::Handler& handler,
               const UdpListener::QueueLimits& limits);
    ~UdpChannel();
    UdpChannel(const UdpChannel&) = delete;
    UdpChannel& operator=(const UdpChannel&) = delete;

    quint16 localPort() const; // before startReceiving()
    void startWorker();
    void startReceiving();
    void closeSocket();
    // Lets the handling under way finish; queued datagrams are dropped.
    void closeQueue();
    void joinWorker();

    DatagramQueue::Stats stats() const { return m_queue.stats(); }

private:
    void drain();
    void waitReadable();
    void work();

    boost::asio::io_context& m_io;
    boost::asio::ip::udp::socket m_socket;
    const UdpListener::Handler& m_handler;
    DatagramQueue m_queue;
    // One byte more than the largest datagram, so that a longer one shows.
    std::array<char, UdpListener::kMaxDatagram + 1> m_buffer{};
    boost::asio::ip::udp::endpoint m_sender;
    std::thread m_worker;
};

} // namespace mvkl
