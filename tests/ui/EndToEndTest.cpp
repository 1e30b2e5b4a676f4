// The real program on a desktop with a window manager and a system tray: a
// user fills the window and presses CONECTAR against a local logbook service,
// the logging software sends records, and they arrive at the service.

#include "support/DesktopDriver.h"

#include "support/FakeRadioLogbook.h"
#include "support/LoopbackHttpServer.h"
#include "support/ReadFile.h"
#include "support/Rigctld.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace {

using namespace mvkl::test;
namespace fs = std::filesystem;
namespace asio = boost::asio;

constexpr auto kStep = 20s; // bound of each wait on the program

// The logbook: accepts the key and creates every QSO.
void answerAsLogbook(LoopbackHttpServer& server) {
    server.setResponder([](const RecordedRequest& request) {
        if (request.method == "GET" && request.target.find("/api/auth/") != std::string::npos) {
            return ScriptedAnswer{.bytes = httpAnswer(200, "<auth><status>ok</status></auth>",
                                                      "Content-Type: text/xml; charset=utf-8\r\n"),
                                  .closeAfter = true};
        }
        return ScriptedAnswer{.bytes = httpAnswer(201, R"({"status":"created"})", "Content-Type: application/json\r\n"),
                              .closeAfter = true};
    });
}

// A UDP port nobody uses right now.
unsigned short freeUdpPort() {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    return socket.local_endpoint().port();
}

