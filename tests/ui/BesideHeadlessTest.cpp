// The window's program refuses to start on settings mvkld is running on: it
// names mvkld and its process id on standard error and in a message box, and
// ends with status 1 once the box is closed.

#include "support/DesktopDriver.h"
#include "support/HeadlessProgram.h"
#include "support/ReadFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace {

using namespace mvkl::test;

constexpr auto kStep = 20s;

TEST(SingleCopy, WindowRefusesToStartBesideMvkld) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no DISPLAY: run under scripts/with-desktop";
    if (!haveCommand("xdotool"))
        GTEST_SKIP() << "xdotool is not installed";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::filesystem::path root = home.path().toStdString();

    // Settings enough to run; nothing answers at the logbook's address, which is all the same here.
    HeadlessProgram mvkld(MVKLD_PROGRAM, root);
    boost::asio::io_context io;
    const auto port = boost::asio::ip::udp::socket(io, {boost::asio::ip::udp::v4(), 0}).local_endpoint().port();
    for (const auto& [name, value] : {std::pair<QString, QString>{"servidor", "127.0.0.1:1"},
                                      {"indicativo", "EA4TEST"},
                                      {"claveapi", "k"},
                                      {"operador", "EA4OP"},
                                      {"profile", "1"},
                                      {"puerto", QString::number(port)}})
        ASSERT_EQ(mvkld.command({"set", name, value}).status, 0) << name.toStdString();
    ASSERT_TRUE(mvkld.start());
    ASSERT_TRUE(mvkld.waitForText("Escuchando", kStep)) << mvkld.errorText().toStdString();

    const std::filesystem::path log = root / "mvkl.log";
    RunningProgram window(MVKL_PROGRAM,
                          {{"XDG_CONFIG_HOME", (root / "config").string()},
                           {"XDG_STATE_HOME", (root / "state").string()},
                           {"XDG_RUNTIME_DIR", (root / "run").string()}},
                          log.string());
    ASSERT_TRUE(window.started());
    std::string box;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto shown = visibleWindows(window.pid());
            box = shown.empty() ? "" : shown.front();
            return !box.empty();
        },
        kStep))
        << "no message box\n"
        << readFile(log);
    EXPECT_NE(readFile(log).find("mvkld ya está en marcha (proceso " + std::to_string(mvkld.pid()) + ")"),
              std::string::npos)
        << readFile(log);
    ASSERT_TRUE(activate(box));
    ASSERT_TRUE(pressKeys("Return"));
    EXPECT_EQ(window.waitForExit(kStep), 1);
    EXPECT_FALSE(mvkld.waitForExit(std::chrono::milliseconds(100))) << "mvkld goes on";
}

} // namespace
