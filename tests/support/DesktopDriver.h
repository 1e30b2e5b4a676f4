#pragma once

// Drives the real program on an X desktop from outside, the way a user does:
// starts it, finds its windows, clicks and types with xdotool, and takes
// screenshots with ImageMagick's import. Shared by the end-to-end test and the
// footprint benchmark. Every wait is bounded.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mvkl::test {

using namespace std::chrono_literals;

inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

struct CommandResult {
    int status = -1; // exit status; 124 when the time limit ended it
    std::string out; // standard output
};

// Runs a shell command with a time limit; its standard error is dropped.
inline CommandResult runCommand(const std::string& command, int timeoutSeconds = 20) {
    const std::string line =
        "timeout -k 2 " + std::to_string(timeoutSeconds) + " sh -c " + shellQuote(command) + " 2>/dev/null";
    CommandResult result;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool haveCommand(const std::string& name) {
    return runCommand("command -v " + shellQuote(name)).status == 0;
}

// Polls `done` every `step` until it holds or `timeout` passes.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds step = 100ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

// The program under test as a child process, its output in a log file.
// Ended (SIGTERM, then SIGKILL) when still running at destruction.
class RunningProgram {
public:
    RunningProgram(const std::string& path, const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::string& logPath)
        : RunningProgram(std::vector<std::string>{path}, environment, logPath) {}
    // argv[0] is the program's path.
    RunningProgram(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::string& logPath) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const auto& [name, value] : environment) {
                replaced = replaced || entry.rfind(name + "=", 0) == 0;
            }
            if (!replaced) {
                env.push_back(entry);
            }
        }
        for (const auto& [name, value] : environment) {
            env.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (auto& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningProgram() {
        if (m_pid > 0 && !m_exitStatus) {
            ::kill(m_pid, SIGTERM);
            if (!waitForExit(5s)) {
                ::kill(m_pid, SIGKILL);
                waitForExit(5s);
            }
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    bool running() {
        poll();
        return m_pid > 0 && !m_exitStatus;
    }
    // The exit status (or 128 + signal), once the program has ended within `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        waitUntil([this] { return !running(); }, timeout, 50ms);
        return m_exitStatus;
    }

private:
    void poll() {
        if (m_pid <= 0 || m_exitStatus) {
            return;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }

    pid_t m_pid = -1;
    std::optional<int> m_exitStatus;
};

// X windows, as xdotool's decimal window ids.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            result.push_back(line);
        }
    }
    return result;
}

// The program's windows that are on screen; with `name`, only those whose
// title matches that regular expression.
inline std::vector<std::string> visibleWindows(pid_t pid, const std::string& name = {}) {
    std::string command = "xdotool search --all --onlyvisible --pid " + std::to_string(pid);
    if (!name.empty()) {
        command += " --name " + shellQuote(name);
    }
    return lines(runCommand(command).out);
}

// _NET_WM_WINDOW_TYPE as xprop prints it (e.g. "..._NET_WM_WINDOW_TYPE_TOOLTIP, ...").
inline std::string windowType(const std::string& window) {
    return runCommand("xprop -id " + window + " _NET_WM_WINDOW_TYPE").out;
}

inline bool isTooltip(const std::string& window) {
    return windowType(window).find("_NET_WM_WINDOW_TYPE_TOOLTIP") != std::string::npos;
}

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

inline std::optional<WindowGeometry> windowGeometry(const std::string& window) {
    const std::string out = runCommand("xwininfo -id " + window).out;
    WindowGeometry g;
    const auto field = [&out](const std::string& label, int& value) {
        const auto at = out.find(label);
        if (at == std::string::npos) {
            return false;
        }
        value = std::atoi(out.c_str() + at + label.size());
        return true;
    };
    if (field("Absolute upper-left X:", g.x) && field("Absolute upper-left Y:", g.y) && field("Width:", g.width) &&
        field("Height:", g.height)) {
        return g;
    }
    return std::nullopt;
}