void sendDatagram(unsigned short port, const std::string& bytes) {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    socket.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

std::vector<RecordedRequest> posts(const LoopbackHttpServer& server) {
    std::vector<RecordedRequest> result;
    for (const auto& request : server.requests()) {
        if (request.method == "POST") {
            result.push_back(request);
        }
    }
    return result;
}

std::set<std::string> tooltips(pid_t pid) {
    std::set<std::string> result;
    for (const auto& window : visibleWindows(pid)) {
        if (isTooltip(window)) {
            result.insert(window);
        }
    }
    return result;
}

bool mapsWebEngine(pid_t pid) {
    return readFile("/proc/" + std::to_string(pid) + "/maps").find("libQt6WebEngineCore") != std::string::npos;
}

std::string logOf(const fs::path& path) {
    return "\n--- program output ---\n" + readFile(path);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no DISPLAY: run under scripts/with-desktop";
        }
        for (const char* tool : {"xdotool", "xprop", "xwininfo", "import"}) {
            if (!haveCommand(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        ASSERT_TRUE(waitUntil([] { return windowManagerRuns() && systemTrayRuns(); }, kStep))
            << "the desktop needs a window manager and a system tray (scripts/with-desktop starts both)";
        char pattern[] = "/tmp/mvkl-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_home = pattern;
        // The session's own runtime folder, where the running copy is found.
        fs::create_directory(m_home / "run");
        fs::permissions(m_home / "run", fs::perms::owner_all);
    }
    // A new session's environment: its own configuration, state and runtime folders.
    std::vector<std::pair<std::string, std::string>> session() const {
        return {{"XDG_CONFIG_HOME", (m_home / "config").string()},
                {"XDG_STATE_HOME", (m_home / "state").string()},
                {"XDG_RUNTIME_DIR", (m_home / "run").string()}};
    }
    // The program's main window once it is on screen; empty when it did not come up.
    static std::string mainWindowOf(RunningProgram& program) {
        std::string window;
        waitUntil(
            [&] {
                const auto found = visibleWindows(program.pid(), kMainWindowName);
                window = found.empty() ? "" : found.front();
                return !window.empty();
            },
            kStep);
        return window;
    }
    void TearDown() override {
        if (!m_home.empty()) {
            std::error_code ignored;
            fs::remove_all(m_home, ignored);
        }
    }

    // An earlier run: the window filled in for the logbook at `servidor`,
    // both start-up boxes ticked and CONECTAR pressed, which stores the
    // settings; then the program ends, as with the session.
    void storeSettingsWithBothOptions(const std::string& servidor, unsigned short udpPort, const fs::path& log,
                                      const char* screenshotName = nullptr) {
        const fs::path config = m_home / "config";
        RunningProgram earlier(MVKL_PROGRAM, session(), log.string());
        ASSERT_TRUE(earlier.started());
        const std::string window = mainWindowOf(earlier);
        ASSERT_FALSE(window.empty()) << logOf(log);
        ASSERT_TRUE(fillFields(window, {.servidor = servidor,
                                        .indicativo = "EA4TEST",
                                        .operador = "EA4OP",
                                        .claveapi = "k3y",
                                        .profile = "7",
                                        .puerto = std::to_string(udpPort),
                                        .server = "127.0.0.1"}));
        ASSERT_TRUE(clickAt(window, kSessionBox.x, kSessionBox.y));
        ASSERT_TRUE(clickAt(window, kConnectAtStartBox.x, kConnectAtStartBox.y));
        if (screenshotName != nullptr)
            EXPECT_TRUE(screenshot(window, (fs::path(MVKL_SCREENSHOT_DIR) / screenshotName).string()));
        ASSERT_TRUE(clickAt(window, kConectarButton.x, kConectarButton.y));
        ASSERT_TRUE(waitUntil([&] { return visibleWindows(earlier.pid(), kMainWindowName).empty(); }, kStep))
            << "the first connect did not succeed" << logOf(log);
        // The settings are stored after the window hides, the operator last.
        ASSERT_TRUE(waitUntil(
            [&] {
                return readFile(config / "Telvanor" / "MVKLink.reg").find(R"("operador"="EA4OP")") != std::string::npos;
            },
            kStep));
    }

    fs::path m_home;
};

TEST_F(EndToEnd, ConnectHidesToTrayAndForwardsEveryRecordWithABalloon) {
    LoopbackHttpServer logbook;
    answerAsLogbook(logbook);
    const unsigned short udpPort = freeUdpPort();
    const fs::path log = m_home / "mvkl.log";
    const fs::path shots = MVKL_SCREENSHOT_DIR;

    RunningProgram program(MVKL_PROGRAM, session(), log.string());
    ASSERT_TRUE(program.started());

    std::string window;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto found = visibleWindows(program.pid(), kMainWindowName);
            window = found.empty() ? "" : found.front();
            return !window.empty();
        },
        kStep))
        << "the main window did not come up" << logOf(log);
    EXPECT_TRUE(tooltips(program.pid()).empty());
    EXPECT_EQ(visibleWindows(program.pid()).size(), 1u) << "only the main window is shown at start; no tray icon";

    // The operator is typed in lower case: the field upper-cases it.
    const LinkFields fields{.servidor = logbook.hostPort(),
                            .indicativo = "EA4TEST",
                            .operador = "ea4op",
                            .claveapi = "k3y-Secret",
                            .profile = "7",
                            .puerto = std::to_string(udpPort),
                            .server = "127.0.0.1"};
    ASSERT_TRUE(fillFields(window, fields));
    EXPECT_TRUE(screenshot(window, (shots / "mvkl-window.png").string()));

    ASSERT_TRUE(clickAt(window, kConectarButton.x, kConectarButton.y));
    ASSERT_TRUE(logbook.waitForRequests(1, kStep)) << "no key check" << logOf(log);
    EXPECT_EQ(logbook.requests().front().method, "GET");
    EXPECT_EQ(logbook.requests().front().target, "/EA4TEST/index.php/api/auth/k3y-Secret");
    if (!waitUntil([&] { return visibleWindows(program.pid(), kMainWindowName).empty(); }, kStep)) {
        screenshot("root", (shots / "mvkl-connect-failed.png").string());
        FAIL() << "the window did not hide to the tray: see mvkl-connect-failed.png (window manager "
               << (windowManagerRuns() ? "runs" : "gone") << ", tray " << (systemTrayRuns() ? "runs" : "gone") << ")"
               << logOf(log);
    }
    EXPECT_TRUE(waitUntil([&] { return !tooltips(program.pid()).empty(); }, kStep)) << "no connect balloon";

    // Stored on a good connect: the operator as the field shows it, the key scrambled.
    const std::string stored = readFile(m_home / "config" / "Telvanor" / "MVKLink.reg");
    EXPECT_NE(stored.find(R"("operador"="EA4OP")"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("puerto"=")" + std::to_string(udpPort) + "\""), std::string::npos) << stored;
    EXPECT_EQ(stored.find("k3y-Secret"), std::string::npos) << "the API key is stored scrambled";

    // Two records, the second with a name in UTF-8, one datagram each.
    const std::string records[] = {
        "<CALL:5>EA1AA <BAND:3>20m <MODE:3>SSB <eor>",
        "<call:4>F5XY <band:3>40m <name:5>Ram\xc3\xb3n <mode:2>CW <comment:4>tnx! <EOR>",
    };
    const std::string expected[] = {
        R"({"key": "k3y-Secret","station_profile_id": "7","type": "adif",)"
        R"("string": "<CALL:5>EA1AA <BAND:3>20m <MODE:3>SSB <operator:5>EA4OP<eor>"})",
        R"({"key": "k3y-Secret","station_profile_id": "7","type": "adif",)"
        R"("string": "<call:4>F5XY <band:3>40m <name:5>Ram)"
        "\xc3\xb3"
        R"(n <mode:2>CW <notes:4>tnx! <operator:5>EA4OP<EOR>"})",
    };
    for (std::size_t i = 0; i < std::size(records); ++i) {
        const auto balloonsBefore = tooltips(program.pid());
        sendDatagram(udpPort, records[i]);
        ASSERT_TRUE(waitUntil([&] { return posts(logbook).size() == i + 1; }, kStep))
            << "record " << i << " was not forwarded" << logOf(log);
        const RecordedRequest post = posts(logbook).back();
        EXPECT_EQ(post.target, "/EA4TEST/index.php/api/qso");
        EXPECT_EQ(post.version, 10);
        EXPECT_EQ(post.body, expected[i]);
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const auto& balloon : tooltips(program.pid())) {
                    if (balloonsBefore.count(balloon) == 0) {
                        return true;
                    }
                }
                return false;
            },
            kStep))
            << "no balloon for record " << i;
    }
    EXPECT_TRUE(screenshotTrayCorner((shots / "mvkl-balloon.png").string()));

    // A double click on the tray icon brings the window back.
    const std::string trayIcon = trayIconOf(program.pid());
    ASSERT_FALSE(trayIcon.empty()) << "no tray icon";
    const auto iconGeometry = windowGeometry(trayIcon);
    ASSERT_TRUE(iconGeometry);
    ASSERT_TRUE(clickAt(trayIcon, iconGeometry->width / 2, iconGeometry->height / 2, 2));
    EXPECT_TRUE(waitUntil([&] { return visibleWindows(program.pid(), kMainWindowName) == std::vector{window}; }, kStep))
        << "a double click on the tray icon did not show the window";

    // AYUDA: the web engine is loaded only now, and the help window comes up.
    EXPECT_FALSE(mapsWebEngine(program.pid())) << "the web engine was loaded before the help window opened";
    ASSERT_TRUE(clickAt(window, kAyudaButton.x, kAyudaButton.y));
    std::string help;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto found = visibleWindows(program.pid(), "^Ayuda MVKL$");
            help = found.empty() ? "" : found.front();
            return !help.empty();
        },
        kStep))
        << "no help window" << logOf(log);
    EXPECT_TRUE(mapsWebEngine(program.pid()));
    if (!help.empty()) {
        std::this_thread::sleep_for(3s); // for the screenshot only: the page, or the engine's error page
        EXPECT_TRUE(screenshot(help, (shots / "mvkl-help.png").string()));
    }

    // "Cerrar" in the tray menu, with the help window open, ends the program.
    ASSERT_TRUE(runCommand("xdotool mousemove --window " + trayIcon + " " + std::to_string(iconGeometry->width / 2) +
                           " " + std::to_string(iconGeometry->height / 2) + " click 3")
                    .status == 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& candidate : visibleWindows(program.pid())) {
                if (candidate != window && candidate != trayIcon && candidate != help && !isTooltip(candidate)) {
                    return true; // the popup menu
                }
            }
            return false;
        },
        kStep))
        << "no tray menu";
    ASSERT_TRUE(pressKeys("Down Down Down Down Return")); // "Cerrar", the last item
    const auto status = program.waitForExit(kStep);
    ASSERT_TRUE(status.has_value()) << "the program did not end" << logOf(log);
    EXPECT_EQ(*status, 0) << logOf(log);
    EXPECT_EQ(posts(logbook).size(), 2u);
}

