#include "udp/UdpListener.h"

#include "support/HandlingLog.h"
#include "support/UdpSender.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using test::HandlingLog;
using test::UdpSender;

const asio::ip::address kV4Loopback = asio::ip::address_v4::loopback();
const asio::ip::address kV6Loopback = asio::ip::address_v6::loopback();

bool ipv6Usable(const UdpListener& listener) {
    return listener.hasIpv6() && UdpSender::ipv6Available();
}

// A wildcard socket of one family that holds `port` (0: any), address reuse off.
struct PortHolder {
    PortHolder(udp protocol, unsigned short port) : socket(io) {
        socket.open(protocol);
        if (protocol == udp::v6())
            socket.set_option(asio::ip::v6_only(true));
        socket.set_option(udp::socket::reuse_address(false));
        socket.bind(udp::endpoint(protocol, port));
    }
    unsigned short port() const { return socket.local_endpoint().port(); }

    asio::io_context io;
    udp::socket socket;
};

bool canBind(udp protocol, unsigned short port) {
    try {
        PortHolder holder(protocol, port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TEST(UdpListener, RestartsOnAnotherPortAndLeavesTheOldOne) {
    HandlingLog log;
    UdpListener listener(log.handler());
    EXPECT_FALSE(listener.isRunning());
    EXPECT_EQ(listener.port(), 0);

    listener.start(0);
    ASSERT_TRUE(listener.isRunning());
    const quint16 oldPort = listener.port();
    ASSERT_NE(oldPort, 0);
    UdpSender(kV4Loopback, oldPort).send("one");
    ASSERT_TRUE(log.waitFor(1));
    listener.stop();
    EXPECT_FALSE(listener.isRunning());
    listener.stop(); // stopping a stopped listener does nothing
    EXPECT_TRUE(canBind(udp::v4(), oldPort));

    quint16 newPort = oldPort;
    for (int attempt = 0; attempt < 8 && newPort == oldPort; ++attempt) {
        listener.stop();
        listener.start(0);
        newPort = listener.port();
    }
    ASSERT_NE(newPort, oldPort);

    // Loopback delivery is synchronous: had the old port still been bound,
    // "old" would be handled before "new".
    UdpSender(kV4Loopback, oldPort).send("old");
    UdpSender(kV4Loopback, newPort).send("new");
    if (ipv6Usable(listener))
        UdpSender(kV6Loopback, newPort).send("new over IPv6");
    const std::size_t expected = ipv6Usable(listener) ? 3 : 2;
    ASSERT_TRUE(log.waitFor(expected));
    auto data = log.data();
    EXPECT_EQ(data.size(), expected);
    EXPECT_EQ(data[0], "one");
    EXPECT_TRUE(std::find(data.begin(), data.end(), QByteArray("old")) == data.end());
    EXPECT_TRUE(std::find(data.begin(), data.end(), QByteArray("new")) != data.end());
}

TEST(UdpListener, StartOnARunningListenerKeepsItsPort) {
    HandlingLog log;
    UdpListener listener(log.handler());
    listener.start(0);
    const quint16 port = listener.port();
    PortHolder other(udp::v4(), 0);
    listener.start(other.port()); // no BindError although that port is taken: nothing happens
    EXPECT_EQ(listener.port(), port);
    UdpSender(kV4Loopback, port).send("still here");
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.data().front(), "still here");
}

TEST(UdpListener, PortInUseThrowsAndLeavesNothingBound) {
    for (const udp held : {udp::v4(), udp::v6()}) {
        SCOPED_TRACE(held == udp::v4() ? "IPv4 held" : "IPv6 held");
        if (held == udp::v6() && !UdpSender::ipv6Available())
            continue;
        auto holder = std::make_unique<PortHolder>(held, 0);
        const unsigned short port = holder->port();
        const udp other = held == udp::v4() ? udp::v6() : udp::v4();

        HandlingLog log;
        UdpListener listener(log.handler());
        try {
            listener.start(port);
            FAIL() << "start on a port in use succeeded";
        } catch (const BindError& error) {
            EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
        }
        EXPECT_FALSE(listener.isRunning());
        EXPECT_EQ(listener.port(), 0);
        if (other == udp::v4() || UdpSender::ipv6Available()) {
            EXPECT_TRUE(canBind(other, port)) << "the start left a socket bound";
        }

        holder.reset();
        listener.start(port);
        EXPECT_TRUE(listener.isRunning());
        EXPECT_EQ(listener.port(), port);
    }
}

TEST(UdpListener, DropsOversizeDatagramsAndHandlesEmptyOnes) {
    HandlingLog log;
    UdpListener listener(log.handler());
    listener.start(0);
    UdpSender sender(kV4Loopback, listener.port());

    const QByteArray largest(8192, 'x');
    sender.send(QByteArray(8193, 'a'));
    sender.send(largest);
    sender.send(QByteArray(65000, 'b'));
    sender.send(QByteArray());
    sender.send("<call:3>abc<eor>");

    ASSERT_TRUE(log.waitFor(3));
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].data, largest);
    EXPECT_TRUE(entries[1].data.isEmpty());
    EXPECT_EQ(entries[2].data, "<call:3>abc<eor>");
    EXPECT_EQ(entries[2].sender.address(), kV4Loopback);
    EXPECT_EQ(entries[2].sender.port(), sender.localEndpoint().port());
}

