// Footprint of the desktop program: time from launch to the main window on
// screen, resident memory and CPU while it idles connected (listener
// running), and resident memory once the help window has been opened. Then
// the same for mvkld, started with no display: time from launch to
// listening (the median of 5 starts), resident memory, CPU and wake-ups
// (context switches of all its threads) while it idles connected.
//
// Runs the real programs, the window on an X desktop (re-runs itself under
// scripts/with-desktop when DISPLAY is unset), against a loopback logbook.
// Usage: FootprintBench [PROGRAM]; without a window program built, only
// mvkld is measured. The result lines are:
//   footprint: startup_ms=N idle_rss_mb=N idle_cpu_pct=N help_rss_mb=N
//   headless: startup_ms=N idle_rss_mb=N idle_cpu_pct=N idle_wakeups=N

#include "support/DesktopDriver.h"

#include "support/HeadlessProgram.h"
#include "support/LoopbackHttpServer.h"
#include "support/ReadFile.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace mvkl::test;
namespace fs = std::filesystem;

constexpr auto kStep = 30s;      // bound of each wait on the program
constexpr auto kIdleWindow = 5s; // CPU is averaged over this
constexpr auto kHelpSettle = 5s; // the help page (or its error page) loads meanwhile

// VmRSS of one process, in kB; 0 when it is gone.
long rssKb(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// Fields of /proc/PID/stat after the command name, numbered as in proc(5).
std::vector<std::string> statFields(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    std::vector<std::string> fields{"", "", ""}; // 1: pid, 2: comm
    if (close == std::string::npos) {
        return {};
    }
    std::istringstream rest(stat.substr(close + 1));
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// User + system CPU time of the process (all its threads), in clock ticks.
long long cpuTicks(pid_t pid) {
    const auto fields = statFields(pid);
    return fields.size() > 15 ? std::stoll(fields[14]) + std::stoll(fields[15]) : 0;
}

// Voluntary and involuntary context switches of every thread of the process.
long long contextSwitches(pid_t pid) {
    long long total = 0;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::istringstream status(readFile(task.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atoll(line.c_str() + line.find(':') + 1);
        }
    }
    return total;
}

// Every process started by `pid`, directly or not (the web engine's helpers).
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> found{pid};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const auto fields = statFields(std::stoi(name));
            if (fields.size() > 4 && std::stoi(fields[4]) == found[i]) {
                found.push_back(std::stoi(name));
            }
        }
    }
    found.erase(found.begin());
    return found;
}

void answerAsLogbook(LoopbackHttpServer& server) {
    server.setResponder([](const RecordedRequest& request) {
        if (request.method == "GET") {
            return ScriptedAnswer{.bytes = httpAnswer(200, "<auth><status>ok</status></auth>",
                                                      "Content-Type: text/xml; charset=utf-8\r\n"),
                                  .closeAfter = true};
        }
        return ScriptedAnswer{.bytes = httpAnswer(201, R"({"status":"created"})"), .closeAfter = true};
    });
}

unsigned short freeUdpPort() {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, {boost::asio::ip::udp::v4(), 0});
    return socket.local_endpoint().port();
}

int fail(const std::string& what, const fs::path& log) {
    std::cerr << "FootprintBench: " << what << "\n--- program output ---\n" << readFile(log) << std::endl;
    return 1;
}

long mb(long kb) {
    return std::lround(kb / 1024.0);
}

} // namespace