// The Exec value of the autostart entry at `path`, its string escapes undone.
std::string autostartExec(const fs::path& path) {
    std::istringstream entry(readFile(path));
    for (std::string line; std::getline(entry, line);) {
        if (line.rfind("Exec=", 0) != 0) {
            continue;
        }
        std::string value;
        for (std::size_t i = 5; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char next = line[++i];
                value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
            } else {
                value += line[i];
            }
        }
        return value;
    }
    return {};
}

// At log-in: with "Iniciar con la sesión" and "Conectar al iniciar" ticked in
// an earlier run, the session starts the program from the autostart entry,
// and it connects and goes to the tray with no click, its window never shown.
TEST_F(EndToEnd, SessionStartWithBothOptionsConnectsStraightToTheTray) {
    LoopbackHttpServer logbook;
    answerAsLogbook(logbook);
    const unsigned short udpPort = freeUdpPort();
    const fs::path config = m_home / "config";
    const fs::path log = m_home / "mvkl.log";
    const auto session = this->session();

    // An earlier run: the settings are filled in and stored by a good
    // connect, and both boxes are ticked.
    ASSERT_NO_FATAL_FAILURE(storeSettingsWithBothOptions(logbook.hostPort(), udpPort, log, "mvkl-options.png"));
    ASSERT_TRUE(fs::exists(config / "autostart" / "mvkl.desktop"));
    EXPECT_NE(readFile(config / "Telvanor" / "MVKLink.reg").find(R"("conectaralinicio"="1")"), std::string::npos);
    const std::string exec = autostartExec(config / "autostart" / "mvkl.desktop");
    ASSERT_EQ(exec.find('%'), std::string::npos) << "field codes the shell would not expand: " << exec;

    // The new session runs the entry's Exec line.
    const std::size_t requestsBefore = logbook.requests().size();
    RunningProgram program({"/bin/sh", "-c", "exec " + exec}, session, log.string());
    ASSERT_TRUE(program.started());
    bool windowSeen = false;
    const bool inTray = waitUntil(
        [&] {
            windowSeen = windowSeen || !visibleWindows(program.pid(), kMainWindowName).empty();
            return logbook.requests().size() > requestsBefore && !trayIconOf(program.pid()).empty() &&
                   !tooltips(program.pid()).empty();
        },
        kStep, 20ms);
    if (!inTray) {
        screenshot("root", (fs::path(MVKL_SCREENSHOT_DIR) / "mvkl-autostart-failed.png").string());
    }
    ASSERT_TRUE(inTray) << "not connected in the tray with its balloon" << logOf(log);
    EXPECT_EQ(logbook.requests().at(requestsBefore).target, "/EA4TEST/index.php/api/auth/k3y");
    EXPECT_FALSE(windowSeen);
    // Never shown, so never even made: the window system has no such window.
    EXPECT_TRUE(lines(runCommand("xdotool search --all --pid " + std::to_string(program.pid()) + " --name " +
                                 shellQuote(kMainWindowName))
                          .out)
                    .empty());

    // Connected: a record goes through.
    sendDatagram(udpPort, "<call:4>F5XY <band:3>40m <mode:2>CW <eor>");
    EXPECT_TRUE(waitUntil([&] { return posts(logbook).size() == 1; }, kStep)) << logOf(log);

    // The tray gives the window, for the first time.
    const std::string trayIcon = trayIconOf(program.pid());
    const auto iconGeometry = windowGeometry(trayIcon);
    ASSERT_TRUE(iconGeometry);
    ASSERT_TRUE(clickAt(trayIcon, iconGeometry->width / 2, iconGeometry->height / 2, 2));
    EXPECT_TRUE(waitUntil([&] { return !visibleWindows(program.pid(), kMainWindowName).empty(); }, kStep));
}