TEST(UdpListener, HandlerErrorsAreDroppedAndTheNextDatagramIsHandled) {
    HandlingLog log;
    UdpListener listener([&](const QByteArray& data, const udp::endpoint& sender) {
        log.add(data, sender);
        if (data == "runtime")
            throw std::runtime_error("boom");
        if (data == "other")
            throw 42;
    });
    listener.start(0);
    UdpSender sender(kV4Loopback, listener.port());
    for (const char* text : {"runtime", "other", "fine"})
        sender.send(text);
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.data(), (std::vector<QByteArray>{"runtime", "other", "fine"}));
}

TEST(UdpListener, HandlesIpv4AndIpv6DatagramsAtTheSameTime) {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    std::vector<std::pair<udp::endpoint, bool>> results; // sender, whether the other arrived meanwhile
    UdpListener listener([&](const QByteArray&, const udp::endpoint& sender) {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        // Returns true only if the other socket's handling started while this one runs.
        const bool overlapped = changed.wait_for(lock, 10s, [&] { return arrived >= 2; });
        results.emplace_back(sender, overlapped);
        changed.notify_all();
    });
    listener.start(0);
    if (!ipv6Usable(listener))
        GTEST_SKIP() << "no IPv6 on this machine";

    UdpSender(kV4Loopback, listener.port()).send("v4");
    UdpSender(kV6Loopback, listener.port()).send("v6");

    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return results.size() == 2; }));
    for (const auto& [sender, overlapped] : results)
        EXPECT_TRUE(overlapped) << sender;
    EXPECT_NE(results[0].first.protocol(), results[1].first.protocol());
}

TEST(UdpListener, StopWaitsForTheHandlingUnderWay) {
    std::promise<void> entered;
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    HandlingLog log;
    UdpListener listener([&](const QByteArray& data, const udp::endpoint& sender) {
        log.add(data, sender);
        if (calls++ == 0) {
            entered.set_value();
            released.wait_for(10s);
            finished = true;
        }
    });
    listener.start(0);
    UdpSender sender(kV4Loopback, listener.port());
    sender.send("first");
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    sender.send("queued");

    auto stopped = std::async(std::launch::async, [&] { listener.stop(); });
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "stop returned during a handling";
    release.set_value();
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(listener.isRunning());
    EXPECT_EQ(log.data().front(), "first");
}

