#include "control/HeadlessArguments.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

using Command = HeadlessRequest::Command;

TEST(HeadlessArguments, Commands) {
    const struct {
        QStringList arguments;
        Command command;
        QString name;
        QString value;
        bool fromInput;
    } cases[] = {
        {{}, Command::Run, "", "", false},
        {{"run"}, Command::Run, "", "", false},
        {{"show"}, Command::Show, "", "", false},
        {{"check"}, Command::Check, "", "", false},
        {{"--help"}, Command::Help, "", "", false},
        {{"-h"}, Command::Help, "", "", false},
        {{"--version"}, Command::Version, "", "", false},
        {{"set", "puerto", "2333"}, Command::Set, "puerto", "2333", false},
        {{"set", "operador", ""}, Command::Set, "operador", "", false},
        {{"set", "claveapi", "-"}, Command::Set, "claveapi", "-", true},
        {{"set", "puerto"}, Command::Invalid, "", "", false},
        {{"set", "puerto", "1", "2"}, Command::Invalid, "", "", false},
        {{"run", "now"}, Command::Invalid, "", "", false},
        {{"show", "all"}, Command::Invalid, "", "", false},
        {{"start"}, Command::Invalid, "", "", false},
        {{"--verbose"}, Command::Invalid, "", "", false},
    };
    for (const auto& c : cases) {
        const HeadlessRequest request = parseHeadlessArguments(c.arguments);
        const std::string args = c.arguments.join(' ').toStdString();
        EXPECT_EQ(request.command, c.command) << args;
        EXPECT_EQ(request.name, c.name) << args;
        EXPECT_EQ(request.value, c.value) << args;
        EXPECT_EQ(request.valueFromInput, c.fromInput) << args;
        EXPECT_EQ(request.error.isEmpty(), c.command != Command::Invalid) << args;
    }
}

} // namespace
} // namespace mvkl
