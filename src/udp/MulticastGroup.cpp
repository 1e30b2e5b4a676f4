#include "udp/MulticastGroup.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

namespace mvkl {

std::optional<boost::asio::ip::address> multicastGroupAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    boost::system::error_code ec;
    // Only the plain literal forms: no scope, no brackets, no port.
    const auto address = boost::asio::ip::make_address(trimmed.toStdString(), ec);
    if (ec || (address.is_v6() && address.to_v6().scope_id() != 0) || !address.is_multicast())
        return std::nullopt;
    return address;
}

std::vector<unsigned> interfacesToJoin(const std::vector<NetworkInterface>& interfaces) {
    std::vector<unsigned> chosen;
    for (const NetworkInterface& each : interfaces) {
        if (each.index == 0 || !each.up || !(each.loopback || each.multicast))
            continue;
        if (std::find(chosen.begin(), chosen.end(), each.index) == chosen.end())
            chosen.push_back(each.index);
    }
    return chosen;
}

std::vector<NetworkInterface> systemInterfaces() {
    std::vector<NetworkInterface> list;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return list;
    // One entry per address; the interface's flags are the same in each.
    for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        if (std::any_of(list.begin(), list.end(), [&](const NetworkInterface& known) { return known.name == name; }))
            continue;
        NetworkInterface each;
        each.index = ::if_nametoindex(entry->ifa_name);
        each.name = name;
        each.up = (entry->ifa_flags & IFF_UP) != 0;
        each.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        each.multicast = (entry->ifa_flags & IFF_MULTICAST) != 0;
        list.push_back(each);
    }
    ::freeifaddrs(all);
    return list;
}

MulticastJoinError::MulticastJoinError(const boost::asio::ip::address& group)
    : std::runtime_error("No se ha podido entrar en el grupo multicast " + group.to_string() + ".") {}

} // namespace mvkl
