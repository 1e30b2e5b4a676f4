/*
 * Tests SenderFilter, which decides whether a datagram's sender address belongs to the host named
 * in the logger host setting. sameHost compares two addresses, unmapping IPv4-mapped IPv6 and
 * treating every loopback address as one host. hostPart strips blanks, brackets and a port from
 * the setting. accepts combines these with a lookup cached per host text, renewed after
 * kRenewAfter, retried after kRetryAfter when it fails, and with this machine's interface
 * addresses. The constructor takes the lookup, clock and interface list as functions, so tests
 * control time and resolution, and a Gate holds a lookup open to test datagrams that arrive
 * meanwhile.
 */
#include "link/SenderFilter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <ifaddrs.h>
#include <map>
#include <mutex>
#include <netinet/in.h>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

using Address = SenderFilter::Address;

// Parses a literal address; malformed text throws and fails the test.
Address ip(const char* text) {
    return boost::asio::ip::make_address(text);
}

TEST(SenderFilter, SameHostUnmapsIpv4AndTreatsLoopbackAsOne) {
    struct Case {
        const char* resolved;
        const char* sender;
        bool same;
    };
    // The cases show that a scope id such as %1 is ignored, and that every address in 127/8 and
    // ::1 counts as the same loopback host.
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"192.0.2.1", "::ffff:192.0.2.1", true},
        {"::ffff:192.0.2.1", "192.0.2.1", true},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1", true},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.2", false},
        {"192.0.2.1", "::192.0.2.1", false}, // IPv4-compatible is not IPv4-mapped
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", true},
        {"127.0.0.1", "::1", true},
        {"::1", "127.8.9.10", true},
        {"::1", "::ffff:127.0.0.1", true},
        {"127.0.0.1", "192.0.2.1", false},
        {"192.0.2.1", "127.0.0.1", false},
        {"2001:db8::1", "2001:db8::1", true},
        {"2001:db8::1", "2001:db8::2", false},
        {"fe80::1", "fe80::1%1", true},
        {"2001:db8::1", "192.0.2.1", false},
    };
    // sameHost is static, so no lookup or cache is involved here.
    for (const auto& c : cases)
        EXPECT_EQ(SenderFilter::sameHost(ip(c.resolved), ip(c.sender)), c.same) << c.resolved << " vs " << c.sender;
}

