/*
 * Exercises RegistryFile against real files in a fresh QTemporaryDir. Each test builds a file or
 * folder layout, calls openKey and setValue, then checks the returned status, the permission bits,
 * any leftover directory entries and the hive parsed back from disk with RegistryText. The
 * fixture's path sits two folders deep, and neither folder exists yet, so a first write must
 * create them. The crash, full-disk and concurrency cases run the writer in forked children, so
 * that exiting, resource limits and alarms stay out of the test process. The parent then checks
 * that the file still holds the old bytes, or every writer's final value.
 */
#include "settings/RegistryFile.h"
#include "settings/RegistryText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace mvkl {
namespace {

// Subkey path with no root. openKey and setValue take it bare, while the hive comparisons prefix
// it with HKEY_CURRENT_USER, so RegistryFile is expected to place these keys under that root.
const QString kKey = QStringLiteral("SOFTWARE\\Telvanor\\MVKLink");

// Several keys, roots and types that a write must carry over unchanged.
const QByteArray kOtherKeys =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n"
    "@=\"default\"\n"
    "\"text\"=\"a \\\"quoted\\\" \\\\ path\"\n"
    "\"number\"=dword:deadbeef\n"
    "\"expand\"=hex(2):25,00,58,00,25,00,00,00\n"
    "\"odd\"=hex(1):41,00,00\n"
    "\"blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\n"
    "  18,19,1a,1b\n"
    "\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink]\n"
    "\"servidor\"=\"old\"\n"
    "\"extra\"=hex(b):01,00,00,00,00,00,00,00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Elsewhere]\n"
    "\"x\"=\"y\"\n"
    "\n";

// Returns a marker on failure instead of an empty array, so a missing file never compares equal to
// expected content that happens to be empty.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Makes the parent folders first because the fixture's path lies in folders that don't exist yet.
// An ASSERT inside a void helper only returns from the helper, so the calling test keeps running
// after a failed write.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a regular 0600 file compares equal to 0600u. The result is 0 when stat fails, and stat
// follows symbolic links.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Lists files sorted by name, hidden ones included, so any lock or temporary file a write leaves
// behind shows up next to the .reg file.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs `body` in a forked child and gives its exit code, -1 when it died
// otherwise. The child can't outlive a minute.
int runInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // In the child, alarm turns a hang into death by SIGALRM, which the parent reports as -1.
    // _exit skips gtest teardown, atexit handlers and static destructors in the copied process.
    if (pid == 0) {
        ::alarm(60);
        ::_exit(body());
    }
    int status = 0;
    // A failed fork or a failed wait gives -1, the same as a death by signal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own temporary folder. SetUp only computes the paths and creates nothing below
// the folder.
class RegistryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.filePath(QStringLiteral("config/Telvanor"));
        m_path = m_folder + QStringLiteral("/MVKLink.reg");
    }

    // A parse failure is recorded as a test failure and yields an empty hive, so the comparison
    // that follows fails instead of dereferencing an empty optional.
    RegistryHive hiveOnDisk() const {
        auto hive = RegistryText::parse(readBytes(m_path));
        EXPECT_TRUE(hive);
        return hive.value_or(RegistryHive{});
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_path;
};

TEST_F(RegistryFileTest, FirstWriteMakesOwnerOnlyFolderAndFile) {
    RegistryFile registry(m_path);
    // A missing file reports CannotOpen, not Corrupt.
    EXPECT_EQ(registry.openKey(kKey).status, RegistryFile::OpenStatus::CannotOpen);
    ASSERT_EQ(registry.setValue(kKey, "servidor", RegistryValue::fromString("host")),
              RegistryFile::WriteStatus::Written);

    EXPECT_EQ(modeOf(m_dir.filePath("config")), 0700u);
    EXPECT_EQ(modeOf(m_folder), 0700u);
    EXPECT_EQ(modeOf(m_path), 0600u);
    EXPECT_EQ(entries(m_folder), QStringList{"MVKLink.reg"}); // no lock or temporary file left
    // The first write lists the implied parent SOFTWARE as a key of its own, ahead of the written
    // key.
    EXPECT_TRUE(
        readBytes(m_path).startsWith("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE]\n"));

    const auto opened = registry.openKey(kKey);
    ASSERT_EQ(opened.status, RegistryFile::OpenStatus::Opened);
    EXPECT_EQ(opened.key.value("servidor"), RegistryValue::fromString("host"));
}

