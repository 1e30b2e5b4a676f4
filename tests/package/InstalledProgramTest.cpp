// The program as the Debian package installs it: /usr/bin/mvkl comes up on a
// desktop and its help window loads the browser module from the package's
// own place, not from a build tree. Run by scripts/test-package once the
// package is installed (CTest label "package", left out of the plain run).

#include "support/DesktopDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using namespace mvkl::test;
namespace fs = std::filesystem;

constexpr auto kStep = 30s; // bound of each wait on the program

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The files of that name the process has mapped, from /proc/<pid>/maps.
std::set<std::string> mappedModules(pid_t pid, const std::string& name) {
    std::set<std::string> found;
    std::istringstream maps(readFile("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(name) != std::string::npos) {
            found.insert(line.substr(slash));
        }
    }
    return found;
}

TEST(InstalledProgram, ShowsItsWindowAndLoadsTheHelpModuleFromItsInstalledPlace) {
    const char* overridden = std::getenv("MVKL_INSTALLED_PROGRAM");
    const fs::path program = overridden != nullptr ? overridden : "/usr/bin/mvkl";
    ASSERT_TRUE(fs::exists(program)) << program << " is not installed: run scripts/test-package";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-desktop";
    ASSERT_TRUE(waitUntil([] { return windowManagerRuns() && systemTrayRuns(); }, kStep));
    const fs::path module = fs::weakly_canonical(program.parent_path() / "../lib/mvkl/mvkl_webview.so");
    ASSERT_TRUE(fs::exists(module)) << module;

    char pattern[] = "/tmp/mvkl-package-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path home = pattern;
    const fs::path log = home / "mvkl.log";
    {
        // Its own runtime folder: a copy running elsewhere in the session is not this one.
        RunningProgram running(program.string(),
                               {{"XDG_CONFIG_HOME", (home / "config").string()}, {"XDG_RUNTIME_DIR", home.string()}},
                               log.string());
        ASSERT_TRUE(running.started());
        std::string window;
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto found = visibleWindows(running.pid(), kMainWindowName);
                window = found.empty() ? std::string() : found.front();
                return !window.empty();
            },
            kStep))
            << "the main window did not come up\n"
            << readFile(log);

        ASSERT_TRUE(clickAt(window, kAyudaButton.x, kAyudaButton.y));
        EXPECT_TRUE(waitUntil([&] { return !visibleWindows(running.pid(), "^Ayuda MVKL$").empty(); }, kStep))
            << "no help window\n"
            << readFile(log);
        EXPECT_EQ(mappedModules(running.pid(), "mvkl_webview"), std::set<std::string>{module.string()})
            << readFile(log);
        EXPECT_FALSE(mappedModules(running.pid(), "libQt6WebEngineCore").empty());
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

} // namespace
