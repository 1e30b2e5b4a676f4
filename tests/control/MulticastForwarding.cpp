// The program's forwarding from a multicast group, inside the network
// namespace that scripts/in-netns makes (lo, and the veth pair mvkl0 /
// mvkl1); never run outside it.

#include "control/LinkServices.h"

#include "service/BodyCopySink.h"
#include "settings/SharedSettings.h"
#include "support/LoopbackHttpServer.h"
#include "support/MulticastPeer.h"
#include "support/UploadFakes.h"
#include "support/WaitableBalloon.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <net/if.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

namespace asio = boost::asio;
using test::GroupMember;
using test::LoopbackHttpServer;
using test::MulticastSender;
using test::ScriptedAnswer;

struct InNamespace : ::testing::Test {
    void SetUp() override {
        if (std::getenv("MVKL_IN_NETNS") == nullptr || ::if_nametoindex("mvkl0") == 0)
            GTEST_SKIP() << "runs only inside scripts/in-netns";
        logbook.setResponder([this](const test::RecordedRequest& request) {
            {
                std::lock_guard lock(mutex);
                bodies.push_back(request.body);
            }
            return ScriptedAnswer{.bytes = test::httpAnswer(201, "{\"status\":\"created\"}"), .closeAfter = true};
        });
        fields.setText(SettingField::Servidor, QString::fromStdString(logbook.hostPort()));
        fields.setText(SettingField::Indicativo, "EA4ABC");
        fields.setText(SettingField::ClaveApi, "k1");
        fields.setText(SettingField::Profile, "7");
        fields.setText(SettingField::Operador, "EA4XYZ");
    }
    std::size_t posts() {
        std::lock_guard lock(mutex);
        return bodies.size();
    }

    LoopbackHttpServer logbook;
    std::mutex mutex;
    std::vector<std::string> bodies;
    QTemporaryDir dir;
    SharedSettings fields;
    test::NoMemo memo;
    test::WaitableBalloon balloon;
};

QByteArray qso(int minute) {
    return "<call:5>EA1AB<qso_date:8>20240501<time_on:4>15" + QByteArray::number(minute) +
           "<band:3>20m<mode:3>FT8<eor>";
}

// The digital-mode program sends to the group; the program and another
// listener share the port and both get each QSO. The copy that comes in on
// each interface is posted once, and the logger's host is checked as for
// any datagram.
TEST_F(InNamespace, EachQsoSentToTheGroupIsPostedOnceBesideAnotherListener) {
    struct Case {
        const char* group;
        const char* from;
    };
    const Case cases[] = {{"ff15::4d56", "fe80::a"}, {"239.255.0.1", "10.213.0.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const auto group = asio::ip::make_address(c.group);
        const QString outbox = dir.filePath(QString("outbox-%1.jsonl").arg(&c - cases));
        LinkServices link(fields, memo, balloon, dir.filePath("MVKLink.reg"), outbox);
        link.setMulticastGroup(c.group);
        fields.setText(SettingField::Server, "127.0.0.1"); // this machine, whichever of its addresses sends
        link.startListener(0);
        ASSERT_EQ(link.listenerGroupInterfaces().size(), 3u) << "lo, mvkl0, mvkl1";
        GroupMember peer(group, link.listenerPort(), {::if_nametoindex("mvkl0")});
        const std::size_t before = posts();

        std::optional<asio::ip::address> from;
        if (group.is_v4())
            from = asio::ip::make_address(c.from);
        MulticastSender logger(group, link.listenerPort(), ::if_nametoindex("mvkl0"), from);
        logger.send(qso(10));
        ASSERT_TRUE(peer.waitFor(1));
        for (int i = 0; i < 500 && posts() < before + 1; ++i) // bounded wait
            std::this_thread::sleep_for(10ms);

        // Another host's datagrams are dropped, from the group as from anywhere.
        fields.setText(SettingField::Server, "192.0.2.1");
        logger.send(qso(11));
        ASSERT_TRUE(peer.waitFor(2));
        std::this_thread::sleep_for(300ms); // for a post that must not come, nor a copy of the first
        link.stopListener();

        ASSERT_EQ(posts(), before + 1);
        std::lock_guard lock(mutex);
        EXPECT_NE(bodies[before].find("<time_on:4>1510"), std::string::npos);
    }
}

} // namespace
} // namespace mvkl