// --help and --version print and end at once, without a window, without a
// desktop at all, and whether or not a copy runs.
TEST_F(EndToEnd, HelpAndVersionPrintAndEndWithoutAWindow) {
    for (int running = 0; running < 2; ++running) {
        SCOPED_TRACE(running ? "a copy runs" : "no copy runs");
        std::optional<RunningProgram> copy;
        if (running) {
            copy.emplace(MVKL_PROGRAM, session(), (m_home / "copy.log").string());
            ASSERT_FALSE(mainWindowOf(*copy).empty());
        }
        const std::string env = "env -u DISPLAY XDG_RUNTIME_DIR=" + shellQuote((m_home / "run").string()) + " ";
        const CommandResult version = runCommand(env + shellQuote(MVKL_PROGRAM) + " --version", 10);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "MVKLink 2.1.0.0\n");
        const CommandResult help = runCommand(env + shellQuote(MVKL_PROGRAM) + " -h", 10);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Uso: mvkl [--help | --version]\n", 0), 0u) << help.out;
        if (copy) {
            EXPECT_TRUE(copy->running());
            EXPECT_EQ(visibleWindows(copy->pid(), kMainWindowName).size(), 1u);
        }
    }
}

// Starting the program while it runs brings the running copy's window
// forward, from the tray when it is hidden there, and the new start ends at
// once without a window of its own.
TEST_F(EndToEnd, SecondStartShowsTheRunningCopysWindowAndEnds) {
    const fs::path log = m_home / "mvkl.log";
    RunningProgram first(MVKL_PROGRAM, session(), log.string());
    ASSERT_TRUE(first.started());
    const std::string window = mainWindowOf(first);
    ASSERT_FALSE(window.empty()) << "the main window did not come up" << logOf(log);

    // Minimized, it goes to the tray.
    ASSERT_EQ(runCommand("xdotool windowminimize " + window).status, 0);
    ASSERT_TRUE(waitUntil([&] { return visibleWindows(first.pid(), kMainWindowName).empty(); }, kStep))
        << "the window did not hide to the tray";

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "window in the tray" : "window shown already");
        const fs::path secondLog = m_home / ("second-" + std::to_string(start) + ".log");
        RunningProgram second(MVKL_PROGRAM, session(), secondLog.string());
        ASSERT_TRUE(second.started());
        const auto status = second.waitForExit(kStep);
        ASSERT_TRUE(status.has_value()) << "the second start did not end" << logOf(secondLog);
        EXPECT_EQ(*status, 0) << logOf(secondLog);
        EXPECT_TRUE(readFile(secondLog).empty()) << logOf(secondLog);
        EXPECT_TRUE(
            waitUntil([&] { return visibleWindows(first.pid(), kMainWindowName) == std::vector{window}; }, kStep))
            << "the running copy's window did not come forward";
        EXPECT_TRUE(first.running());
    }
    EXPECT_TRUE(screenshot("root", (fs::path(MVKL_SCREENSHOT_DIR) / "mvkl-second-start.png").string()));
}

