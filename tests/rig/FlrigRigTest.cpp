#include "rig/FlrigRig.h"

#include "support/FakeFlrig.h"
#include "support/LoopbackHttpServer.h"
#include "support/RigFailure.h"
#include "support/RigPrint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace mvkl {
namespace {

using namespace std::chrono_literals;
using test::FakeFlrig;
using test::httpAnswer;
using test::rigFailureOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

class FlrigRigTest : public ::testing::Test {
protected:
    FakeFlrig flrig;
    FlrigRig rig{QStringLiteral("127.0.0.1"), flrig.port()};
    std::string where() const { return "flrig en 127.0.0.1:" + std::to_string(flrig.port()); }
};

TEST_F(FlrigRigTest, ReadsFrequencyModeAndPower) {
    RigReading expected;
    expected.frequencyHz = 14'074'000;
    expected.mode = QStringLiteral("USB");
    expected.powerWatts = 50.0;
    EXPECT_EQ(rig.read(), expected);
    EXPECT_EQ(flrig.calls(), QStringList({"rig.get_vfo", "rig.get_mode", "rig.get_split", "rig.get_power"}));
}

TEST_F(FlrigRigTest, ReadsTheTransmitSideWhenSplit) {
    const struct {
        bool onB;
        std::int64_t rx;
        QString rxMode;
        std::int64_t tx;
        QString txMode;
    } cases[] = {
        {false, 14'074'000, "USB", 14'076'000, "USB-D"}, // receiving on A, transmitting on B
        {true, 14'076'000, "USB-D", 14'074'000, "USB"},  // and the other way round
    };
    for (const auto& c : cases) {
        FakeFlrig::State state;
        state.split = true;
        state.onB = c.onB;
        state.modeB = QStringLiteral("USB-D");
        flrig.setState(state);
        const RigReading reading = rig.read();
        EXPECT_TRUE(reading.split);
        EXPECT_EQ(reading.frequencyHz, c.rx) << c.onB;
        EXPECT_EQ(reading.mode, c.rxMode) << c.onB;
        EXPECT_EQ(reading.txFrequencyHz, c.tx) << c.onB;
        EXPECT_EQ(reading.txMode, c.txMode) << c.onB;
    }
}

TEST_F(FlrigRigTest, SetsAndReadsBack) {
    const struct {
        const char* name;
        std::function<void(Rig&)> set;
        std::function<void(FakeFlrig::State&)> expect; // on the state before it
    } cases[] = {
        {"frequency", [](Rig& r) { r.setFrequency(7'074'000); }, [](auto& s) { s.frequencyA = 7'074'000; }},
        {"mode", [](Rig& r) { r.setMode("LSB"); }, [](auto& s) { s.modeA = "LSB"; }},
        // In the rig's own spelling of it.
        {"data mode", [](Rig& r) { r.setMode("PKTUSB"); }, [](auto& s) { s.modeA = "USB-D"; }},
        {"reverse CW", [](Rig& r) { r.setMode("CWR"); }, [](auto& s) { s.modeA = "CW-R"; }},
        {"power", [](Rig& r) { r.setPower(25.4); }, [](auto& s) { s.powerWatts = 25; }},
        {"VFO B", [](Rig& r) { r.setVfo("VFOB"); }, [](auto& s) { s.onB = true; }},
        {"frequency on B", [](Rig& r) { r.setFrequency(3'573'000); }, [](auto& s) { s.frequencyB = 3'573'000; }},
        {"VFO A", [](Rig& r) { r.setVfo("vfoa"); }, [](auto& s) { s.onB = false; }},
    };
    for (const auto& c : cases) {
        FakeFlrig::State expected = flrig.state();
        c.set(rig);
        c.expect(expected);
        EXPECT_EQ(flrig.state(), expected) << c.name;
    }
    const RigReading reading = rig.read();
    EXPECT_EQ(reading.frequencyHz, 7'074'000);
    EXPECT_EQ(reading.mode, "CW-R");
    EXPECT_EQ(reading.powerWatts, 25.0);
}

TEST_F(FlrigRigTest, FaultsAndRefusals) {
    const struct {
        const char* name;
        QString faultyMethod;
        std::function<void(Rig&)> call;
        std::string what;
    } cases[] = {
        {"a fault", "rig.set_vfo", [](Rig& r) { r.setFrequency(7'074'000); },
         "flrig rechazó la orden rig.set_vfo: rig not connected"},
        {"a mode the rig doesn't offer", "", [](Rig& r) { r.setMode("D-STAR"); },
         "flrig rechazó la orden rig.set_mode: mode not available: D-STAR"},
        {"the frequency unread", "rig.get_vfo", [](Rig& r) { r.read(); },
         "flrig rechazó la orden rig.get_vfo: rig not connected"},
        {"a third VFO", "", [](Rig& r) { r.setVfo("VFOC"); }, "VFO no válido: \"VFOC\""},
        {"no frequency", "", [](Rig& r) { r.setFrequency(-1); }, "frecuencia no válida: -1 Hz"},
    };
    for (const auto& c : cases) {
        flrig.clearFaults();
        if (!c.faultyMethod.isEmpty())
            flrig.setFault(c.faultyMethod, QStringLiteral("rig not connected"));
        const auto failure = rigFailureOf([&] { c.call(rig); });
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->kind, RigError::Kind::Refused) << c.name;
        EXPECT_EQ(failure->what, c.what) << c.name;
    }
}

