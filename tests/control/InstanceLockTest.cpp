#include "control/InstanceLock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace mvkl {
namespace {

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(InstanceLock, SecondTakerLearnsTheHolderAndTakesItOnceFreed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("run/mvkl.lock");
    {
        InstanceLock first(path, "mvkld");
        ASSERT_EQ(first.status(), InstanceLock::Status::Held) << first.problem().toStdString();
        EXPECT_EQ(bytesOf(path), QByteArray::number(::getpid()) + " mvkld\n");
        EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // flock locks belong to the open file, so a second one in this process is refused as another's would be.
        InstanceLock second(path, "mvkl");
        EXPECT_EQ(second.status(), InstanceLock::Status::Taken);
        EXPECT_EQ(second.holder().program, "mvkld");
        EXPECT_EQ(second.holder().pid, ::getpid());
        EXPECT_EQ(bytesOf(path), QByteArray::number(::getpid()) + " mvkld\n") << "the refused start writes nothing";
    }
    InstanceLock again(path, "mvkl");
    EXPECT_EQ(again.status(), InstanceLock::Status::Held);
    EXPECT_EQ(bytesOf(path), QByteArray::number(::getpid()) + " mvkl\n");
}

TEST(InstanceLock, UnavailableWhereTheFileCannotBeMade) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    InstanceLock lock(dir.filePath("file/under/a/file.lock"), "mvkld");
    EXPECT_EQ(lock.status(), InstanceLock::Status::Unavailable);
    EXPECT_FALSE(lock.problem().isEmpty());
}

TEST(InstanceLock, OneFilePerSettingsFileInTheRuntimeFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");

    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    const QString a = InstanceLock::pathFor("/home/u/.config/Telvanor/MVKLink.reg");
    EXPECT_TRUE(a.startsWith(dir.path() + "/mvkl-")) << a.toStdString();
    EXPECT_TRUE(a.endsWith(".lock"));
    EXPECT_EQ(InstanceLock::pathFor("/home/u/.config/Telvanor/../Telvanor/MVKLink.reg"), a);
    EXPECT_NE(InstanceLock::pathFor("/tmp/other/Telvanor/MVKLink.reg"), a);

    // Unset, relative or missing: beside the settings file.
    for (const QByteArray& runtime : {QByteArray(), QByteArray("relative/run"), QByteArray("/nonexistent/run")}) {
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(InstanceLock::pathFor("/home/u/.config/Telvanor/MVKLink.reg"),
                  "/home/u/.config/Telvanor/MVKLink.reg.running")
            << runtime.toStdString();
    }
    if (had)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

TEST(InstanceLock, HolderTextAndMessage) {
    const struct {
        QByteArray text;
        QString program;
        qint64 pid;
    } cases[] = {
        {"4242 mvkld\n", "mvkld", 4242}, {"17 mvkl", "mvkl", 17},  {"", "", 0},
        {"x mvkld\n", "mvkld", 0},       {"-3 mvkl\n", "mvkl", 0},
    };
    for (const auto& c : cases) {
        const InstanceLock::Holder holder = instanceLockHolder(c.text);
        EXPECT_EQ(holder.program, c.program) << c.text.toStdString();
        EXPECT_EQ(holder.pid, c.pid) << c.text.toStdString();
    }
    EXPECT_EQ(instanceLockText(4242, "mvkld"), "4242 mvkld\n");

    const QString daemon = alreadyRunningMessage({"mvkld", 4242});
    EXPECT_TRUE(daemon.startsWith("mvkld ya está en marcha (proceso 4242)")) << daemon.toStdString();
    EXPECT_TRUE(daemon.contains("systemctl --user stop mvkld"));
    EXPECT_TRUE(alreadyRunningMessage({"mvkl", 7}).startsWith("mvkl ya está en marcha (proceso 7)"));
    EXPECT_TRUE(alreadyRunningMessage({}).startsWith("MVKLink ya está en marcha con estos ajustes"));
}

} // namespace
} // namespace mvkl