TEST(SenderFilter, AcceptsOnlyWhatTheHostResolvesTo) {
    struct Case {
        const char* host;
        const char* sender;
        bool accepted;
    };
    // Literals and "localhost" only: no name server is needed.
    const Case cases[] = {
        {"", "192.0.2.7", true},
        {"", "::1", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "::1", true},
        {"127.0.0.1", "127.0.0.2", true},
        {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"192.0.2.1", "127.0.0.1", false},
        {"192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "::ffff:192.0.2.1", true},
        {"::ffff:192.0.2.1", "192.0.2.1", true},
        {"[::1]", "127.0.0.1", true},
        {" 192.0.2.1 ", "192.0.2.1", true},
        {"localhost", "127.0.0.1", true},
        {"localhost", "192.0.2.1", false},
    };
    // A fresh filter per case, so no cached answer carries over. An empty host accepts any sender,
    // and brackets and surrounding blanks are stripped before parsing.
    for (const auto& c : cases) {
        SenderFilter filter;
        EXPECT_EQ(filter.accepts(QString::fromLatin1(c.host), ip(c.sender)), c.accepted)
            << "'" << c.host << "' from " << c.sender;
    }
}

TEST(SenderFilter, ResolvesOncePerHostTextUntilTheCacheRunsOut) {
    // A fake name server; a name it lacks resolves to an empty list.
    std::map<QString, std::vector<Address>> names{{"logger", {ip("192.0.2.1")}}, {"other", {ip("192.0.2.2")}}};
    std::vector<QString> lookups;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    // The first function is the lookup, which records each host asked for; the second is the
    // clock, which the test moves by hand.
    SenderFilter filter(
        [&](const QString& host) {
            lookups.push_back(host);
            const auto found = names.find(host);
            return found == names.end() ? std::vector<Address>{} : found->second;
        },
        [&] { return now; });
    const Address logger = ip("192.0.2.1");

    EXPECT_TRUE(filter.accepts("logger", logger));
    EXPECT_TRUE(filter.accepts("logger", logger));
    EXPECT_FALSE(filter.accepts("logger", ip("192.0.2.2")));
    // Three datagrams lead to one lookup, because the answer is cached for the text "logger".
    EXPECT_EQ(lookups.size(), 1u);

    // A changed text is looked up at once.
    EXPECT_FALSE(filter.accepts("other", logger));
    EXPECT_TRUE(filter.accepts("logger", logger));
    // Going back to "logger" after "other" looks it up again, so only the latest host text is
    // cached.
    EXPECT_EQ(lookups, (std::vector<QString>{"logger", "other", "logger"}));

    // The host moves: seen once the cached answer is old enough.
    names["logger"] = {ip("192.0.2.9")};
    // Just under kRenewAfter old, the cached answer still decides and the lookup count stays at 3.
    now += SenderFilter::kRenewAfter - 1s;
    EXPECT_TRUE(filter.accepts("logger", logger));
    now += 2s;
    EXPECT_FALSE(filter.accepts("logger", logger));
    EXPECT_TRUE(filter.accepts("logger", ip("192.0.2.9")));
    EXPECT_EQ(lookups.size(), 4u);

    // A name that doesn't resolve rejects, and is not looked up again for every datagram.
    names.erase("logger");
    now += SenderFilter::kRenewAfter;
    // Lookup 5 returns nothing, so the datagram is refused.
    EXPECT_FALSE(filter.accepts("logger", ip("192.0.2.9")));
    // Within kRetryAfter of the failure, no new lookup is made; the count stays at 5.
    EXPECT_FALSE(filter.accepts("logger", ip("192.0.2.9")));
    EXPECT_EQ(lookups.size(), 5u);
    names["logger"] = {ip("192.0.2.9")};
    // Once kRetryAfter has passed, lookup 6 finds the name again.
    now += SenderFilter::kRetryAfter;
    EXPECT_TRUE(filter.accepts("logger", ip("192.0.2.9")));
    EXPECT_EQ(lookups.size(), 6u);
}

// A lookup that hangs until the test lets it go (or 10 s pass).
class Gate {
public:
    // Marks the lookup as entered, wakes the test, then blocks until open() or 10 s, so a broken
    // filter can't hang the run.
    void enter() {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, 10s, [&] { return m_open; });
    }
    // Returns false if no lookup reached the gate within 10 s.
    bool waitEntered() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_entered; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

// Whether `decision` came while the lookup was still held at the gate.
bool decidedMeanwhile(std::future<bool>& decision) {
    // Waits at most 5 s. A decision that is not ready by then was waiting on the held lookup.
    return decision.wait_for(5s) == std::future_status::ready;
}

TEST(SenderFilter, SlowRenewalLeavesOtherDatagramsToTheLastGoodAnswer) {
    Gate gate;
    std::atomic<int> lookups{0};
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} + 1h};
    SenderFilter filter(
        [&](const QString&) {
            // The first lookup passes; only the renewal, the second lookup, blocks at the gate.
            if (lookups++ > 0)
                gate.enter();
            return std::vector<Address>{ip("192.0.2.1")};
        },
        [&] { return now.load(); });
    ASSERT_TRUE(filter.accepts("logger", ip("192.0.2.1")));

    // Makes the cached answer due for renewal, so the next datagram starts a lookup.
    now = now.load() + SenderFilter::kRenewAfter;
    auto renewing = std::async(std::launch::async, [&] { return filter.accepts("logger", ip("192.0.2.1")); });
    ASSERT_TRUE(gate.waitEntered());
    // While the renewal is held, the known sender and a stranger are judged on the last good
    // answer.
    auto known = std::async(std::launch::async, [&] { return filter.accepts("logger", ip("192.0.2.1")); });
    auto stranger = std::async(std::launch::async, [&] { return filter.accepts("logger", ip("192.0.2.2")); });
    const bool knownMeanwhile = decidedMeanwhile(known);
    const bool strangerMeanwhile = decidedMeanwhile(stranger);
    // The gate is opened only after both results were sampled, so "meanwhile" really means during
    // the lookup.
    gate.open();
    EXPECT_TRUE(knownMeanwhile);
    EXPECT_TRUE(strangerMeanwhile);
    EXPECT_TRUE(known.get());
    EXPECT_FALSE(stranger.get());
    EXPECT_TRUE(renewing.get());
    // Two lookups only: the datagrams that arrived meanwhile did not start lookups of their own.
    EXPECT_EQ(lookups.load(), 2);
}

