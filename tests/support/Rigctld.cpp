#include "support/Rigctld.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mvkl::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = 5s;
constexpr auto kStopLimit = 5s;

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port nobody listens on just now: the system's pick for a socket closed at once.
unsigned short freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A connected socket, or -1.
int connectTo(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

bool Rigctld::installed() {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / "rigctld";
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

Rigctld::Rigctld() {
    // Another program may take the free port before the daemon does: then on another one.
    for (int attempt = 0; attempt < 3 && !running(); ++attempt) {
        m_port = freePort();
        if (m_port != 0)
            spawn();
    }
}

Rigctld::~Rigctld() {
    stop();
}

bool Rigctld::spawn() {
    const std::string port = std::to_string(m_port);
    std::vector<std::string> arguments{"rigctld", "-m", "1", "-T", "127.0.0.1", "-t", port};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "rigctld", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;

    m_pid = pid;
    const auto end = Clock::now() + kStartLimit;
    while (Clock::now() < end) {
        if (exited(m_pid)) { // the port was taken after all
            m_pid = -1;
            return false;
        }
        if (const int fd = connectTo(m_port); fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    stop();
    return false;
}

void Rigctld::stop() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto end = Clock::now() + kStopLimit;
    while (!exited(m_pid)) {
        if (Clock::now() >= end) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    m_pid = -1;
}

bool Rigctld::start() {
    stop();
    // The old socket may linger a moment after the daemon ends.
    const auto end = Clock::now() + kStartLimit;
    while (!spawn() && Clock::now() < end)
        std::this_thread::sleep_for(50ms);
    return running();
}

std::string Rigctld::send(const std::vector<std::string>& commands) const {
    std::string lines;
    for (const auto& command : commands)
        lines += "+" + command + "\n";
    // rigctld 4.5 now and then drops a new connection at once, before reading
    // a byte of it, when another client leaves at the same moment: then again.
    std::string answer;
    for (int attempt = 0; attempt < 3 && answer.empty(); ++attempt) {
        const int fd = connectTo(m_port);
        if (fd < 0)
            return {};
        ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
        std::size_t reports = 0;
        const auto end = Clock::now() + 3s;
        while (reports < commands.size() && Clock::now() < end) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
            reports = 0;
            for (std::size_t at = answer.find("RPRT "); at != std::string::npos; at = answer.find("RPRT ", at + 1))
                ++reports;
        }
        ::close(fd);
    }
    return answer;
}

} // namespace mvkl::test
