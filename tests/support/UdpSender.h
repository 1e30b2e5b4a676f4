#pragma once

#include <QByteArray>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <optional>

namespace mvkl::test {

// Sends datagrams to one loopback destination from an ephemeral port, bound
// to a given local address when one is named (e.g. 127.0.0.2). Blocking;
// one thread at a time.
class UdpSender {
public:
    using Address = boost::asio::ip::address;

    // Throws std::system_error when the socket can't be opened or bound.
    UdpSender(const Address& to, unsigned short port, const std::optional<Address>& from = std::nullopt);

    void send(const QByteArray& data);
    void send(const char* text) { send(QByteArray(text)); }
    boost::asio::ip::udp::endpoint localEndpoint() const;

    // Whether ::1 can be used on this machine (for skipping IPv6 cases).
    static bool ipv6Available();

private:
    boost::asio::io_context m_io;
    boost::asio::ip::udp::socket m_socket;
    boost::asio::ip::udp::endpoint m_to;
};

} // namespace mvkl::test
