#include "link/SenderFilter.h"

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

using Address = SenderFilter::Address;

Address ip(const char* text) {
    return boost::asio::ip::make_address(text);
}

TEST(SenderFilter, SameHostUnmapsIpv4AndTreatsLoopbackAsOne) {
    struct Case {
        const char* resolved;
        const char* sender;
        bool same;
    };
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
    for (const auto& c : cases) {
        SenderFilter filter;
        EXPECT_EQ(filter.accepts(QString::fromLatin1(c.host), ip(c.sender)), c.accepted)
            << "'" << c.host << "' from " << c.sender;
    }
}

TEST(SenderFilter, ResolvesOncePerHostTextUntilTheCacheRunsOut) {
    std::map<QString, std::vector<Address>> names{{"logger", {ip("192.0.2.1")}}, {"other", {ip("192.0.2.2")}}};
    std::vector<QString> lookups;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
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
    EXPECT_EQ(lookups.size(), 1u);

    // A changed text is looked up at once.
    EXPECT_FALSE(filter.accepts("other", logger));
    EXPECT_TRUE(filter.accepts("logger", logger));
    EXPECT_EQ(lookups, (std::vector<QString>{"logger", "other", "logger"}));

    // The host moves: seen once the cached answer is old enough.
    names["logger"] = {ip("192.0.2.9")};
    now += SenderFilter::kRenewAfter - 1s;
    EXPECT_TRUE(filter.accepts("logger", logger));
    now += 2s;
    EXPECT_FALSE(filter.accepts("logger", logger));
    EXPECT_TRUE(filter.accepts("logger", ip("192.0.2.9")));
    EXPECT_EQ(lookups.size(), 4u);

    // A name that doesn't resolve rejects, and is not looked up again for every datagram.
    names.erase("logger");
    now += SenderFilter::kRenewAfter;
    EXPECT_FALSE(filter.accepts("logger", ip("192.0.2.9")));
    EXPECT_FALSE(filter.accepts("logger", ip("192.0.2.9")));
    EXPECT_EQ(lookups.size(), 5u);
    names["logger"] = {ip("192.0.2.9")};
    now += SenderFilter::kRetryAfter;
    EXPECT_TRUE(filter.accepts("logger", ip("192.0.2.9")));
    EXPECT_EQ(lookups.size(), 6u);
}

} // namespace
} // namespace mvkl
