#include "control/SessionAutostart.h"

#include "support/ReadFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace mvkl {
namespace {

// The Exec line of an entry's text.
QByteArray execLine(const QByteArray& entry) {
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return line.mid(5);
    }
    return {};
}

TEST(SessionAutostart, ExecLineQuotesWhatTheDesktopWouldSplitOrExpand) {
    const struct {
        QString program;
        QByteArray exec; // as it stands in the file
    } cases[] = {
        {"/usr/bin/mvkl", "/usr/bin/mvkl"},
        {"/home/ana/my apps/mvkl", "\"/home/ana/my apps/mvkl\""},
        {"/opt/$HOME/mvkl", "\"/opt/\\\\$HOME/mvkl\""},
        {"/opt/a\"b`c/mvkl", "\"/opt/a\\\\\"b\\\\`c/mvkl\""},
        {"/opt/back\\slash/mvkl", "\"/opt/back\\\\\\\\slash/mvkl\""},
        {"/opt/100%/mvkl", "/opt/100%%/mvkl"},
        {"/opt/100% x/mvkl", "\"/opt/100%% x/mvkl\""},
        {QString::fromUtf8("/home/se\xC3\xB1or/mvkl"), "/home/se\xC3\xB1or/mvkl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        EXPECT_EQ(execLine(autostartEntryText(c.program)), c.exec);
    }
}

TEST(SessionAutostart, EntryIsAnApplicationThatStartsTheProgramWithoutArguments) {
    const QByteArray entry = autostartEntryText("/usr/bin/mvkl");
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    for (const char* line :
         {"Type=Application\n", "Name=MVKLink\n", "Exec=/usr/bin/mvkl\n", "Icon=mvkl\n", "Terminal=false\n"})
        EXPECT_TRUE(entry.contains(line)) << line;
}

// TryExec is a plain string value: escaped, never quoted, "%" as it is.
TEST(SessionAutostart, TryExecNamesTheProgramSoThatAMissingOneIsPassedOver) {
    const struct {
        QString program;
        QByteArray tryExec; // as it stands in the file
    } cases[] = {
        {"/usr/bin/mvkl", "/usr/bin/mvkl"},
        {"/home/ana/my apps/mvkl", "/home/ana/my apps/mvkl"},
        {"/opt/back\\slash/mvkl", "/opt/back\\\\slash/mvkl"},
        {"/opt/100%/mvkl", "/opt/100%/mvkl"},
        {QString::fromUtf8("/home/se\xC3\xB1or/mvkl"), "/home/se\xC3\xB1or/mvkl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        QByteArray tryExec;
        for (const QByteArray& line : autostartEntryText(c.program).split('\n')) {
            if (line.startsWith("TryExec="))
                tryExec = line.mid(8);
        }
        EXPECT_EQ(tryExec, c.tryExec);
    }
}

TEST(SessionAutostart, DefaultPathFollowsXdgConfigHome) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const struct {
        std::optional<QByteArray> value;
        QString expected;
    } cases[] = {
        {QByteArray("/tmp/cfg"), "/tmp/cfg/autostart/mvkl.desktop"},
        {QByteArray("/tmp/cfg/"), "/tmp/cfg/autostart/mvkl.desktop"},
        {QByteArray("relative/cfg"), QDir::homePath() + "/.config/autostart/mvkl.desktop"},
        {QByteArray(""), QDir::homePath() + "/.config/autostart/mvkl.desktop"},
        {std::nullopt, QDir::homePath() + "/.config/autostart/mvkl.desktop"},
    };
    for (const auto& c : cases) {
        if (c.value)
            qputenv("XDG_CONFIG_HOME", *c.value);
        else
            qunsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(SessionAutostart::defaultEntryPath(), c.expected) << c.value.value_or("(unset)").toStdString();
    }
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

TEST(SessionAutostart, EnableWritesTheEntryAndDisableRemovesIt) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString path = home.filePath("config/autostart/mvkl.desktop"); // no folder yet
    SessionAutostart autostart("/usr/bin/mvkl", path);
    EXPECT_FALSE(autostart.isEnabled());
    autostart.disable(); // nothing there: nothing to do
    EXPECT_FALSE(autostart.isEnabled());

    autostart.enable();
    EXPECT_TRUE(autostart.isEnabled());
    EXPECT_EQ(test::readFile(path.toStdString()), autostartEntryText("/usr/bin/mvkl").toStdString());

    // An entry left by another build is replaced by one for this program.
    SessionAutostart moved("/opt/mvkl/bin/mvkl", path);
    EXPECT_TRUE(moved.isEnabled());
    moved.enable();
    EXPECT_EQ(execLine(QByteArray::fromStdString(test::readFile(path.toStdString()))), "/opt/mvkl/bin/mvkl");
    EXPECT_EQ(QDir(home.filePath("config/autostart")).entryList(QDir::Files), QStringList{"mvkl.desktop"});

    autostart.disable();
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(SessionAutostart, FailureNamesTheFileAndLeavesItOff) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A plain file where the autostart folder should be.
    QFile blocker(home.filePath("autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = home.filePath("autostart/mvkl.desktop");
    SessionAutostart autostart("/usr/bin/mvkl", path);
    try {
        autostart.enable();
        FAIL() << "no error";
    } catch (const AutostartError& error) {
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf(path), -1) << error.what();
    }
    EXPECT_FALSE(autostart.isEnabled());

    // A folder where the entry should be can't be removed as a file.
    const QString folderPath = home.filePath("other/mvkl.desktop");
    ASSERT_TRUE(QDir().mkpath(folderPath + "/inside"));
    SessionAutostart blocked("/usr/bin/mvkl", folderPath);
    EXPECT_FALSE(blocked.isEnabled());
    EXPECT_THROW(blocked.enable(), AutostartError);
}

} // namespace
} // namespace mvkl