// At log-in the network may come up a few seconds after the session: the
// connect at start finds no logbook, tries again quietly, and goes to the
// tray once the logbook answers, without a message or the window.
TEST_F(EndToEnd, ConnectAtStartWaitsForALogbookThatComesUpLater) {
    const unsigned short udpPort = freeUdpPort();
    const fs::path log = m_home / "mvkl.log";
    unsigned short logbookPort = 0;
    std::string servidor;
    {
        LoopbackHttpServer earlier;
        answerAsLogbook(earlier);
        logbookPort = earlier.port();
        servidor = earlier.hostPort();
        ASSERT_NO_FATAL_FAILURE(storeSettingsWithBothOptions(servidor, udpPort, log));
    } // nothing listens on the logbook's port from here on

    RunningProgram program(MVKL_PROGRAM, session(), log.string());
    ASSERT_TRUE(program.started());
    bool windowSeen = false;
    const auto watch = [&] {
        windowSeen = windowSeen || !visibleWindows(program.pid()).empty();
        return false;
    };
    waitUntil(watch, 8s, 50ms);
    EXPECT_TRUE(program.running());
    EXPECT_FALSE(windowSeen) << "a window or a message came up while the network was away";

    LoopbackHttpServer logbook(LoopbackHttpServer::Family::V4, std::nullopt, logbookPort);
    answerAsLogbook(logbook);
    const bool inTray = waitUntil(
        [&] {
            windowSeen = windowSeen || !visibleWindows(program.pid(), kMainWindowName).empty();
            return !logbook.requests().empty() && !trayIconOf(program.pid()).empty() &&
                   !tooltips(program.pid()).empty();
        },
        30s, 50ms);
    if (!inTray)
        screenshot("root", (fs::path(MVKL_SCREENSHOT_DIR) / "mvkl-late-network-failed.png").string());
    ASSERT_TRUE(inTray) << "not connected in the tray with its balloon" << logOf(log);
    EXPECT_EQ(logbook.requests().front().target, "/EA4TEST/index.php/api/auth/k3y");
    EXPECT_FALSE(windowSeen);

    sendDatagram(udpPort, "<call:4>F5XY <band:3>40m <mode:2>CW <eor>");
    EXPECT_TRUE(waitUntil([&] { return posts(logbook).size() == 1; }, kStep)) << logOf(log);
}

