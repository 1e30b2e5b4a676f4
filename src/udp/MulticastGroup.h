#pragma once

#include <QString>

#include <boost/asio/ip/address.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace mvkl {

// The group of a multicast address text, blanks around it ignored: an IPv4
// address in 224.0.0.0/4 or an IPv6 one in ff00::/8, nothing else (no port,
// no name). None for anything else, the empty text included. Pure.
std::optional<boost::asio::ip::address> multicastGroupAddress(const QString& text);

// One network interface as the system lists it.
struct NetworkInterface {
    unsigned index = 0;
    QString name;
    bool up = false;
    bool loopback = false;
    bool multicast = false; // can send and receive multicast
};

// The interfaces a group is joined on: loopback, where programs of this
// machine send, and every other one that is up and multicast-capable; each
// once, in the order listed. Pure.
std::vector<unsigned> interfacesToJoin(const std::vector<NetworkInterface>& interfaces);

// The system's interfaces now.
std::vector<NetworkInterface> systemInterfaces();

// A multicast group for the listener to join on the port.
struct MulticastGroup {
    boost::asio::ip::address address;
    // Listed at each start; interfaces that appear later are joined at the next one.
    std::function<std::vector<NetworkInterface>()> interfaces = &systemInterfaces;
};

// "No se ha podido entrar en el grupo multicast …": the group could be
// joined on no interface.
class MulticastJoinError : public std::runtime_error {
public:
    explicit MulticastJoinError(const boost::asio::ip::address& group);
};

} // namespace mvkl
