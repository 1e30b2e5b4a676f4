#pragma once

#include <QString>

#include <boost/asio/ip/address.hpp>

#include <mutex>
#include <vector>

namespace mvkl {

// Decides whether a datagram's sender is the logging software's host (the
// "server" setting). Empty host: anyone. Otherwise the sender must be an
// address the host resolves to; all loopback addresses count as one, and an
// IPv4-mapped IPv6 sender compares as IPv4. Resolutions are cached per host
// text. Any thread.
class SenderFilter {
public:
    bool accepts(const QString& host, const boost::asio::ip::address& sender);

private:
    std::mutex m_mutex;
    QString m_cachedHost;
    std::vector<boost::asio::ip::address> m_cachedAddresses;
};

} // namespace mvkl
