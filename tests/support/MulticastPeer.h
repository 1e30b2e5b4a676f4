#pragma once

#include <QByteArray>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mvkl::test {

// The index of the loopback interface ("lo").
unsigned loopbackIndex();

// Sends datagrams to a multicast group out of one interface (the loopback
// one unless told), looped back to this machine's members; from a given
// local address when one is named, else the one the system picks. Blocking;
// one thread at a time.
class MulticastSender {
public:
    using Address = boost::asio::ip::address;

    // Throws std::system_error when the socket can't be set up.
    MulticastSender(const Address& group, unsigned short port, unsigned interfaceIndex = loopbackIndex(),
                    const std::optional<Address>& from = std::nullopt);

    void send(const QByteArray& data);
    boost::asio::ip::udp::endpoint localEndpoint() const;

private:
    boost::asio::io_context m_io;
    boost::asio::ip::udp::socket m_socket;
    boost::asio::ip::udp::endpoint m_to;
};

// Another program's listener of the group: a wildcard socket on the same
// port with address reuse, joined on the given interfaces, that receives on a
// thread of its own until it goes.
class GroupMember {
public:
    using Address = boost::asio::ip::address;

    // Throws std::system_error when the port can't be shared or the group joined.
    GroupMember(const Address& group, unsigned short port, const std::vector<unsigned>& interfaces = {loopbackIndex()});
    ~GroupMember();
    GroupMember(const GroupMember&) = delete;
    GroupMember& operator=(const GroupMember&) = delete;

    unsigned short port() const;
    // True once at least n datagrams came; false when the time runs out first.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::vector<QByteArray> received() const;

private:
    void run();

    boost::asio::io_context m_io;
    boost::asio::ip::udp::socket m_socket;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<QByteArray> m_received;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace mvkl::test