// The window's program; prints the footprint line. 0 when measured.
int measureWindow(const std::string& programPath) {
    if (!fs::exists(programPath)) {
        std::cerr << "usage: FootprintBench PROGRAM (the mvkl binary)" << std::endl;
        return 2;
    }
    for (const char* tool : {"xdotool", "xprop", "xwininfo"}) {
        if (!haveCommand(tool)) {
            std::cerr << "FootprintBench: " << tool << " is not installed" << std::endl;
            return 1;
        }
    }

    char pattern[] = "/tmp/mvkl-footprint-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        return fail("no temporary folder", {});
    }
    const fs::path home = pattern;
    const fs::path log = home / "mvkl.log";
    LoopbackHttpServer logbook;
    answerAsLogbook(logbook);

    long startupMs = 0;
    long idleRssKb = 0;
    double idleCpuPct = 0;
    long helpRssKb = 0;
    long helpMainRssKb = 0;
    {
        const auto launched = std::chrono::steady_clock::now();
        RunningProgram program(programPath,
                               {{"XDG_CONFIG_HOME", (home / "config").string()}, {"XDG_RUNTIME_DIR", home.string()}},
                               log.string());
        std::string window;
        const bool shown = waitUntil(
            [&] {
                const auto found = visibleWindows(program.pid(), kMainWindowName);
                window = found.empty() ? "" : found.front();
                return !window.empty();
            },
            kStep, 10ms);
        if (!shown) {
            return fail("the main window did not come up", log);
        }
        startupMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched).count();
        const long startRssKb = rssKb(program.pid());

        // Connected: the listener runs and waits for records.
        const LinkFields fields{.servidor = logbook.hostPort(),
                                .indicativo = "EA4TEST",
                                .operador = "EA4OP",
                                .claveapi = "k3y",
                                .profile = "1",
                                .puerto = std::to_string(freeUdpPort())};
        if (!fillFields(window, fields) || !clickAt(window, kConectarButton.x, kConectarButton.y) ||
            !logbook.waitForRequests(1, kStep) ||
            !waitUntil([&] { return visibleWindows(program.pid(), kMainWindowName).empty(); }, kStep)) {
            return fail("could not connect", log);
        }
        std::this_thread::sleep_for(6s); // the connect balloon goes away

        const long long ticksBefore = cpuTicks(program.pid());
        const auto idleStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kIdleWindow);
        const long long ticks = cpuTicks(program.pid()) - ticksBefore;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
        idleCpuPct = 100.0 * ticks / ::sysconf(_SC_CLK_TCK) / seconds;
        idleRssKb = rssKb(program.pid());
        std::cout << "start-up: " << startupMs << " ms to the main window, " << mb(startRssKb) << " MB resident"
                  << std::endl;
        std::cout << "idle, connected: " << idleRssKb << " kB resident, " << idleCpuPct << " % CPU over " << seconds
                  << " s, " << descendants(program.pid()).size() << " helper processes" << std::endl;

        // The help window: from the tray, AYUDA.
        const std::string trayIcon = trayIconOf(program.pid());
        const auto iconGeometry = trayIcon.empty() ? std::nullopt : windowGeometry(trayIcon);
        if (!iconGeometry || !clickAt(trayIcon, iconGeometry->width / 2, iconGeometry->height / 2, 2) ||
            !waitUntil([&] { return !visibleWindows(program.pid(), kMainWindowName).empty(); }, kStep)) {
            return fail("could not show the window from the tray", log);
        }
        if (!clickAt(window, kAyudaButton.x, kAyudaButton.y) ||
            !waitUntil([&] { return !visibleWindows(program.pid(), "^Ayuda MVKL$").empty(); }, kStep)) {
            return fail("the help window did not come up", log);
        }
        std::this_thread::sleep_for(kHelpSettle);
        helpMainRssKb = rssKb(program.pid());
        helpRssKb = helpMainRssKb;
        const auto helpers = descendants(program.pid());
        for (pid_t helper : helpers) {
            helpRssKb += rssKb(helper);
        }
        std::cout << "help window open: " << helpMainRssKb << " kB resident in the program, " << helpRssKb
                  << " kB with its " << helpers.size() << " web engine processes" << std::endl;
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);

    std::cout << "footprint: startup_ms=" << startupMs << " idle_rss_mb=" << mb(idleRssKb)
              << " idle_cpu_pct=" << std::lround(idleCpuPct) << " help_rss_mb=" << mb(helpRssKb) << std::endl;
    return 0;
}

