#include "support/MulticastPeer.h"

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <system_error>

namespace mvkl::test {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

void check(int result, const char* what) {
    if (result != 0)
        throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

unsigned loopbackIndex() {
    return ::if_nametoindex("lo");
}

MulticastSender::MulticastSender(const Address& group, unsigned short port, unsigned interfaceIndex,
                                 const std::optional<Address>& from)
    : m_socket(m_io), m_to(group, port) {
    m_socket.open(m_to.protocol());
    if (from)
        m_socket.bind(udp::endpoint(*from, 0));
    boost::system::error_code ignored;
    m_socket.set_option(udp::socket::send_buffer_size(4 << 20), ignored);
    const int fd = m_socket.native_handle();
    if (group.is_v4()) {
        ip_mreqn out{};
        out.imr_ifindex = static_cast<int>(interfaceIndex);
        check(::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out), "IP_MULTICAST_IF");
        m_socket.set_option(asio::ip::multicast::enable_loopback(true));
    } else {
        check(::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &interfaceIndex, sizeof interfaceIndex),
              "IPV6_MULTICAST_IF");
        m_socket.set_option(asio::ip::multicast::enable_loopback(true));
    }
}

void MulticastSender::send(const QByteArray& data) {
    m_socket.send_to(asio::buffer(data.constData(), static_cast<std::size_t>(data.size())), m_to);
}

udp::endpoint MulticastSender::localEndpoint() const {
    return m_socket.local_endpoint();
}

GroupMember::GroupMember(const Address& group, unsigned short port, const std::vector<unsigned>& interfaces)
    : m_socket(m_io) {
    const udp protocol = group.is_v4() ? udp::v4() : udp::v6();
    m_socket.open(protocol);
    if (protocol == udp::v6())
        m_socket.set_option(asio::ip::v6_only(true));
    m_socket.set_option(udp::socket::reuse_address(true));
    boost::system::error_code ignored;
    m_socket.set_option(udp::socket::receive_buffer_size(4 << 20), ignored);
    m_socket.bind(udp::endpoint(protocol, port));
    const int fd = m_socket.native_handle();
    for (unsigned index : interfaces) {
        if (group.is_v4()) {
            ip_mreqn request{};
            const auto bytes = group.to_v4().to_bytes();
            std::memcpy(&request.imr_multiaddr, bytes.data(), bytes.size());
            request.imr_ifindex = static_cast<int>(index);
            check(::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request), "IP_ADD_MEMBERSHIP");
        } else {
            ipv6_mreq request{};
            const auto bytes = group.to_v6().to_bytes();
            std::memcpy(&request.ipv6mr_multiaddr, bytes.data(), bytes.size());
            request.ipv6mr_interface = index;
            check(::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request), "IPV6_JOIN_GROUP");
        }
    }
    m_thread = std::thread([this] { run(); });
}

GroupMember::~GroupMember() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_thread.join();
}

unsigned short GroupMember::port() const {
    return m_socket.local_endpoint().port();
}

void GroupMember::run() {
    std::array<char, 8193> buffer;
    const int fd = m_socket.native_handle();
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        // Looks for the end every 50 ms.
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 50) <= 0)
            continue;
        const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (size < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_received.emplace_back(buffer.data(), static_cast<qsizetype>(size));
        }
        m_changed.notify_all();
    }
}

bool GroupMember::waitFor(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_received.size() >= n; });
}

std::vector<QByteArray> GroupMember::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

} // namespace mvkl::test