// With no answer yet, other datagrams are refused rather than made to wait.
TEST(SenderFilter, FirstLookupUnderWayDropsOtherDatagrams) {
    Gate gate;
    SenderFilter filter(
        [&](const QString&) {
            // Every lookup blocks here, the first one included.
            gate.enter();
            return std::vector<Address>{ip("192.0.2.1")};
        },
        [] { return std::chrono::steady_clock::time_point{}; });
    auto first = std::async(std::launch::async, [&] { return filter.accepts("logger", ip("192.0.2.1")); });
    ASSERT_TRUE(gate.waitEntered());
    auto other = std::async(std::launch::async, [&] { return filter.accepts("logger", ip("192.0.2.1")); });
    const bool otherMeanwhile = decidedMeanwhile(other);
    gate.open();
    EXPECT_TRUE(otherMeanwhile);
    // Decided without an answer, so refused, while the first datagram is accepted once its lookup
    // ends.
    EXPECT_FALSE(other.get());
    EXPECT_TRUE(first.get());
}

// Non-loopback addresses of this machine's interfaces, read here without the filter's help.
std::vector<Address> interfaceAddresses() {
    // Reads only IPv4 entries through getifaddrs. If that call fails, the list is empty and the
    // loop that uses it checks nothing.
    std::vector<Address> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            const Address address = boost::asio::ip::address_v4(
                ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
            if (!address.is_loopback())
                found.push_back(address);
        }
    }
    freeifaddrs(list);
    return found;
}

