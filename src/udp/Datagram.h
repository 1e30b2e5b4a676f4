#pragma once

#include <QByteArray>

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <functional>

namespace mvkl {

// The largest datagram the listener reads; a longer one is dropped whole.
inline constexpr std::size_t kMaxDatagramSize = 8192;

// One received datagram and who sent it.
struct Datagram {
    QByteArray data;
    boost::asio::ip::udp::endpoint sender;
};

// What the listener runs for each datagram, on the worker of the socket that
// received it.
using DatagramHandler = std::function<void(const QByteArray& data, const boost::asio::ip::udp::endpoint& sender)>;

// Bounds of each listener socket's queue. When one is reached the socket is
// not read until the worker has made room; the kernel buffer holds the rest.
struct ListenerQueueLimits {
    std::size_t maxBytes = std::size_t{32} << 20;
    std::size_t maxDatagrams = 65536;
};

// How full a listener queue is and has been.
struct ListenerQueueStats {
    std::size_t queued = 0;     // datagrams waiting now
    std::size_t peakQueued = 0; // most datagrams ever waiting at once
    std::size_t peakBytes = 0;  // most bytes ever waiting at once
};

} // namespace mvkl
