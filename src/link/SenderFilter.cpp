#include "link/SenderFilter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>

namespace mvkl {

namespace asio = boost::asio;

namespace {

SenderFilter::Address unmapped(const SenderFilter::Address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

} // namespace

SenderFilter::SenderFilter() : SenderFilter(&SenderFilter::resolveHost, &std::chrono::steady_clock::now) {}

SenderFilter::SenderFilter(Resolver resolver, Clock clock)
    : m_resolver(std::move(resolver)), m_clock(std::move(clock)) {}

bool SenderFilter::accepts(const QString& host, const Address& sender) {
    if (host.isEmpty())
        return true;
    std::lock_guard lock(m_mutex);
    const auto now = m_clock();
    // Resolving under the lock keeps the two listener threads from both
    // resolving the same name; it happens once a minute at most.
    if (!m_cached || host != m_cachedHost || now >= m_renewAt) {
        m_cachedAddresses = m_resolver(host);
        m_cachedHost = host;
        m_cached = true;
        m_renewAt = now + (m_cachedAddresses.empty() ? std::chrono::steady_clock::duration(kRetryAfter)
                                                     : std::chrono::steady_clock::duration(kRenewAfter));
    }
    return std::any_of(m_cachedAddresses.begin(), m_cachedAddresses.end(),
                       [&](const Address& address) { return sameHost(address, sender); });
}

std::vector<SenderFilter::Address> SenderFilter::resolveHost(const QString& host) {
    QString name = host.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    std::vector<Address> addresses;
    if (name.isEmpty())
        return addresses;
    asio::io_context io;
    asio::ip::udp::resolver resolver(io);
    boost::system::error_code ec;
    // No flags: IPv6 answers count even where this machine has no IPv6 address.
    const auto results = resolver.resolve(name.toStdString(), std::string(), asio::ip::udp::resolver::flags(), ec);
    if (ec)
        return addresses;
    for (const auto& entry : results) {
        const Address address = entry.endpoint().address();
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    return addresses;
}

bool SenderFilter::sameHost(const Address& a, const Address& b) {
    const Address x = unmapped(a);
    const Address y = unmapped(b);
    if (x.is_loopback() && y.is_loopback())
        return true;
    if (x.is_v4() && y.is_v4())
        return x == y;
    if (x.is_v6() && y.is_v6())
        return x.to_v6().to_bytes() == y.to_v6().to_bytes();
    return false;
}

} // namespace mvkl
