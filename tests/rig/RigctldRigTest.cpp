#include "rig/RigctldRig.h"

#include "support/RigFailure.h"
#include "support/RigPrint.h"
#include "support/Rigctld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mvkl {
namespace {

using namespace std::chrono_literals;
using test::rigFailureOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

class RigctldRigTest : public ::testing::Test {
protected:
    void SetUp() override {
        MVKL_SKIP_WITHOUT_RIGCTLD();
        daemon = std::make_unique<test::Rigctld>();
        ASSERT_TRUE(daemon->running());
        rig = std::make_unique<RigctldRig>(QStringLiteral("127.0.0.1"), daemon->port());
        // The dummy rig as a station would leave it: on 20 m, USB, half power.
        send({"F 14074000", "M USB 2400", "L RFPOWER 0.5"});
    }
    std::string send(const std::vector<std::string>& commands) { return daemon->send(commands); }

    std::unique_ptr<test::Rigctld> daemon;
    std::unique_ptr<RigctldRig> rig;
};

TEST_F(RigctldRigTest, ReadsFrequencyModeAndPower) {
    RigReading expected;
    expected.frequencyHz = 14'074'000;
    expected.mode = QStringLiteral("USB");
    expected.powerWatts = 50.0; // the dummy rig's full power is 100 W
    EXPECT_EQ(rig->read(), expected);
}

TEST_F(RigctldRigTest, SetsAndReadsBack) {
    const struct {
        const char* name;
        std::function<void(Rig&)> set;
        std::function<void(RigReading&)> expect; // on the reading before it
    } cases[] = {
        {"frequency", [](Rig& r) { r.setFrequency(7'074'000); }, [](RigReading& e) { e.frequencyHz = 7'074'000; }},
        {"mode", [](Rig& r) { r.setMode("PKTUSB"); }, [](RigReading& e) { e.mode = "PKTUSB"; }},
        {"reverse CW", [](Rig& r) { r.setMode("CWR"); }, [](RigReading& e) { e.mode = "CWR"; }},
        {"power", [](Rig& r) { r.setPower(25); }, [](RigReading& e) { e.powerWatts = 25.0; }},
        {"power, fractions of a watt", [](Rig& r) { r.setPower(5.5); }, [](RigReading& e) { e.powerWatts = 5.5; }},
        // VFO B is tuned on its own; back on A, A is as it was.
        {"VFO",
         [](Rig& r) {
             r.setVfo("VFOB");
             r.setFrequency(3'573'000);
             r.setVfo("VFOA");
         },
         [](RigReading&) {}},
    };
    for (const auto& c : cases) {
        RigReading expected = rig->read();
        c.set(*rig);
        c.expect(expected);
        EXPECT_EQ(rig->read(), expected) << c.name;
    }
    rig->setVfo("VFOB");
    EXPECT_EQ(rig->read().frequencyHz, 3'573'000);
}

TEST_F(RigctldRigTest, ReadsTheTransmitSideWhenSplit) {
    send({"S 1 VFOB", "I 14076000", "X PKTUSB 0"});
    const RigReading reading = rig->read();
    EXPECT_TRUE(reading.split);
    EXPECT_EQ(reading.frequencyHz, 14'074'000);
    EXPECT_EQ(reading.mode, "USB");
    EXPECT_EQ(reading.txFrequencyHz, 14'076'000);
    EXPECT_EQ(reading.txMode, "PKTUSB");

    send({"S 0 VFOA"});
    EXPECT_FALSE(rig->read().split);
}

TEST_F(RigctldRigTest, RefusalsCarryTheirReason) {
    const struct {
        const char* name;
        std::function<void(Rig&)> call;
        std::string what;
    } cases[] = {
        {"a VFO the rig doesn't have", [](Rig& r) { r.setVfo("VFOX"); }, "la radio rechazó la orden (error Hamlib -1)"},
        // Never sent: a line break would start another command.
        {"a mode that is two commands", [](Rig& r) { r.setMode("USB 0\n+\\set_freq 1"); },
         "modo no válido: \"USB 0\n+\\set_freq 1\""},
        {"an empty mode", [](Rig& r) { r.setMode(""); }, "modo no válido: \"\""},
        {"a VFO with a space", [](Rig& r) { r.setVfo("VFOA 1"); }, "VFO no válido: \"VFOA 1\""},
        {"no frequency", [](Rig& r) { r.setFrequency(0); }, "frecuencia no válida: 0 Hz"},
        {"negative power", [](Rig& r) { r.setPower(-1); }, "potencia no válida: -1 W"},
    };
    const RigReading before = rig->read();
    for (const auto& c : cases) {
        const auto failure = rigFailureOf([&] { c.call(*rig); });
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->kind, RigError::Kind::Refused) << c.name;
        EXPECT_EQ(failure->what, c.what) << c.name;
        EXPECT_EQ(rig->read(), before) << c.name; // and the rig goes on answering, as it was
    }
}

TEST_F(RigctldRigTest, ADaemonThatStopsIsUnreachableUntilItComesBack) {
    ASSERT_NO_THROW(rig->read());
    daemon->stop();
    const auto start = Clock::now();
    const auto failure = rigFailureOf([&] { rig->read(); });
    EXPECT_LT(Clock::now() - start, 1s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, RigError::Kind::Unreachable);
    EXPECT_EQ(failure->what,
              "rigctld en 127.0.0.1:" + std::to_string(daemon->port()) + ": sin conexión: conexión rechazada");

    ASSERT_TRUE(daemon->start());
    EXPECT_EQ(rig->read().frequencyHz, 145'000'000); // the dummy rig starts on 2 m
}

TEST_F(RigctldRigTest, ARestartBetweenCallsGoesUnnoticed) {
    ASSERT_NO_THROW(rig->read());
    ASSERT_TRUE(daemon->start()); // stopped and started: the connection kept is closed
    EXPECT_EQ(rig->read().frequencyHz, 145'000'000);
    rig->setFrequency(7'074'000);
    daemon->start();
    rig->disconnect();
    EXPECT_EQ(rig->read().frequencyHz, 145'000'000);
}

// A port that takes connections and never answers, nor accepts them.
class SilentPort {
public:
    SilentPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 8);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(m_fd); }
    unsigned short port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

TEST(RigctldRigLimits, ADaemonThatNeverAnswersTimesOut) {
    SilentPort silent;
    RigctldRig rig(QStringLiteral("127.0.0.1"), silent.port(), RigLimits{1s, 300ms});
    const auto start = Clock::now();
    const auto failure = rigFailureOf([&] { rig.read(); });
    EXPECT_LT(Clock::now() - start, 2s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, RigError::Kind::Unreachable);
    EXPECT_THAT(failure->what, StartsWith("rigctld en 127.0.0.1:"));
    EXPECT_THAT(failure->what, HasSubstr(": tiempo agotado: sin respuesta en 1 s"));
}

TEST(RigctldRigLimits, AHostWithoutAddressIsUnreachable) {
    RigctldRig rig(QStringLiteral("no-such-host.invalid"), 4532, RigLimits{1s, 1s});
    const auto failure = rigFailureOf([&] { rig.read(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, RigError::Kind::Unreachable);
    EXPECT_EQ(failure->what, "rigctld en no-such-host.invalid:4532: sin conexión: nombre no resuelto");
}

} // namespace
} // namespace mvkl
