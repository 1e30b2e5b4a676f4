#include "udp/UdpListener.h"

#include "udp/UdpChannel.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace mvkl {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Asked for, not insisted on: the system may grant less.
constexpr int kReceiveBufferBytes = 4 << 20;
// With port 0 the IPv4 socket picks the port; it may be taken on IPv6.
constexpr int kFreePortAttempts = 16;

#ifndef IPV6_MULTICAST_ALL
#define IPV6_MULTICAST_ALL 29 // Linux 4.20
#endif

enum class BindResult { Bound, InUse, NoSuchFamily };

// With a group, the port is shared with the group's other listeners, whether
// they bound it before us or bind it after; without one, it is ours alone.
BindResult openAndBind(udp::socket& socket, const udp::endpoint& endpoint, bool shared) {
    boost::system::error_code ec;
    socket.open(endpoint.protocol(), ec);
    if (ec)
        return ec == asio::error::address_family_not_supported ? BindResult::NoSuchFamily : BindResult::InUse;
    if (endpoint.protocol() == udp::v6())
        socket.set_option(asio::ip::v6_only(true), ec);
    // Off without a group on purpose: a port another socket holds must not be bound.
    if (!ec)
        socket.set_option(udp::socket::reuse_address(shared), ec);
    if (!ec) {
        boost::system::error_code ignored;
        socket.set_option(udp::socket::receive_buffer_size(kReceiveBufferBytes), ignored);
        socket.bind(endpoint, ec);
    }
    if (ec) {
        boost::system::error_code ignored;
        socket.close(ignored);
        return ec == asio::error::address_family_not_supported ? BindResult::NoSuchFamily : BindResult::InUse;
    }
    return BindResult::Bound;
}

// The IPv4 socket and, where the system has IPv6, the IPv6-only one, on the
// same port. Throws BindError; then nothing stays bound.
std::vector<udp::socket> bindSockets(asio::io_context& io, quint16 port, bool shared) {
    const int attempts = port == 0 ? kFreePortAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::vector<udp::socket> sockets;
        sockets.emplace_back(io);
        if (openAndBind(sockets.back(), udp::endpoint(asio::ip::address_v4::any(), port), shared) != BindResult::Bound)
            throw BindError();
        boost::system::error_code ec;
        const quint16 bound = sockets.back().local_endpoint(ec).port();
        if (ec)
            throw BindError();

        udp::socket v6(io);
        switch (openAndBind(v6, udp::endpoint(asio::ip::address_v6::any(), bound), shared)) {
        case BindResult::Bound:
            sockets.push_back(std::move(v6));
            return sockets;
        case BindResult::NoSuchFamily:
            return sockets;
        case BindResult::InUse:
            break;
        }
    }
    throw BindError();
}

// The socket of the group's family, set to take only that group's datagrams
// (not those of groups other programs of this machine joined on the same
// port; asked for, not insisted on). -1 when there is none.
int groupSocket(std::vector<udp::socket>& sockets, const asio::ip::address& group) {
    for (auto& each : sockets) {
        if ((each.local_endpoint().protocol() == udp::v4()) != group.is_v4())
            continue;
        const int fd = each.native_handle();
        const int none = 0;
        if (group.is_v4())
            ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &none, sizeof none);
        else
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &none, sizeof none);
        return fd;
    }
    return -1;
}

// Joins the group on each interface listed now and not in `joined` yet;
// adds those that took it. An interface that refuses is left out.
void join(int fd, const MulticastGroup& group, std::vector<unsigned>& joined) {
    if (fd < 0)
        return;
    for (unsigned index : interfacesToJoin(group.interfaces())) {
        if (std::find(joined.begin(), joined.end(), index) != joined.end())
            continue;
        int result = -1;
        if (group.address.is_v4()) {
            ip_mreqn request{};
            const auto bytes = group.address.to_v4().to_bytes();
            std::memcpy(&request.imr_multiaddr, bytes.data(), bytes.size());
            request.imr_ifindex = static_cast<int>(index);
            result = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
        } else {
            ipv6_mreq request{};
            const auto bytes = group.address.to_v6().to_bytes();
            std::memcpy(&request.ipv6mr_multiaddr, bytes.data(), bytes.size());
            request.ipv6mr_interface = index;
            result = ::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request);
        }
        if (result == 0)
            joined.push_back(index);
    }
}