// The first line of a log file that contains `marker`, once it is there.
std::string lineWith(const fs::path& file, const std::string& marker) {
    std::string found;
    waitUntil(
        [&] {
            std::istringstream text(readFile(file));
            for (std::string line; std::getline(text, line);) {
                if (line.find(marker) != std::string::npos) {
                    found = line;
                    return true;
                }
            }
            return false;
        },
        kStep, 50ms);
    return found;
}

// On a desktop without a notification area, what balloons would say goes to
// the desktop's notification service.
TEST_F(EndToEnd, WithoutANotificationAreaBalloonsBecomeDesktopNotices) {
    if (!haveCommand("Xvfb") || !haveCommand("dbus-daemon"))
        GTEST_SKIP() << "Xvfb and dbus-daemon are needed";
    LoopbackHttpServer logbook;
    answerAsLogbook(logbook);
    const unsigned short udpPort = freeUdpPort();
    const fs::path log = m_home / "mvkl.log";
    ASSERT_NO_FATAL_FAILURE(storeSettingsWithBothOptions(logbook.hostPort(), udpPort, log));

    // A second screen with neither a window manager nor a tray, and a
    // session bus of its own with the notification service on it.
    const fs::path xvfbLog = m_home / "xvfb.log";
    RunningProgram xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, {},
                        xvfbLog.string());
    std::string display; // the number Xvfb picked, alone on its line
    waitUntil(
        [&] {
            std::istringstream text(readFile(xvfbLog));
            for (std::string line; std::getline(text, line);) {
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                    display = ":" + line;
            }
            return !display.empty();
        },
        kStep, 50ms);
    ASSERT_FALSE(display.empty()) << readFile(xvfbLog);
    const fs::path busLog = m_home / "bus.log";
    RunningProgram bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, busLog.string());
    const std::string busAddress = lineWith(busLog, "unix:");
    ASSERT_FALSE(busAddress.empty()) << readFile(busLog);
    const fs::path notices = m_home / "notices.log";
    RunningProgram service(MVKL_FAKE_NOTIFICATIONS, {{"DBUS_SESSION_BUS_ADDRESS", busAddress}}, notices.string());
    ASSERT_FALSE(lineWith(notices, "ready").empty()) << readFile(notices);

    auto environment = session();
    environment.push_back({"DISPLAY", display});
    environment.push_back({"DBUS_SESSION_BUS_ADDRESS", busAddress});
    RunningProgram program(MVKL_PROGRAM, environment, log.string());
    ASSERT_TRUE(program.started());
    // It waits a while for a notification area to come up, then connects.
    const std::string connected = lineWith(notices, "Conexi\xc3\xb3n realizada");
    ASSERT_EQ(connected, "notify MVKLink|MVKLink|Conexi\xc3\xb3n realizada al Morvek...|5000")
        << readFile(notices) << logOf(log);

    sendDatagram(udpPort, "<call:4>F5XY <band:3>40m <mode:2>CW <eor>");
    EXPECT_EQ(lineWith(notices, "QSO enviado"),
              "notify MVKLink|MVKLink|QSO enviado correctamente...\\r\\nIndicativo: F5XY\\r\\nBanda: 40M|5000")
        << readFile(notices) << logOf(log);
}

