// Multicast on interfaces other than loopback, inside the network namespace
// that scripts/in-netns makes (lo, and the veth pair mvkl0 / mvkl1); never
// run outside it.

#include "udp/MulticastGroup.h"
#include "udp/UdpListener.h"

#include "support/HandlingLog.h"
#include "support/MulticastPeer.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using test::GroupMember;
using test::HandlingLog;
using test::MulticastSender;

unsigned indexOf(const char* name) {
    return ::if_nametoindex(name);
}

std::vector<unsigned> sorted(std::vector<unsigned> values) {
    std::sort(values.begin(), values.end());
    return values;
}

std::map<QByteArray, int> counted(const std::vector<QByteArray>& datagrams) {
    std::map<QByteArray, int> counts;
    for (const QByteArray& each : datagrams)
        ++counts[each];
    return counts;
}

struct InNamespace : ::testing::Test {
    void SetUp() override {
        if (std::getenv("MVKL_IN_NETNS") == nullptr || indexOf("mvkl0") == 0)
            GTEST_SKIP() << "runs only inside scripts/in-netns";
    }
};

// Joined on every interface that is up, the listener gets each datagram sent
// out of one veth end: looped back on that end, and (IPv6) once more through
// the pair on the other. So does the other listener, joined on one end only.
TEST_F(InNamespace, JoinsEveryInterfaceAndGetsACopyFromEach) {
    struct Case {
        const char* group;
        const char* from;
    };
    const Case cases[] = {{"239.255.0.1", "10.213.0.1"}, {"224.0.0.1", "10.213.0.1"}, {"ff15::4d56", "fe80::a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const auto group = asio::ip::make_address(c.group);
        HandlingLog log;
        UdpListener listener(log.handler());
        listener.start(0, MulticastGroup{group});
        EXPECT_EQ(sorted(listener.joinedInterfaces()), sorted({indexOf("lo"), indexOf("mvkl0"), indexOf("mvkl1")}));
        GroupMember peer(group, listener.port(), {indexOf("mvkl0")});

        std::vector<QByteArray> sent;
        std::optional<asio::ip::address> from;
        if (group.is_v4())
            from = asio::ip::make_address(c.from);
        MulticastSender sender(group, listener.port(), indexOf("mvkl0"), from);
        for (int i = 0; i < 20; ++i) {
            sent.push_back("datagram " + QByteArray::number(i));
            sender.send(sent.back());
        }
        ASSERT_TRUE(log.waitFor(sent.size()));
        ASSERT_TRUE(peer.waitFor(sent.size()));
        std::this_thread::sleep_for(200ms);
        const auto ours = counted(log.data());
        const auto theirs = counted(peer.received());
        for (const QByteArray& each : sent) {
            SCOPED_TRACE(each.toStdString());
            EXPECT_TRUE(ours.count(each) && ours.at(each) <= 2);
            EXPECT_TRUE(theirs.count(each) && theirs.at(each) <= 2);
        }
    }
}

TEST_F(InNamespace, InterfacesThatAppearLaterAreJoinedAtTheNextConnect) {
    const auto group = asio::ip::make_address("239.255.0.1");
    HandlingLog log;
    UdpListener listener(log.handler());
    listener.start(0, MulticastGroup{group});
    const quint16 port = listener.port();

    ASSERT_EQ(std::system("ip link add mvkl2 type veth peer name mvkl3 && ip addr add 10.213.1.1/24 dev mvkl2 && "
                          "ip addr add 10.213.1.2/24 dev mvkl3 && ip link set mvkl2 up && ip link set mvkl3 up"),
              0);
    GroupMember peer(group, port, {indexOf("mvkl2")});
    MulticastSender sender(group, port, indexOf("mvkl2"), asio::ip::make_address("10.213.1.1"));
    sender.send("before");
    ASSERT_TRUE(peer.waitFor(1));
    EXPECT_FALSE(log.waitFor(1, 300ms)) << "not joined on an interface that came after the start";

    // The next connect joins it, without a restart.
    listener.joinNewInterfaces();
    const std::vector<unsigned> all =
        sorted({indexOf("lo"), indexOf("mvkl0"), indexOf("mvkl1"), indexOf("mvkl2"), indexOf("mvkl3")});
    EXPECT_EQ(sorted(listener.joinedInterfaces()), all);
    EXPECT_EQ(listener.port(), port);
    sender.send("after");
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.data().front(), "after");

    // So does a start from stopped.
    listener.stop();
    listener.start(port, MulticastGroup{group});
    EXPECT_EQ(sorted(listener.joinedInterfaces()), all);
    std::system("ip link del mvkl2");
}

} // namespace
} // namespace mvkl