// What a start sets up and a stop takes down.
struct Session {
    asio::io_context io{1};                            // holds the sockets; never run, each channel reads its own
    std::vector<std::unique_ptr<UdpChannel>> channels; // destroyed before io
    quint16 port = 0;
    std::optional<MulticastGroup> group;
    int groupFd = -1;             // the socket that joined it; open as long as the channels are
    std::vector<unsigned> joined; // interfaces the group was joined on

    // Safe on a half-started session.
    void shutdown() {
        for (auto& channel : channels)
            channel->close();
        // Both workers finish their handling at the same time, not one after the other.
        for (auto& channel : channels)
            channel->join();
    }
};

} // namespace

BindError::BindError() : std::runtime_error("Could not bind socket. Address and port are already in use.") {}

struct UdpListener::Impl {
    DatagramHandler handler;
    ListenerQueueLimits limits;
    std::unique_ptr<Session> session;
};

UdpListener::UdpListener(DatagramHandler handler, ListenerQueueLimits limits) : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    m_impl->limits = limits;
}

UdpListener::~UdpListener() {
    stop();
}

void UdpListener::start(quint16 port, const std::optional<MulticastGroup>& group) {
    if (m_impl->session)
        return;
    auto session = std::make_unique<Session>();
    try {
        auto sockets = bindSockets(session->io, port, group.has_value());
        if (group) {
            session->group = group;
            session->groupFd = groupSocket(sockets, group->address);
            join(session->groupFd, *group, session->joined);
            if (session->joined.empty())
                throw MulticastJoinError(group->address);
        }
        for (auto& socket : sockets)
            session->channels.push_back(
                std::make_unique<UdpChannel>(std::move(socket), m_impl->handler, m_impl->limits));
        session->port = session->channels.front()->localPort();
        for (auto& channel : session->channels)
            channel->start();
    } catch (...) {
        session->shutdown();
        throw;
    }
    m_impl->session = std::move(session);
}

void UdpListener::joinNewInterfaces() {
    if (m_impl->session && m_impl->session->group)
        join(m_impl->session->groupFd, *m_impl->session->group, m_impl->session->joined);
}

std::vector<Datagram> UdpListener::stop() {
    if (!m_impl->session)
        return {};
    m_impl->session->shutdown();
    std::vector<Datagram> queued;
    for (auto& channel : m_impl->session->channels) {
        auto taken = channel->takeQueued();
        queued.insert(queued.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    }
    m_impl->session.reset();
    return queued;
}

bool UdpListener::isRunning() const {
    return m_impl->session != nullptr;
}

quint16 UdpListener::port() const {
    return m_impl->session ? m_impl->session->port : 0;
}

std::vector<unsigned> UdpListener::joinedInterfaces() const {
    return m_impl->session ? m_impl->session->joined : std::vector<unsigned>{};
}

bool UdpListener::hasIpv6() const {
    return m_impl->session && m_impl->session->channels.size() > 1;
}

ListenerQueueStats UdpListener::stats() const {
    ListenerQueueStats total;
    if (!m_impl->session)
        return total;
    for (const auto& channel : m_impl->session->channels) {
        const auto stats = channel->stats();
        total.queued += stats.queued;
        total.peakQueued = std::max(total.peakQueued, stats.peakQueued);
        total.peakBytes = std::max(total.peakBytes, stats.peakBytes);
    }
    return total;
}

} // namespace mvkl