// At 150 % and 200 % scaling a 1280 x 800 screen is 853 x 533 and 640 x 400
// of the program's pixels: the Actividad window still opens whole on it,
// buttons and all.
TEST_F(EndToEnd, ActividadFitsTheScreenAtLargeScalings) {
    // The whole screen: the root window, by the id xwininfo gives it.
    const std::string rootInfo = runCommand("xwininfo -root -int").out;
    const auto idAt = rootInfo.find("Window id: ");
    ASSERT_NE(idAt, std::string::npos) << rootInfo;
    const auto screen = windowGeometry(std::to_string(std::atol(rootInfo.c_str() + idAt + 11)));
    ASSERT_TRUE(screen);
    ASSERT_GT(screen->width, 0);
    for (const char* scale : {"1.5", "2"}) {
        SCOPED_TRACE(scale);
        const fs::path log = m_home / (std::string("scaled-") + scale + ".log");
        auto environment = session();
        environment.push_back({"QT_SCALE_FACTOR", scale});
        RunningProgram program(MVKL_PROGRAM, environment, log.string());
        const std::string window = mainWindowOf(program);
        ASSERT_FALSE(window.empty()) << logOf(log);
        const double factor = std::stod(scale);
        // "Actividad", beside AYUDA.
        ASSERT_TRUE(clickAt(window, static_cast<int>(339 * factor), static_cast<int>(102 * factor)));
        std::string activity;
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto found = visibleWindows(program.pid(), "^Actividad$");
                activity = found.empty() ? "" : found.front();
                return !activity.empty();
            },
            kStep))
            << logOf(log);
        std::this_thread::sleep_for(500ms); // placed by the window manager
        const auto placed = windowGeometry(activity);
        ASSERT_TRUE(placed);
        EXPECT_GE(placed->x, 0);
        EXPECT_GE(placed->y, 0);
        EXPECT_LE(placed->x + placed->width, screen->width);
        EXPECT_LE(placed->y + placed->height, screen->height);
        EXPECT_TRUE(screenshot("root", (fs::path(MVKL_SCREENSHOT_DIR) /
                                        (std::string("mvkl-activity-scaled-") + (factor == 2 ? "200" : "150") + ".png"))
                                           .string()));
    }
}