// The owner gets back what was received but never handled, e.g. to keep it
// for the next start.
TEST(UdpListener, StopHandsBackTheDatagramsStillQueued) {
    std::promise<void> entered;
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<int> calls{0};
    HandlingLog log;
    UdpListener listener([&](const QByteArray& data, const udp::endpoint& sender) {
        log.add(data, sender);
        if (calls++ == 0) {
            entered.set_value();
            released.wait_for(10s);
        }
    });
    listener.start(0);
    UdpSender sender(kV4Loopback, listener.port());
    sender.send("first");
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    QByteArray largest(8192, 'x');
    largest.replace(0, 7, "largest");
    const std::vector<QByteArray> queued = {"second", largest, QByteArray(), "last"};
    for (const auto& data : queued)
        sender.send(data);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (listener.stats().queued < queued.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(listener.stats().queued, queued.size());

    // Released only once the stop is waiting for the handling, so that the
    // worker finds the listener closed when it comes back for the next one.
    auto stopped = std::async(std::launch::async, [&] { return listener.stop(); });
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout) << "stop returned during a handling";
    release.set_value();
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    const std::vector<Datagram> left = stopped.get();

    EXPECT_EQ(log.data(), std::vector<QByteArray>{"first"}) << "the handler ran for a datagram handed back";
    ASSERT_EQ(left.size(), queued.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(left[i].data, queued[i]);
        EXPECT_EQ(left[i].sender.address(), kV4Loopback);
        EXPECT_EQ(left[i].sender.port(), sender.localEndpoint().port());
    }
    EXPECT_FALSE(listener.isRunning());
    EXPECT_TRUE(listener.stop().empty());
}

// A full queue stops the reading of its socket; the kernel buffer holds the
// rest, and nothing is lost once the worker catches up.
TEST(UdpListener, FullQueuePausesReceivingWithoutLoss) {
    struct Case {
        const char* name;
        ListenerQueueLimits limits;
        qsizetype datagramSize;
        std::size_t expectedPeak;
    };
    const Case cases[] = {
        {"by count", {.maxBytes = std::size_t{1} << 20, .maxDatagrams = 8}, 100, 8},
        {"by bytes", {.maxBytes = 3 * 8192, .maxDatagrams = 1000}, 8192, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> release;
        const auto released = release.get_future().share();
        HandlingLog log;
        UdpListener listener(
            [&](const QByteArray& data, const udp::endpoint& sender) {
                released.wait_for(10s);
                log.add(data, sender);
            },
            c.limits);
        listener.start(0);
        UdpSender sender(kV4Loopback, listener.port());
        constexpr int kCount = 40;
        for (int i = 0; i < kCount; ++i) {
            QByteArray data(c.datagramSize, 'x');
            data.replace(0, 4, QByteArray::number(1000 + i));
            sender.send(data);
        }
        // The first datagram is in the blocked handler; the queue fills up behind it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (listener.stats().queued < c.expectedPeak && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(listener.stats().queued, c.expectedPeak);
        release.set_value();

        ASSERT_TRUE(log.waitFor(kCount, 20s));
        const auto data = log.data();
        ASSERT_EQ(data.size(), std::size_t{kCount});
        for (int i = 0; i < kCount; ++i)
            EXPECT_EQ(data[i].left(4), QByteArray::number(1000 + i));
        const auto stats = listener.stats();
        EXPECT_EQ(stats.peakQueued, c.expectedPeak);
        EXPECT_LE(stats.peakBytes, c.limits.maxBytes);
    }
}

TEST(UdpListener, BurstIsForwardedCompletelyAndInOrderWhileHandlingIsSlower) {
    constexpr int kCount = 10'000;
    const ListenerQueueLimits limits;
    std::vector<int> order;
    order.reserve(kCount);
    std::mutex mutex;
    std::condition_variable done;
    UdpListener listener(
        [&](const QByteArray& data, const udp::endpoint&) {
            // Slower than the sender: spin instead of sleeping, as an upload keeps the thread busy.
            const auto until = std::chrono::steady_clock::now() + 20us;
            while (std::chrono::steady_clock::now() < until) {
            }
            std::lock_guard lock(mutex);
            order.push_back(data.toInt());
            if (order.size() == kCount)
                done.notify_all();
        },
        limits);
    listener.start(0);
    UdpSender sender(kV4Loopback, listener.port());
    for (int i = 0; i < kCount; ++i)
        sender.send(QByteArray::number(i));

    std::unique_lock lock(mutex);
    done.wait_for(lock, 120s, [&] { return order.size() == kCount; });
    ASSERT_EQ(order.size(), std::size_t{kCount});
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(order[i], i) << "out of order at " << i;
    const auto stats = listener.stats();
    EXPECT_GT(stats.peakQueued, 1u) << "the burst never queued up";
    EXPECT_LE(stats.peakQueued, limits.maxDatagrams);
    EXPECT_LE(stats.peakBytes, limits.maxBytes);
}

} // namespace
} // namespace mvkl
