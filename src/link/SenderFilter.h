#pragma once

#include <QString>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace mvkl {

// Decides whether a datagram's sender is the logging software's host (the
// "server" setting). Empty setting: anyone. Otherwise the sender must be an
// address the host resolves to; this machine counts as one host, whichever of
// its addresses (loopback or any interface's) is named or sends, and an
// IPv4-mapped IPv6 sender compares as IPv4. A ":port" after the host is
// ignored. Answers are cached per host and renewed after a while; a host
// that does not resolve rejects every sender until the next attempt, and is
// reported once per connection on standard error and to the notice callback.
//
// Lookups run outside the lock, with a deadline. The datagram that starts one
// waits for it; datagrams that come meanwhile are decided by the last good
// answer for the same host, or dropped when there is none. Any thread.
class SenderFilter {
public:
    using Address = boost::asio::ip::address;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Every IPv4 and IPv6 address of a host. Empty, or an exception whose
    // message says why, when it doesn't resolve.
    using Resolver = std::function<std::vector<Address>(const QString& host)>;
    // This machine's interface addresses.
    using LocalAddresses = std::function<std::vector<Address>()>;
    // Gets the text of each notice; called on a listener thread.
    using Notice = std::function<void(const QString& text)>;

    static constexpr std::chrono::seconds kRenewAfter{60};
    static constexpr std::chrono::seconds kRetryAfter{10};
    // The system resolver's deadline.
    static constexpr std::chrono::seconds kLookupLimit{5};

    SenderFilter(); // the system's resolver, clock and interfaces
    SenderFilter(Resolver resolver, Clock clock, LocalAddresses local = &SenderFilter::localAddresses);

    bool accepts(const QString& server, const Address& sender);

    // A new connection: the host is looked up afresh, and one that does not
    // resolve is reported again.
    void restart();
    // Where notices go besides standard error.
    void setNotice(Notice notice);

    // The host of a "server" value: blanks, brackets and a ":port" removed
    // ("[::1]:2237" gives "::1"); a bare IPv6 literal is kept whole.
    static QString hostPart(const QString& server);
    // The system's name resolution, bounded by kLookupLimit; a literal
    // address resolves to itself. Throws HttpError when it doesn't resolve.
    static std::vector<Address> resolveHost(const QString& host);
    // The addresses of this machine's interfaces, as the system lists them now.
    static std::vector<Address> localAddresses();
    // Same host: equal addresses once IPv4-mapped ones are unmapped (IPv6
    // scope ignored), or both loopback.
    static bool sameHost(const Address& a, const Address& b);

private:
    struct Answer {
        std::vector<Address> addresses; // empty: the host did not resolve
        std::vector<Address> local;
    };

    static bool matches(const Answer& answer, const Address& sender);

    const Resolver m_resolver;
    const Clock m_clock;
    const LocalAddresses m_local;

    std::mutex m_mutex; // never held over a lookup
    Notice m_notice;
    std::uint64_t m_connection = 0; // counts restarts, so a lookup begun before one is not kept
    bool m_lookingUp = false;
    bool m_answered = false;
    QString m_host; // of the answer
    Answer m_answer;
    std::chrono::steady_clock::time_point m_renewAt;
    bool m_reported = false; // this connection's notice is out
};

} // namespace mvkl
