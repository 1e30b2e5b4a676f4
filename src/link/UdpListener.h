#pragma once

#include <QByteArray>

#include <boost/asio/ip/udp.hpp>

#include <functional>
#include <memory>
#include <stdexcept>

namespace mvkl {

// "Could not bind socket. Address and port are already in use."
class BindError : public std::runtime_error {
public:
    BindError();
};

// Receives UDP datagrams of up to 8192 bytes on one port: an IPv4 wildcard
// socket and, where the system has IPv6, an IPv6-only wildcard socket. Each
// socket is drained into a bounded in-memory queue, and one worker per socket
// runs the handler for its datagrams one at a time, in arrival order. Longer
// datagrams are dropped whole. Idle sockets cost no wake-ups. Errors the
// handler raises are dropped. start()/stop() from one thread (the UI thread).
class UdpListener {
public:
    using Handler = std::function<void(const QByteArray& data, const boost::asio::ip::udp::endpoint& sender)>;

    explicit UdpListener(Handler handler);
    ~UdpListener(); // stops

    // Binds both sockets on `port`; does nothing when already started.
    // Throws BindError and leaves nothing bound when a socket can't be bound.
    void start(quint16 port);
    // Waits for the handlings under way; datagrams still queued are dropped.
    // Does nothing when stopped.
    void stop();
    bool isRunning() const;
    quint16 port() const; // the bound port while running

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace mvkl
