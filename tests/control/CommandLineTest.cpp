#include "control/CommandLine.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(CommandLine, OnlyHelpAndVersionAreTheProgramsOwn) {
    using A = CommandLineAction;
    const struct {
        QStringList arguments;
        CommandLineAction action;
    } cases[] = {
        {{}, A::Run},
        {{"--help"}, A::Help},
        {{"-h"}, A::Help},
        {{"--version"}, A::Version},
        {{"-v"}, A::Version},
        {{"-platform", "xcb"}, A::Run}, // Qt's own
        {{"--helpful"}, A::Run},
        {{"-platform", "offscreen", "--version"}, A::Version},
        {{"--version", "--help"}, A::Version}, // the first decides
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandLineAction(c.arguments), c.action) << c.arguments.join(' ').toStdString();
}

TEST(CommandLine, TextsSayWhatTheProgramIsAndItsVersion) {
    EXPECT_EQ(commandLineVersion("2.1.0.0"), "MVKLink 2.1.0.0\n");
    const QString help = commandLineHelp();
    EXPECT_TRUE(help.startsWith("Uso: mvkl [--help | --version]\n"));
    EXPECT_TRUE(help.contains("--version  muestra la versión y termina"));
    for (const QString& line : help.split('\n'))
        EXPECT_LE(line.size(), 80) << line.toStdString();
}

} // namespace
} // namespace mvkl