TEST_F(RegistryFileTest, WriteTightensAnOpenFile) {
    writeBytes(m_path, kOtherKeys);
    ASSERT_EQ(::chmod(QFile::encodeName(m_path).constData(), 0644), 0);
    // The file starts at 0644, and a write to an existing file must still bring it down to 0600.
    ASSERT_EQ(RegistryFile(m_path).setValue(kKey, "a", RegistryValue::fromString("b")),
              RegistryFile::WriteStatus::Written);
    EXPECT_EQ(modeOf(m_path), 0600u);
}

TEST_F(RegistryFileTest, OpensListedAndImpliedKeysOnly) {
    writeBytes(m_path, kOtherKeys);
    RegistryFile registry(m_path);
    // Matching ignores case, an existing subkey makes each of its parents openable, and the empty
    // path opens the root. A partial component, a key under another root and a doubled separator
    // all fail.
    const std::vector<std::pair<QString, RegistryFile::OpenStatus>> cases = {
        {kKey, RegistryFile::OpenStatus::Opened},
        {"software\\telvanor\\mvklink", RegistryFile::OpenStatus::Opened},
        {"SOFTWARE\\Telvanor", RegistryFile::OpenStatus::Opened}, // implied by its subkey
        {"SOFTWARE", RegistryFile::OpenStatus::Opened},
        {"", RegistryFile::OpenStatus::Opened},
        {"SOFTWARE\\Telvanor\\Missing", RegistryFile::OpenStatus::CannotOpen},
        {"SOFTWARE\\Tel", RegistryFile::OpenStatus::CannotOpen},
        {"Elsewhere", RegistryFile::OpenStatus::CannotOpen}, // another root
        {"SOFTWARE\\\\Other", RegistryFile::OpenStatus::CannotOpen},
    };
    for (const auto& [subKey, status] : cases)
        EXPECT_EQ(registry.openKey(subKey).status, status) << subKey.toStdString();
    // A key that exists only as a parent opens with no values.
    EXPECT_TRUE(registry.openKey("SOFTWARE\\Telvanor").key.values.isEmpty());
}

TEST_F(RegistryFileTest, EveryOtherKeyAndValueSurvivesAWrite) {
    writeBytes(m_path, kOtherKeys);
    // The expectation applies both writes to the same parsed bytes at hive level. The file must
    // therefore keep every other key, root and value type unchanged, and gain Fresh\Sub with its
    // parents.
    RegistryHive expected = *RegistryText::parse(kOtherKeys);
    RegistryFile registry(m_path);

    ASSERT_EQ(registry.setValue(kKey, "servidor", RegistryValue::fromString("new")),
              RegistryFile::WriteStatus::Written);
    ASSERT_EQ(registry.setValue("SOFTWARE\\Fresh\\Sub", "v", RegistryValue::fromString("")),
              RegistryFile::WriteStatus::Written);
    expected.createKey("HKEY_CURRENT_USER\\" + kKey).setValue("servidor", RegistryValue::fromString("new"));
    expected.createKey("HKEY_CURRENT_USER\\SOFTWARE\\Fresh\\Sub").setValue("v", RegistryValue::fromString(""));
    EXPECT_EQ(hiveOnDisk(), expected);

    // The replaced value keeps its place ahead of "extra".
    const auto opened = registry.openKey(kKey);
    // Two values remain: servidor, replaced in place, and extra.
    ASSERT_EQ(opened.key.values.size(), 2);
    EXPECT_EQ(opened.key.values[0].first, "servidor");
}