// mvkld, with no display; prints the headless line. 0 when measured.
int measureHeadless(const std::string& programPath) {
    constexpr int kStarts = 5;
    QTemporaryDir home;
    if (!home.isValid() || !fs::exists(programPath)) {
        std::cerr << "FootprintBench: no temporary folder, or no mvkld at " << programPath << std::endl;
        return 1;
    }
    const fs::path root = home.path().toStdString();
    LoopbackHttpServer logbook;
    answerAsLogbook(logbook);
    HeadlessProgram settings(QString::fromStdString(programPath), root);
    const std::pair<QString, QString> values[] = {
        {"servidor", QString::fromStdString(logbook.hostPort())},
        {"indicativo", "EA4TEST"},
        {"operador", "EA4OP"},
        {"claveapi", "k3y"},
        {"profile", "1"},
        {"puerto", QString::number(freeUdpPort())},
    };
    for (const auto& [name, value] : values) {
        if (settings.command({"set", name, value}).status != 0) {
            std::cerr << "FootprintBench: mvkld set " << name.toStdString() << " failed" << std::endl;
            return 1;
        }
    }

    std::vector<long> startups;
    std::unique_ptr<HeadlessProgram> mvkld;
    for (int i = 0; i < kStarts; ++i) {
        if (mvkld) {
            mvkld->signal(SIGTERM);
            mvkld->waitForExit(kStep);
        }
        mvkld = std::make_unique<HeadlessProgram>(QString::fromStdString(programPath), root);
        const auto launched = std::chrono::steady_clock::now();
        if (!mvkld->start() || !mvkld->waitForText("Escuchando en el puerto UDP", kStep)) {
            std::cerr << "FootprintBench: mvkld did not listen\n" << mvkld->errorText().toStdString() << std::endl;
            return 1;
        }
        startups.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched)
                .count()));
    }
    if (!mvkld->waitForText(QString::fromUtf8("Conexión realizada"), kStep)) {
        std::cerr << "FootprintBench: mvkld did not connect\n" << mvkld->errorText().toStdString() << std::endl;
        return 1;
    }
    std::this_thread::sleep_for(1s);

    const auto pid = static_cast<pid_t>(mvkld->pid());
    const long long ticksBefore = cpuTicks(pid);
    const long long switchesBefore = contextSwitches(pid);
    const auto idleStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kIdleWindow);
    const long long ticks = cpuTicks(pid) - ticksBefore;
    const long long switches = contextSwitches(pid) - switchesBefore;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
    const double cpuPct = 100.0 * ticks / ::sysconf(_SC_CLK_TCK) / seconds;
    const long idleRssKb = rssKb(pid);
    std::sort(startups.begin(), startups.end());
    std::cout << "mvkld: start-up to listening " << startups.front() << " to " << startups.back() << " ms over "
              << kStarts << " starts; idle, connected: " << idleRssKb << " kB resident, " << cpuPct << " % CPU, "
              << switches << " context switches over " << seconds << " s" << std::endl;
    std::cout << "headless: startup_ms=" << startups[startups.size() / 2] << " idle_rss_mb=" << mb(idleRssKb)
              << " idle_cpu_pct=" << std::lround(cpuPct) << " idle_wakeups=" << std::lround(switches / seconds)
              << std::endl;
    return 0;
}

int main(int argc, char* argv[]) {
    const std::string programPath = argc > 1 ? argv[1] : MVKL_PROGRAM;
    if (!programPath.empty() && std::getenv("DISPLAY") == nullptr) {
        const std::string desktop = MVKL_SOURCE_DIR "/scripts/with-desktop";
        std::vector<char*> args{const_cast<char*>(desktop.c_str())};
        for (int i = 0; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        ::execv(desktop.c_str(), args.data());
        std::cerr << "FootprintBench: no DISPLAY, and " << desktop << " can't be run" << std::endl;
        return 1;
    }
    QCoreApplication app(argc, argv); // for the child processes
    if (!programPath.empty()) {
        if (const int status = measureWindow(programPath); status != 0) {
            return status;
        }
    }
    return measureHeadless(MVKLD_PROGRAM);
}
