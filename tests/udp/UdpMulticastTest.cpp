#include "udp/MulticastGroup.h"
#include "udp/UdpListener.h"

#include "support/HandlingLog.h"
#include "support/MulticastPeer.h"
#include "support/UdpSender.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using test::GroupMember;
using test::HandlingLog;
using test::MulticastSender;

const asio::ip::address kGroup = asio::ip::make_address("239.255.42.17");

// The group joined on loopback alone, so no packet of the tests leaves the machine.
MulticastGroup onLoopback(const asio::ip::address& address = kGroup) {
    return {address, [] {
                std::vector<NetworkInterface> loopback;
                for (const NetworkInterface& each : systemInterfaces())
                    if (each.loopback)
                        loopback.push_back(each);
                return loopback;
            }};
}

// A wildcard IPv4 socket that holds a port (0: any), with address reuse as given.
struct PortHolder {
    PortHolder(unsigned short port, bool reuse) : socket(io) {
        socket.open(udp::v4());
        socket.set_option(udp::socket::reuse_address(reuse));
        socket.bind(udp::endpoint(udp::v4(), port));
    }
    unsigned short port() const { return socket.local_endpoint().port(); }
    asio::io_context io;
    udp::socket socket;
};

std::vector<QByteArray> numbered(int count) {
    std::vector<QByteArray> datagrams;
    for (int i = 0; i < count; ++i)
        datagrams.push_back("<call:4>EA1A<app_n:4>" + QByteArray::number(1000 + i) + "<eor>");
    return datagrams;
}

TEST(MulticastGroup, OnlyAGroupAddressIsAGroup) {
    const char* groups[] = {"239.255.0.1", "224.0.0.1",  "  239.255.0.1\t", "239.255.255.255",
                            "ff02::1",     "FF15::1234", "ff05::2"};
    for (const char* text : groups) {
        SCOPED_TRACE(text);
        const auto group = multicastGroupAddress(text);
        ASSERT_TRUE(group);
        EXPECT_EQ(*group, asio::ip::make_address(QString(text).trimmed().toStdString()));
    }
    const char* others[] = {
        "",           "   ",     "192.168.1.10", "127.0.0.1",         "223.255.255.255", "240.0.0.1",
        "::1",        "fe80::1", "localhost",    "grupo.example.org", "239.1.1.1:2237",  "[ff02::1]",
        "ff02::1%lo", "239.1",   "texto"};
    for (const char* text : others) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(multicastGroupAddress(text));
    }
}

TEST(MulticastGroup, JoinsLoopbackAndEveryInterfaceUpAndMulticastCapable) {
    const std::vector<NetworkInterface> interfaces = {
        {.index = 1, .name = "lo", .up = true, .loopback = true, .multicast = false},
        {.index = 2, .name = "eth0", .up = true, .loopback = false, .multicast = true},
        {.index = 3, .name = "wlan0", .up = false, .loopback = false, .multicast = true},
        {.index = 4, .name = "tun0", .up = true, .loopback = false, .multicast = false},
        {.index = 5, .name = "br0", .up = true, .loopback = false, .multicast = true},
        {.index = 2, .name = "eth0", .up = true, .loopback = false, .multicast = true},
        {.index = 0, .name = "gone", .up = true, .loopback = false, .multicast = true},
    };
    EXPECT_EQ(interfacesToJoin(interfaces), (std::vector<unsigned>{1, 2, 5}));
    EXPECT_TRUE(interfacesToJoin({}).empty());

    // This machine lists its loopback interface, up.
    const auto here = systemInterfaces();
    EXPECT_TRUE(std::any_of(here.begin(), here.end(), [](const NetworkInterface& each) {
        return each.loopback && each.up && each.index == test::loopbackIndex();
    }));
}