TEST_F(FlrigRigTest, SplitAndPowerRefusedAreLeftOut) {
    FakeFlrig::State state;
    state.split = true;
    flrig.setState(state);
    flrig.setFault("rig.get_split", "no split");
    flrig.setFault("rig.get_power", "no power control");
    const RigReading reading = rig.read();
    EXPECT_EQ(reading.frequencyHz, 14'074'000);
    EXPECT_FALSE(reading.split);
    EXPECT_EQ(reading.powerWatts, std::nullopt);
}

TEST_F(FlrigRigTest, AFlrigThatStopsIsUnreachableUntilItComesBack) {
    ASSERT_NO_THROW(rig.read());
    flrig.stop();
    const auto start = Clock::now();
    const auto failure = rigFailureOf([&] { rig.read(); });
    EXPECT_LT(Clock::now() - start, 1s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, RigError::Kind::Unreachable);
    EXPECT_EQ(failure->what, where() + ": sin conexión: conexión rechazada");

    flrig.start();
    EXPECT_EQ(rig.read().frequencyHz, 14'074'000);
}

// flrig's port answered by something else, or not at all.
TEST(FlrigRigPeer, WhatIsNoAnswerIsUnreachable) {
    using test::ScriptedAnswer;
    const struct {
        const char* name;
        ScriptedAnswer answer;
        std::string what; // after "flrig en 127.0.0.1:port: "
    } cases[] = {
        {"silence", ScriptedAnswer{.bytes = {}, .never = true}, "tiempo agotado: sin respuesta en 1 s"},
        {"a web page", ScriptedAnswer{.bytes = httpAnswer(200, "<html><body>hola</body></html>")},
         "respuesta no válida a rig.get_vfo: not a methodResponse"},
        {"a server error", ScriptedAnswer{.bytes = httpAnswer(500, "oops")}, "HTTP 500: oops"},
        {"a frequency that isn't one",
         ScriptedAnswer{.bytes = httpAnswer(200, "<methodResponse><params><param><value>abc</value></param>"
                                                 "</params></methodResponse>")},
         "respuesta no válida: frecuencia \"abc\""},
    };
    for (const auto& c : cases) {
        test::LoopbackHttpServer server;
        server.enqueue(c.answer);
        FlrigRig rig(QStringLiteral("127.0.0.1"), server.port(), RigLimits{1s, 1s});
        const auto start = Clock::now();
        const auto failure = rigFailureOf([&] { rig.read(); });
        EXPECT_LT(Clock::now() - start, 3s) << c.name;
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->kind, RigError::Kind::Unreachable) << c.name;
        EXPECT_EQ(failure->what, "flrig en " + server.hostPort() + ": " + c.what) << c.name;
    }
}

TEST(FlrigRigPeer, PostsXmlToRpc2) {
    test::LoopbackHttpServer server;
    server.enqueue(httpAnswer(200, "<methodResponse><params><param><value></value></param></params>"
                                   "</methodResponse>"));
    FlrigRig rig(QStringLiteral("127.0.0.1"), server.port());
    rig.setPower(10);
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    const auto request = server.requests().front();
    EXPECT_THAT(request.head, StartsWith("POST /RPC2 HTTP/1.0\r\n"));
    EXPECT_THAT(request.head, HasSubstr("\r\nContent-Type: text/xml\r\n"));
    EXPECT_EQ(request.body, "<?xml version=\"1.0\"?>\n<methodCall><methodName>rig.set_power</methodName><params>"
                            "<param><value><i4>10</i4></value></param></params></methodCall>");
}

} // namespace
} // namespace mvkl