TEST(SenderFilter, ThisMachineSendsFromAnyOfItsAddressesAndAPortIsIgnored) {
    SenderFilter filter;
    // With the real interface list, a named loopback accepts any address of this machine, and any
    // of them as the named host accepts loopback.
    for (const Address& lan : interfaceAddresses()) {
        EXPECT_TRUE(filter.accepts("127.0.0.1", lan)) << lan.to_string();
        EXPECT_TRUE(filter.accepts(QString::fromStdString(lan.to_string()), ip("127.0.0.1"))) << lan.to_string();
    }

    struct Case {
        const char* server;
        const char* sender;
        bool accepted;
    };
    // A port after the host is ignored, including after a bracketed IPv6 address. A bare IPv6
    // address is not cut at its colons.
    const Case cases[] = {
        {"127.0.0.1:2237", "127.0.0.1", true},   {"192.0.2.1:2237", "192.0.2.1", true},
        {"192.0.2.1:2237", "192.0.2.2", false},  {"localhost:2237", "127.0.0.1", true},
        {"[::1]:2237", "127.0.0.1", true},       {"[2001:db8::1]:2237", "2001:db8::1", true},
        {"[2001:db8::1]", "2001:db8::1", true},  {"2001:db8::1", "2001:db8::1", true},
        {" 192.0.2.1:2237 ", "192.0.2.1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter.accepts(QString::fromLatin1(c.server), ip(c.sender)), c.accepted)
            << "'" << c.server << "' from " << c.sender;
}

TEST(SenderFilter, EveryInterfaceAddressCountsAsThisMachine) {
    // An injected interface list: loopback, a LAN IPv4 address, a global IPv6 address and a
    // link-local one with a scope.
    const std::vector<Address> local{ip("127.0.0.1"), ip("192.168.1.10"), ip("2001:db8::10"), ip("fe80::10%2")};
    struct Case {
        const char* server;
        const char* sender;
        bool accepted;
    };
    // Naming any local address accepts every other local address, but not an address missing from
    // the list.
    const Case cases[] = {
        {"127.0.0.1", "192.168.1.10", true},
        {"127.0.0.1", "::ffff:192.168.1.10", true},
        {"127.0.0.1", "2001:db8::10", true},
        {"::1", "fe80::10", true},
        {"192.168.1.10", "127.0.0.1", true},
        {"192.168.1.10", "2001:db8::10", true},
        {"2001:db8::10", "192.168.1.10", true},
        {"127.0.0.1", "192.168.1.11", false},
        {"192.168.1.10", "192.0.2.1", false},
        {"192.0.2.1", "192.168.1.10", false}, // another machine named: this one's traffic is not its
        {"192.0.2.1", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        // The real resolver and clock with the fake interface list; literals need no name server.
        SenderFilter filter(&SenderFilter::resolveHost, &std::chrono::steady_clock::now, [&] { return local; });
        EXPECT_EQ(filter.accepts(QString::fromLatin1(c.server), ip(c.sender)), c.accepted)
            << "'" << c.server << "' from " << c.sender;
    }
}

TEST(SenderFilter, HostPartDropsBlanksBracketsAndPort) {
    // "logger:port" stays whole because the port is not numeric, while an empty port is dropped.
    // "[::1]x" and "[::1" keep their brackets because the brackets don't close the whole host, and
    // a scoped IPv6 address is not cut at a colon.
    const std::pair<const char*, const char*> cases[] = {
        {"logger", "logger"},
        {" logger:2237 ", "logger"},
        {"logger:", "logger"},
        {"logger:port", "logger:port"},
        {"[::1]", "::1"},
        {"[::1]:2237", "::1"},
        {"[::1]x", "[::1]x"},
        {"[::1", "[::1"},
        {"::1", "::1"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"192.0.2.1:2237", "192.0.2.1"},
    };
    for (const auto& [server, host] : cases)
        EXPECT_EQ(SenderFilter::hostPart(QString::fromLatin1(server)), QString::fromLatin1(host)) << server;
}

TEST(SenderFilter, AHostThatDoesNotResolveIsReportedOncePerConnection) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    // A lookup that always throws; its message is expected in the notice.
    SenderFilter filter([](const QString&) -> std::vector<Address> { throw std::runtime_error("resolve: no answer"); },
                        [&] { return now; });
    std::vector<QString> notices;
    filter.setNotice([&](const QString& text) { notices.push_back(text); });

    // Captures stderr, which must receive the same notice text.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(filter.accepts("logger:2237", ip("127.0.0.1")));
    now += SenderFilter::kRetryAfter;
    // A failure after kRetryAfter still yields no second notice.
    EXPECT_FALSE(filter.accepts("logger:2237", ip("127.0.0.1")));
    EXPECT_FALSE(filter.accepts("logger:2237", ip("127.0.0.1")));
    const std::string once = testing::internal::GetCapturedStderr();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].contains("\"logger:2237\"")) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains("resolve: no answer")) << notices[0].toStdString();
    // stderr got exactly the one notice plus a newline.
    EXPECT_EQ(once, notices[0].toStdString() + "\n");

    // restart begins a new connection, so the same failure is reported once more.
    filter.restart();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(filter.accepts("logger:2237", ip("127.0.0.1")));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(notices.size(), 2u);
}

} // namespace
} // namespace mvkl