// The radio set in the settings file: connected at the start of a session,
// the program tells the logbook what the rig (Hamlib's dummy rig behind
// rigctld) is tuned to, follows a change made by another program, and tunes
// it when the logbook's page asks.
TEST_F(EndToEnd, TheRadioReachesTheLogbookAndTheLogbookTunesIt) {
    MVKL_SKIP_WITHOUT_RIGCTLD();
    Rigctld rig;
    ASSERT_TRUE(rig.running());
    FakeRadioLogbook logbook({.indicativo = "EA4TEST", .claveApi = "k3y", .radioName = "Estación 1"});
    const unsigned short udpPort = freeUdpPort();
    const fs::path log = m_home / "mvkl.log";
    ASSERT_NO_FATAL_FAILURE(storeSettingsWithBothOptions(logbook.servidor().toStdString(), udpPort, log));
    // Set in the file, as a user (or mvkld set) would, beside the others
    // (CONECTAR stored them empty).
    const fs::path settings = m_home / "config" / "Telvanor" / "MVKLink.reg";
    std::string text = readFile(settings);
    const auto setValue = [&](const std::string& name, const std::string& value) {
        const std::string empty = "\"" + name + "\"=\"\"";
        const auto at = text.find(empty);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, empty.size(), "\"" + name + "\"=\"" + value + "\"");
    };
    setValue("radio", "rigctld");
    setValue("radiodireccion", "127.0.0.1:" + std::to_string(rig.port()));
    setValue("radionombre", "Estación 1");
    std::ofstream(settings, std::ios::trunc) << text;
    ASSERT_NE(rig.send({"F 14074000", "M PKTUSB 0"}).find("RPRT 0"), std::string::npos);

    const std::string exec = autostartExec(m_home / "config" / "autostart" / "mvkl.desktop");
    RunningProgram program({"/bin/sh", "-c", "exec " + exec}, session(), log.string());
    ASSERT_TRUE(program.started());
    const auto statusWith = [&](std::int64_t hz) {
        for (const auto& status : logbook.statuses())
            if (status.body["frequency"].toInteger() == hz)
                return status.body;
        return QJsonObject();
    };
    const auto seen = [&] {
        std::string all = readFile(settings) + "\n";
        for (const auto& request : logbook.requests())
            all += request.method + " " + request.target + "\n";
        return all;
    };
    ASSERT_TRUE(waitUntil([&] { return !statusWith(14'074'000).isEmpty(); }, kStep)) << seen() << logOf(log);
    const QJsonObject first = statusWith(14'074'000);
    EXPECT_EQ(first["radio"].toString(), QString::fromUtf8("Estación 1"));
    EXPECT_EQ(first["mode"].toString(), "USB");

    // Another program tunes the rig.
    ASSERT_NE(rig.send({"F 7030000", "M CW 0"}).find("RPRT 0"), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return !statusWith(7'030'000).isEmpty(); }, kStep)) << logOf(log);
    EXPECT_EQ(statusWith(7'030'000)["mode"].toString(), "CW");

    // A spot clicked in the logbook: a frequency, then a mode.
    const QString tune = logbook.queueCommand("SET_FREQ", {{"frequency", "21074000"}});
    const QString mode = logbook.queueCommand("SET_MODE", {{"mode", "FT8"}});
    ASSERT_TRUE(waitUntil([&] { return logbook.commandStatus(mode) == "COMPLETED"; }, kStep)) << logOf(log);
    EXPECT_EQ(logbook.commandStatus(tune), "COMPLETED");
    const std::string now = rig.send({"f", "m"});
    EXPECT_NE(now.find("21074000"), std::string::npos) << now;
    EXPECT_NE(now.find("PKTUSB"), std::string::npos) << now;
    EXPECT_TRUE(waitUntil([&] { return !statusWith(21'074'000).isEmpty(); }, kStep));
}

} // namespace