// Another listener of the group on the same port, bound before the program or
// after it: both get every datagram sent to the group.
TEST(UdpMulticast, SharesThePortWithAnotherListenerAndBothGetEveryDatagram) {
    const auto datagrams = numbered(50);
    for (const bool peerFirst : {true, false}) {
        SCOPED_TRACE(peerFirst ? "other listener first" : "program first");
        HandlingLog log;
        UdpListener listener(log.handler());
        std::unique_ptr<GroupMember> peer;
        if (peerFirst) {
            peer = std::make_unique<GroupMember>(kGroup, 0);
            listener.start(peer->port(), onLoopback());
        } else {
            listener.start(0, onLoopback());
            peer = std::make_unique<GroupMember>(kGroup, listener.port());
        }
        ASSERT_EQ(listener.port(), peer->port());
        EXPECT_EQ(listener.joinedInterfaces(), std::vector<unsigned>{test::loopbackIndex()});

        MulticastSender sender(kGroup, listener.port(), test::loopbackIndex(), asio::ip::address_v4::loopback());
        for (const QByteArray& datagram : datagrams)
            sender.send(datagram);
        ASSERT_TRUE(log.waitFor(datagrams.size()));
        ASSERT_TRUE(peer->waitFor(datagrams.size()));
        std::this_thread::sleep_for(100ms); // no copy follows
        EXPECT_EQ(log.data(), datagrams);
        EXPECT_EQ(peer->received(), datagrams);
        // The sender is the logger's own address, for the sender check.
        for (const auto& entry : log.entries())
            EXPECT_EQ(entry.sender, udp::endpoint(asio::ip::address_v4::loopback(), sender.localEndpoint().port()));
        listener.stop();
    }
}

// A datagram sent to the port itself still arrives; one sent to another
// group that a program of this machine joined on the same port does not.
TEST(UdpMulticast, TakesUnicastButNotOtherGroupsOnThePort) {
    HandlingLog log;
    UdpListener listener(log.handler());
    listener.start(0, onLoopback());
    test::UdpSender(asio::ip::address_v4::loopback(), listener.port()).send("unicast");
    ASSERT_TRUE(log.waitFor(1));

    const auto otherGroup = asio::ip::make_address("239.255.42.18");
    GroupMember otherGroupMember(otherGroup, listener.port());
    MulticastSender(otherGroup, listener.port()).send("other group");
    ASSERT_TRUE(otherGroupMember.waitFor(1));
    MulticastSender(kGroup, listener.port()).send("our group");
    ASSERT_TRUE(log.waitFor(2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.data(), (std::vector<QByteArray>{"unicast", "our group"}));
}

// Only a start with a group shares the port; one without keeps the port
// its own and reports a port in use, as before.
TEST(UdpMulticast, WithoutAGroupThePortIsNotShared) {
    struct Case {
        const char* name;
        bool holderReuses;
        bool withGroup;
        bool binds;
    };
    const Case cases[] = {
        {"no group, holder sharing", true, false, false},
        {"no group, holder not sharing", false, false, false},
        {"group, holder sharing", true, true, true},
        {"group, holder not sharing", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortHolder holder(0, c.holderReuses);
        HandlingLog log;
        UdpListener listener(log.handler());
        const auto group = c.withGroup ? std::optional(onLoopback()) : std::nullopt;
        if (c.binds) {
            listener.start(holder.port(), group);
            EXPECT_TRUE(listener.isRunning());
        } else {
            EXPECT_THROW(listener.start(holder.port(), group), BindError);
            EXPECT_FALSE(listener.isRunning());
        }
    }

    // After a shared start, a later exclusive one can't take the port either.
    HandlingLog log;
    UdpListener shared(log.handler());
    shared.start(0, onLoopback());
    UdpListener exclusive(log.handler());
    EXPECT_THROW(exclusive.start(shared.port()), BindError);
}

TEST(UdpMulticast, AGroupJoinedNowhereLeavesNothingBound) {
    HandlingLog log;
    UdpListener listener(log.handler());
    PortHolder free(0, false);
    const unsigned short port = free.port();
    free.socket.close();

    const MulticastGroup nowhere{kGroup, [] { return std::vector<NetworkInterface>{}; }};
    try {
        listener.start(port, nowhere);
        FAIL() << "started without joining";
    } catch (const MulticastJoinError& error) {
        EXPECT_STREQ(error.what(), "No se ha podido entrar en el grupo multicast 239.255.42.17.");
    }
    EXPECT_FALSE(listener.isRunning());
    EXPECT_NO_THROW(PortHolder(port, false)) << "the start left a socket bound";

    listener.start(port, onLoopback());
    EXPECT_TRUE(listener.isRunning());
}

} // namespace
} // namespace mvkl
