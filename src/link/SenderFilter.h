#pragma once

#include <QString>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace mvkl {

// Decides whether a datagram's sender is the logging software's host (the
// "server" setting). Empty host: anyone. Otherwise the sender must be an
// address the host resolves to; all loopback addresses count as one, and an
// IPv4-mapped IPv6 sender compares as IPv4. Resolutions are cached per host
// text and renewed after a while; a host that does not resolve rejects every
// sender until the next attempt. Any thread.
class SenderFilter {
public:
    using Address = boost::asio::ip::address;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Every IPv4 and IPv6 address of a host; empty when it doesn't resolve.
    using Resolver = std::function<std::vector<Address>(const QString& host)>;

    static constexpr std::chrono::seconds kRenewAfter{60};
    static constexpr std::chrono::seconds kRetryAfter{10};

    SenderFilter(); // the system's resolver and clock
    SenderFilter(Resolver resolver, Clock clock);

    bool accepts(const QString& host, const Address& sender);

    // The system's name resolution; a literal address (brackets allowed)
    // resolves to itself.
    static std::vector<Address> resolveHost(const QString& host);
    // Same host: equal addresses once IPv4-mapped ones are unmapped (IPv6
    // scope ignored), or both loopback.
    static bool sameHost(const Address& a, const Address& b);

private:
    const Resolver m_resolver;
    const Clock m_clock;

    std::mutex m_mutex;
    bool m_cached = false;
    QString m_cachedHost;
    std::vector<Address> m_cachedAddresses;
    std::chrono::steady_clock::time_point m_renewAt;
};

} // namespace mvkl
