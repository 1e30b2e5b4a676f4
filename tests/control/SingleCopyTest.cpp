#include "control/SingleCopy.h"

#include "support/CoreApp.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QDir>

#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace mvkl {
namespace {

// Asks from another thread, as a second process would, while this thread's
// event loop serves the copy that runs.
bool askWhileServing(const QString& path) {
    auto asked = std::async(std::launch::async, [path] { return SingleCopy::askRunningCopy(path, 3000); });
    EXPECT_TRUE(
        test::processEventsUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return asked.get();
}

TEST(SingleCopy, ALaterStartFindsTheRunningCopyWhichShowsItsWindow) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString path = runtime.filePath("mvkl.socket");
    EXPECT_FALSE(SingleCopy::askRunningCopy(path, 500)); // nobody runs yet

    SingleCopy running(path);
    ASSERT_TRUE(running.listen());
    int shown = 0;
    QObject::connect(&running, &SingleCopy::showRequested, [&shown] { ++shown; });
    EXPECT_TRUE(askWhileServing(path));
    EXPECT_TRUE(askWhileServing(path));
    EXPECT_EQ(shown, 2);
    // Only the user may connect.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST(SingleCopy, ASocketLeftByACopyThatDiedIsTakenOver) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString path = runtime.filePath("mvkl.socket");
    // A socket bound and never listened on or removed, as a killed copy leaves it.
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(dead, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(dead);
    ASSERT_TRUE(QFile::exists(path));

    EXPECT_FALSE(SingleCopy::askRunningCopy(path, 500));
    SingleCopy running(path);
    ASSERT_TRUE(running.listen());
    int shown = 0;
    QObject::connect(&running, &SingleCopy::showRequested, [&shown] { ++shown; });
    EXPECT_TRUE(askWhileServing(path));
    EXPECT_EQ(shown, 1);
}

TEST(SingleCopy, SocketGoesInTheUsersRuntimeFolder) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/1234");
    EXPECT_EQ(SingleCopy::defaultPath(), "/run/user/1234/mvkl.socket");
    qputenv("XDG_RUNTIME_DIR", "relative/folder"); // not absolute: ignored
    EXPECT_TRUE(SingleCopy::defaultPath().endsWith(QStringLiteral("/mvkl-%1.socket").arg(::getuid())));
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_TRUE(SingleCopy::defaultPath().startsWith(QDir::tempPath()));
    if (saved.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace
} // namespace mvkl