TEST_F(RegistryFileTest, CorruptFileIsNeverOverwritten) {
    // The last line is an unterminated value name, so parsing fails. openKey reports Corrupt and
    // setValue reports Failed, and neither the bytes nor the folder entries change.
    const QByteArray corrupt = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"half";
    writeBytes(m_path, corrupt);
    RegistryFile registry(m_path);
    EXPECT_EQ(registry.openKey(kKey).status, RegistryFile::OpenStatus::Corrupt);
    EXPECT_EQ(registry.setValue(kKey, "servidor", RegistryValue::fromString("x")), RegistryFile::WriteStatus::Failed);
    EXPECT_EQ(readBytes(m_path), corrupt);
    EXPECT_EQ(entries(m_folder), QStringList{"MVKLink.reg"});
}

TEST_F(RegistryFileTest, WriteGoesThroughASymbolicLinkEvenWhenItsTargetIsMissing) {
    struct Case {
        const char* target; // relative to the temporary folder
    };
    // In each case m_path becomes a link to the target. Only the elsewhere case creates the
    // target's folder, so the second case needs setValue to write through a dangling link and make
    // the target's folders itself.
    for (const Case c : {Case{"elsewhere/MVKLink.reg"}, Case{"missing/folder/MVKLink.reg"}}) {
        SCOPED_TRACE(c.target);
        const QString target = m_dir.filePath(QString::fromLatin1(c.target));
        QDir().mkpath(m_folder);
        QFile::remove(m_path);
        ASSERT_TRUE(QFile::link(target, m_path));
        if (QString::fromLatin1(c.target).startsWith("elsewhere"))
            QDir().mkpath(QFileInfo(target).absolutePath());

        RegistryFile registry(m_path);
        ASSERT_EQ(registry.setValue(kKey, "servidor", RegistryValue::fromString("host")),
                  RegistryFile::WriteStatus::Written);
        // The write lands in the target instead of replacing the link with a regular file.
        EXPECT_TRUE(QFileInfo(m_path).isSymLink());
        EXPECT_EQ(modeOf(target), 0600u);
        EXPECT_EQ(registry.openKey(kKey).key.value("servidor"), RegistryValue::fromString("host"));
    }
}

TEST_F(RegistryFileTest, FileSavedByAn8BitEditorIsReadAndKept) {
    // The value holds a byte that is not valid UTF-8. It is read as text, and rewriting the file
    // re-encodes it as UTF-8.
    writeBytes(m_path, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink]\n"
                       "\"operador\"=\"EA4\xD1\"\n");
    RegistryFile registry(m_path);
    ASSERT_EQ(registry.openKey(kKey).key.value("operador"), RegistryValue::fromString(QStringLiteral("EA4Ñ")));
    ASSERT_EQ(registry.setValue(kKey, "servidor", RegistryValue::fromString("host")),
              RegistryFile::WriteStatus::Written);
    EXPECT_EQ(registry.openKey(kKey).key.value("operador"), RegistryValue::fromString(QStringLiteral("EA4Ñ")));
    EXPECT_TRUE(readBytes(m_path).contains("\"operador\"=\"EA4\xC3\x91\"")); // kept, now as UTF-8
}

TEST_F(RegistryFileTest, UnreadableFileOrFolderIsAKeyThatCannotBeOpened) {
    // A folder where the file should be: it can't be read (root reads any file).
    ASSERT_TRUE(QDir().mkpath(m_path));
    RegistryFile blocked(m_path);
    EXPECT_EQ(blocked.openKey(kKey).status, RegistryFile::OpenStatus::CannotOpen);
    // The status is KeyNotCreated, not Failed, which these tests see for a file that fails to
    // parse.
    EXPECT_EQ(blocked.setValue(kKey, "a", RegistryValue::fromString("b")), RegistryFile::WriteStatus::KeyNotCreated);

    // A plain file where the folder should be: it can't be made.
    writeBytes(m_dir.filePath("plain"), "x");
    RegistryFile noFolder(m_dir.filePath("plain/Telvanor/MVKLink.reg"));
    EXPECT_EQ(noFolder.openKey(kKey).status, RegistryFile::OpenStatus::CannotOpen);
    EXPECT_EQ(noFolder.setValue(kKey, "a", RegistryValue::fromString("b")), RegistryFile::WriteStatus::KeyNotCreated);
    // The plain file that blocks the folder path is left with its content.
    EXPECT_EQ(readBytes(m_dir.filePath("plain")), "x");
}

