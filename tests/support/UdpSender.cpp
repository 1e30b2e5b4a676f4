#include "support/UdpSender.h"

namespace mvkl::test {

namespace asio = boost::asio;
using asio::ip::udp;

UdpSender::UdpSender(const Address& to, unsigned short port, const std::optional<Address>& from)
    : m_socket(m_io), m_to(to, port) {
    m_socket.open(m_to.protocol());
    // Room for a burst sent back-to-back.
    boost::system::error_code ignored;
    m_socket.set_option(udp::socket::send_buffer_size(4 << 20), ignored);
    m_socket.bind(udp::endpoint(from.value_or(m_to.protocol() == udp::v4() ? Address(asio::ip::address_v4::any())
                                                                           : Address(asio::ip::address_v6::any())),
                                0));
}

void UdpSender::send(const QByteArray& data) {
    m_socket.send_to(asio::buffer(data.constData(), static_cast<std::size_t>(data.size())), m_to);
}

udp::endpoint UdpSender::localEndpoint() const {
    return m_socket.local_endpoint();
}

bool UdpSender::ipv6Available() {
    asio::io_context io;
    udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(udp::v6(), ec);
    if (!ec)
        socket.bind(udp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
    return !ec;
}

} // namespace mvkl::test
