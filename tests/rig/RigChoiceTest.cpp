#include "rig/RigChoice.h"

#include "rig/FlrigRig.h"
#include "rig/RigctldRig.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(RigChoice, KindFromSetting) {
    const struct {
        QString value;
        RigKind kind;
    } cases[] = {
        {"", RigKind::Off},         {"rigctld", RigKind::Rigctld}, {" RigCtlD ", RigKind::Rigctld},
        {"flrig", RigKind::Flrig},  {"FLRIG\t", RigKind::Flrig},   {"omnirig", RigKind::Off},
        {"rigctld2", RigKind::Off}, {"off", RigKind::Off},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rigKindFromSetting(c.value), c.kind) << c.value.toStdString();
}

TEST(RigChoice, AddressFromSetting) {
    using A = RigAddress;
    const std::optional<RigAddress> none;
    const struct {
        RigKind kind;
        QString value;
        std::optional<RigAddress> expected;
    } cases[] = {
        {RigKind::Rigctld, "", A{"127.0.0.1", 4532}},
        {RigKind::Flrig, "  ", A{"127.0.0.1", 12345}},
        {RigKind::Rigctld, "shack-pi", A{"shack-pi", 4532}},
        {RigKind::Flrig, "192.168.1.20:12346", A{"192.168.1.20", 12346}},
        {RigKind::Rigctld, " 10.0.0.5 : 4533 ", A{"10.0.0.5", 4533}},
        {RigKind::Rigctld, ":4533", A{"127.0.0.1", 4533}},
        {RigKind::Rigctld, "[::1]:4533", A{"::1", 4533}},
        {RigKind::Flrig, "[fe80::1]", A{"fe80::1", 12345}},
        {RigKind::Rigctld, "::1", A{"::1", 4532}}, // IPv6 without brackets: no port in it
        {RigKind::Rigctld, "host:65535", A{"host", 65535}},
        {RigKind::Rigctld, "host:1", A{"host", 1}},
        {RigKind::Rigctld, "host:0", none},
        {RigKind::Rigctld, "host:65536", none},
        {RigKind::Rigctld, "host:", none},
        {RigKind::Rigctld, "host:45x", none},
        {RigKind::Rigctld, "host:-1", none},
        {RigKind::Flrig, "[::1", none},
        {RigKind::Flrig, "[::1]4533", none},
        {RigKind::Off, "host:4532", A{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rigAddressFromSetting(c.kind, c.value), c.expected) << c.value.toStdString();
}

TEST(RigChoice, MakesTheRigOfItsKind) {
    const RigAddress address{"127.0.0.1", 1};
    EXPECT_EQ(makeRig(RigKind::Off, address), nullptr);
    EXPECT_NE(dynamic_cast<RigctldRig*>(makeRig(RigKind::Rigctld, address).get()), nullptr);
    EXPECT_NE(dynamic_cast<FlrigRig*>(makeRig(RigKind::Flrig, address).get()), nullptr);
}

} // namespace
} // namespace mvkl
