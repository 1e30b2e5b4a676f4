#include "service/HostLookup.h"

#include "service/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mvkl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

asio::ip::address ip(const char* text) {
    return asio::ip::make_address(text);
}

TEST(HostLookup, LiteralsAndLocalhostNeedNoNameServer) {
    const auto deadline = Clock::now() + 10s;
    EXPECT_EQ(resolveV4("127.0.0.1", 2333, deadline),
              std::vector<asio::ip::tcp::endpoint>{asio::ip::tcp::endpoint(ip("127.0.0.1"), 2333)});
    const auto local = resolveV4("localhost", 8080, deadline);
    ASSERT_FALSE(local.empty());
    for (const auto& endpoint : local) {
        EXPECT_TRUE(endpoint.address().is_v4());
        EXPECT_EQ(endpoint.port(), 8080);
    }

    struct Case {
        const char* host;
        const char* expected;
    };
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"::1", "::1"},
        {"2001:db8::7", "2001:db8::7"},
        {"localhost", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        const auto addresses = resolveAny(c.host, deadline);
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), ip(c.expected)), addresses.end()) << c.host;
        EXPECT_EQ(std::count(addresses.begin(), addresses.end(), ip(c.expected)), 1) << c.host;
    }
}

TEST(HostLookup, FailuresNameTheResolveStepAndTheHost) {
    // Whether the name server answers "not found" or never answers, the
    // lookup ends by its deadline with an error.
    const auto deadline = Clock::now() + 3s;
    for (const char* host : {"no-such-host.invalid", "::1"}) {
        try {
            resolveV4(host, 80, deadline);
            ADD_FAILURE() << host << " resolved to IPv4";
        } catch (const HttpError& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind("resolve: ", 0), 0u) << what;
            EXPECT_NE(what.find(host), std::string::npos) << what;
        }
    }
    try {
        resolveAny("no-such-host.invalid", deadline);
        ADD_FAILURE() << "resolved";
    } catch (const HttpError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("resolve: ", 0), 0u) << error.what();
    }
}

} // namespace
} // namespace mvkl