TEST_F(RegistryFileTest, WriterKilledBeforeTheRenameLeavesTheOldFile) {
    writeBytes(m_path, kOtherKeys);
    const int code = runInChild([this] {
        RegistryFile registry(m_path);
        // The hook runs just before the replacing rename, and exiting with 42 there stands in for
        // a crash. Exit code 1 would mean setValue returned without reaching it.
        registry.setBeforeReplaceHook([] { ::_exit(42); });
        registry.setValue(kKey, "servidor", RegistryValue::fromString("never seen"));
        return 1; // the hook was not reached
    });
    ASSERT_EQ(code, 42);
    EXPECT_EQ(readBytes(m_path), kOtherKeys);

    // The dead writer's lock is stale: the next write goes through.
    RegistryFile registry(m_path);
    // The lock held by the dead child must not block this write. The value written by the dead
    // child is absent, so servidor keeps the file's old value.
    ASSERT_EQ(registry.setValue(kKey, "profile", RegistryValue::fromString("7")), RegistryFile::WriteStatus::Written);
    const auto opened = registry.openKey(kKey);
    EXPECT_EQ(opened.key.value("servidor"), RegistryValue::fromString("old"));
    EXPECT_EQ(opened.key.value("profile"), RegistryValue::fromString("7"));
}

TEST_F(RegistryFileTest, FullDiskFailsTheWriteAndLeavesTheOldFile) {
    QByteArray big = kOtherKeys;
    // Padding makes the file larger than the 1024-byte limit set below, so any rewrite of the full
    // content must exceed the limit.
    big += "[HKEY_CURRENT_USER\\Padding]\n\"p\"=\"" + QByteArray(2000, 'p') + "\"\n\n";
    writeBytes(m_path, big);
    const int code = runInChild([this] {
        // The file size limit stands in for a full disk: writes past it fail.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto status = RegistryFile(m_path).setValue(kKey, "servidor", RegistryValue::fromString("x"));
        return status == RegistryFile::WriteStatus::Failed ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readBytes(m_path), big);
    // Any temporary file that was only partly written must be removed.
    EXPECT_EQ(entries(m_folder), QStringList{"MVKLink.reg"});
}

TEST_F(RegistryFileTest, ConcurrentWritersLoseNoValue) {
    // Each of the three children writes its own value fifteen times, and every write must report
    // Written.
    constexpr int kWriters = 3;
    constexpr int kWrites = 15;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(60);
            RegistryFile registry(m_path);
            for (int n = 0; n < kWrites; ++n) {
                if (registry.setValue(kKey, QString("writer%1").arg(w),
                                      RegistryValue::fromString(QString::number(n))) !=
                    RegistryFile::WriteStatus::Written)
                    ::_exit(1);
            }
            ::_exit(0);
        }
        // A failed fork stops the test before the parent waits on any child.
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto opened = RegistryFile(m_path).openKey(kKey);
    ASSERT_EQ(opened.status, RegistryFile::OpenStatus::Opened);
    // The final file must hold kWrites - 1, that is 14, for each writer. No writer's last value
    // may be lost to another writer's rename.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(opened.key.value(QString("writer%1").arg(w)),
                  RegistryValue::fromString(QString::number(kWrites - 1)));
}

// An absolute XDG_CONFIG_HOME is used with its trailing slash folded away. A relative value, or no
// value, falls back to .config under the home folder.
TEST(RegistryFileDefaultPath, FollowsXdgConfigHome) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QString home = QDir::homePath() + "/.config/Telvanor/MVKLink.reg";

    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-test/");
    EXPECT_EQ(RegistryFile::defaultPath(), "/tmp/xdg-test/Telvanor/MVKLink.reg");
    qputenv("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(RegistryFile::defaultPath(), home);
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(RegistryFile::defaultPath(), home);

    // The variable is restored only when it was set. Otherwise it stays unset, as qunsetenv left
    // it.
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
}

} // namespace
} // namespace mvkl