// Whether a window manager runs on the desktop (it announces itself on the
// root window) and a system tray (trayer) is there to take icons.
inline bool windowManagerRuns() {
    return runCommand("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id") != std::string::npos;
}
inline bool systemTrayRuns() {
    return !lines(runCommand("xdotool search --class '^trayer$'").out).empty();
}

// The program's icon in the system tray: a small window of its own, embedded
// in the tray. Empty when there is none.
inline std::string trayIconOf(pid_t pid) {
    for (const auto& candidate : visibleWindows(pid)) {
        const auto geometry = windowGeometry(candidate);
        if (geometry && geometry->width <= 64 && geometry->height <= 64 && !isTooltip(candidate)) {
            return candidate;
        }
    }
    return {};
}

// A click at (x, y) of the window's client area.
inline bool clickAt(const std::string& window, int x, int y, int repeat = 1) {
    return runCommand("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                      " click --repeat " + std::to_string(repeat) + " --delay 120 1")
               .status == 0;
}

// Types into whatever has the keyboard focus.
inline bool typeText(const std::string& text) {
    return runCommand("xdotool type --delay 25 -- " + shellQuote(text)).status == 0;
}

inline bool pressKeys(const std::string& keys) {
    return runCommand("xdotool key --delay 60 " + keys).status == 0;
}

inline bool activate(const std::string& window) {
    return runCommand("xdotool windowactivate --sync " + window, 10).status == 0;
}

// A PNG of one window ("root" for the whole screen).
inline bool screenshot(const std::string& window, const std::string& path) {
    return runCommand("import -window " + window + " " + shellQuote(path)).status == 0;
}

// A PNG of the screen's bottom right corner, where the tray and its balloons are.
inline bool screenshotTrayCorner(const std::string& path, int width = 480, int height = 240) {
    return runCommand("import -window root png:- | convert - -gravity SouthEast -crop " + std::to_string(width) + "x" +
                      std::to_string(height) + "+0+0 +repage " + shellQuote(path))
               .status == 0;
}

// The main window's fields, by their centres in the client area.
struct FieldPoint {
    int x, y;
};
inline constexpr FieldPoint kServidorField{99, 58};
inline constexpr FieldPoint kIndicativoField{99, 103};
inline constexpr FieldPoint kOperadorField{99, 148};
inline constexpr FieldPoint kClaveApiField{70, 194};
inline constexpr FieldPoint kProfileField{99, 240};
inline constexpr FieldPoint kPuertoField{99, 286};
inline constexpr FieldPoint kConectarButton{243, 28};
inline constexpr FieldPoint kAyudaButton{244, 102};
inline constexpr FieldPoint kSessionBox{207, 136};        // "Iniciar con la sesión"
inline constexpr FieldPoint kConnectAtStartBox{207, 160}; // "Conectar al iniciar"

inline const char kMainWindowName[] = "^MVKLink 2\\.1$";

struct LinkFields {
    std::string servidor, indicativo, operador, claveapi, profile, puerto, server;
};

// Clicks into each field and types its text; the logger's host goes in by Tab
// from the port field. Returns false when an xdotool step failed.
inline bool fillFields(const std::string& window, const LinkFields& fields) {
    const std::pair<FieldPoint, const std::string*> steps[] = {
        {kServidorField, &fields.servidor}, {kIndicativoField, &fields.indicativo}, {kOperadorField, &fields.operador},
        {kClaveApiField, &fields.claveapi}, {kProfileField, &fields.profile},       {kPuertoField, &fields.puerto},
    };
    activate(window); // the first click focuses it too, should the window manager refuse
    bool ok = true;
    for (const auto& [point, text] : steps) {
        ok = ok && clickAt(window, point.x, point.y) && typeText(*text);
    }
    if (ok && !fields.server.empty()) {
        ok = pressKeys("Tab ctrl+a") && typeText(fields.server);
    }
    return ok;
}

} // namespace mvkl::test
