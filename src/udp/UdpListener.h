#pragma once

#include "udp/Datagram.h"
#include "udp/MulticastGroup.h"

#include <QtGlobal>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace mvkl {

// "Could not bind socket. Address and port are already in use."
class BindError : public std::runtime_error {
public:
    BindError();
};

// Receives UDP datagrams of up to 8192 bytes on one port: an IPv4 wildcard
// socket and, where the system has IPv6, an IPv6-only wildcard socket. The
// port is ours alone, unless a start joins a multicast group: then it is
// shared with the group's other listeners, and each of them gets every
// datagram sent to the group. For each socket a reader thread moves its
// datagrams into a bounded in-memory queue, so a burst is not lost in the
// kernel buffer, and a worker runs the handler for them one at a time, in
// arrival order. Longer datagrams are dropped whole. Idle sockets cost no
// wake-ups. Errors the handler raises are dropped. start(), stop() and
// joinNewInterfaces() from one thread (the UI thread), never from the handler.
class UdpListener {
public:
    explicit UdpListener(DatagramHandler handler, ListenerQueueLimits limits = {});
    ~UdpListener(); // stops
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    // Binds both sockets on `port` (0: a free port, the same for both);
    // does nothing when already started. With a group, binds with address
    // reuse and joins the group, with the socket of its family, on the
    // interfaces listed now (interfacesToJoin). Throws BindError when a
    // socket can't be bound, MulticastJoinError when the group could be
    // joined nowhere; then nothing stays bound.
    void start(quint16 port, const std::optional<MulticastGroup>& group = std::nullopt);
    // While running with a group: joins it on the interfaces that came up
    // since, without a restart. Does nothing otherwise.
    void joinNewInterfaces();
    // Closes the sockets and waits for the handlings under way. Returns the
    // datagrams still queued, whole and with their senders, for which the
    // handler has not run: each socket's in arrival order, the IPv4 socket's
    // first. Does nothing and returns none when stopped.
    std::vector<Datagram> stop();
    bool isRunning() const;
    quint16 port() const; // the bound port while running, else 0
    bool hasIpv6() const; // whether this start bound an IPv6 socket
    // The interfaces this start joined the group on; none without a group.
    std::vector<unsigned> joinedInterfaces() const;
    // Datagrams waiting in all queues now; the peaks are those of the fullest
    // queue since start. Zero while stopped.
    ListenerQueueStats stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace mvkl
