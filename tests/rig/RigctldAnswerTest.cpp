#include "rig/RigctldAnswer.h"

#include <gtest/gtest.h>

#include <vector>

namespace mvkl {
namespace {

using Step = RigctldAnswer::Step;

struct Outcome {
    Step step = Step::More;
    QStringList values;
    int code = 0;
    bool operator==(const Outcome&) const = default;
};

// The lines taken one by one until the answer is done or unreadable.
Outcome take(const QString& command, const std::vector<QByteArray>& lines) {
    RigctldAnswer answer(command);
    Outcome outcome;
    for (const auto& line : lines) {
        outcome.step = answer.take(line);
        if (outcome.step != Step::More)
            break;
    }
    outcome.values = answer.values();
    outcome.code = answer.code();
    return outcome;
}

// As rigctld 4.5 answers (checked against its dummy rig).
TEST(RigctldAnswer, ReadsValuesAndTheReport) {
    const QStringList none;
    const struct {
        QString command;
        std::vector<QByteArray> lines;
        Outcome expected;
    } cases[] = {
        {"get_freq", {"get_freq:", "Frequency: 14074000", "RPRT 0"}, {Step::Done, {"14074000"}, 0}},
        {"get_mode", {"get_mode:", "Mode: PKTUSB", "Passband: 3000", "RPRT 0"}, {Step::Done, {"PKTUSB", "3000"}, 0}},
        {"get_split_vfo", {"get_split_vfo:", "Split: 1", "TX VFO: VFOB", "RPRT 0"}, {Step::Done, {"1", "VFOB"}, 0}},
        // A level comes bare, after an echo that carries the level's name.
        {"get_level", {"get_level: RFPOWER", "0.500000", "RPRT 0"}, {Step::Done, {"0.500000"}, 0}},
        {"mW2power",
         {"mW2power: 5000 7074000 USB", "Power [0.0..1.0]: 0.050000", "RPRT 0"},
         {Step::Done, {"0.050000"}, 0}},
        {"get_mode", {"get_mode:", "Mode: ", "Passband: 0", "RPRT 0"}, {Step::Done, {"", "0"}, 0}},
        {"set_freq", {"set_freq: 7074000", "RPRT 0"}, {Step::Done, none, 0}},
        {"set_freq", {"set_freq: 7074000\r", "RPRT 0\r"}, {Step::Done, none, 0}},
        {"set_vfo", {"set_vfo: VFOX", "RPRT -1"}, {Step::Done, none, -1}},
        {"get_level", {"get_level: RFPOWER", "RPRT -11"}, {Step::Done, none, -11}},
        {"set_vfo", {"RPRT -8"}, {Step::Done, none, -8}}, // refused before the echo
        {"get_freq", {"get_freq:", "Frequency: 14074000"}, {Step::More, {"14074000"}, 0}},
        // Someone else's answer, or none of this protocol.
        {"get_freq", {"get_mode:", "Mode: USB", "RPRT 0"}, {Step::Unreadable, none, 0}},
        {"get_freq", {"14074000", "RPRT 0"}, {Step::Unreadable, none, 0}},
        {"get_freq", {"RPRT 0"}, {Step::Unreadable, none, 0}},
        {"get_freq", {"HTTP/1.1 400 Bad Request"}, {Step::Unreadable, none, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(take(c.command, c.lines), c.expected) << c.command.toStdString() << " " << c.lines.front().data();
}

TEST(RigctldAnswer, EndlessValuesAreUnreadable) {
    RigctldAnswer answer(QStringLiteral("get_freq"));
    ASSERT_EQ(answer.take("get_freq:"), Step::More);
    Step step = Step::More;
    for (int i = 0; i < 1000 && step == Step::More; ++i)
        step = answer.take("Frequency: 1");
    EXPECT_EQ(step, Step::Unreadable);
    EXPECT_EQ(answer.values().size(), RigctldAnswer::kMaxValues);
}

} // namespace
} // namespace mvkl
