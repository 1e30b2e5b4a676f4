/*
 * Tests OutboxFile, the on-disk journal behind the outbox. add, setState, remove and removeLater
 * append lines, and load replays and compacts them. journal::replay reads the same format without
 * opening the file as its owner, so tests can check it from outside. The tests cover order and
 * permissions after a reopen, an emptied journal, damaged files set aside whole, later removals
 * made durable by one flush, a rewrite that fails during load, symbolic links, a lock held by a
 * second process, a writer killed mid-append, and the default path taken from XDG_STATE_HOME. fork
 * and pipes let two processes work on one file.
 */
#include "outbox/OutboxFile.h"

#include "outbox/OutboxJournal.h"

#include "support/FaultyDisk.h"
#include "support/Utf8Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mvkl {
namespace {

using test::u;

// Builds a full entry whose CALL length is counted in QChars, so "EA1Ñ" gives <CALL:4>. The
// received time and sender are fixed so a reopen can compare them.
OutboxEntry entry(std::uint64_t id, const QString& call, OutboxEntry::State state = OutboxEntry::State::Pending) {
    OutboxEntry e;
    e.id = id;
    e.record = u("<CALL:") + QString::number(call.size()) + u(">") + call + u("<BAND:3>20M<EOR>");
    e.profile = u("7");
    e.servidor = u("logbook.example");
    e.indicativo = u("EA4ABC");
    e.received = QDateTime::fromString(u("2026-12-13T03:00:00.000Z"), Qt::ISODateWithMs);
    e.sender = u("127.0.0.1:2237");
    e.call = call;
    e.band = u("20M");
    e.state = state;
    return e;
}

// Ids in order, to check both which entries remain and their order.
std::vector<std::uint64_t> idsOf(const std::vector<OutboxEntry>& entries) {
    std::vector<std::uint64_t> ids;
    for (const auto& e : entries)
        ids.push_back(e.id);
    return ids;
}

class OutboxFileTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    // The nested folders below the temporary directory do not exist at first; the first test
    // checks the mode of the folder created for the file.
    QString m_path = m_dir.path() + u("/state/Telvanor/outbox.jsonl");

    QByteArray contents() const {
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // What a load would give, read without taking the file from its owner.
    std::vector<OutboxEntry> kept() const { return journal::replay(contents()).entries; }
    // Creates the folders and overwrites the file with exactly these bytes, to plant damaged or
    // prepared journals.
    void writeRaw(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

TEST_F(OutboxFileTest, ChangesSurviveAReopenInTheirOrder) {
    {
        OutboxFile file(m_path);
        EXPECT_TRUE(file.load().entries.empty());
        file.add(entry(1, u("EA1A")));
        file.add(entry(2, u("EA1B")));
        file.add(entry(3, u("EA1Ñ")));
        // The reason is stored with the state and survives the reopen.
        file.setState(2, OutboxEntry::State::Rejected, u("HTTP 401: clave no válida"));
        file.remove(1);
    }
    OutboxFile again(m_path);
    const auto kept = again.load().entries;
    // After removing 1, entries 2 and 3 remain in the order they were added.
    ASSERT_EQ(idsOf(kept), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(kept[0].state, OutboxEntry::State::Rejected);
    EXPECT_EQ(kept[0].reason, u("HTTP 401: clave no válida"));
    EXPECT_EQ(kept[1].state, OutboxEntry::State::Pending);
    EXPECT_EQ(kept[1].record, entry(3, u("EA1Ñ")).record);
    EXPECT_EQ(kept[1].received, entry(3, u("EA1Ñ")).received);
    EXPECT_EQ(kept[1].sender, u("127.0.0.1:2237"));
    // A clean load sets nothing aside.
    EXPECT_TRUE(again.setAside().isEmpty());
    // The lines of records that left are gone after the load.
    EXPECT_EQ(contents().count('\n'), 2);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    // The file is 0600 and its folder 0700, owner-only access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(OutboxFileTest, EmptiedJournalStartsAfresh) {
    OutboxFile file(m_path);
    file.load();
    for (std::uint64_t id = 1; id <= 3; ++id)
        file.add(entry(id, u("EA1A")));
    for (std::uint64_t id = 1; id <= 3; ++id)
        file.remove(id);
    // Once the last entry is removed, the file is emptied instead of keeping add and remove lines.
    EXPECT_TRUE(contents().isEmpty());
    file.add(entry(4, u("EA1B")));
    EXPECT_EQ(idsOf(kept()), std::vector<std::uint64_t>{4});
}

TEST_F(OutboxFileTest, DamagedFileIsSetAsideWholeAndItsGoodLinesKept) {
    {
        OutboxFile file(m_path);
        file.add(entry(1, u("EA1A")));
        file.add(entry(2, u("EA1B")));
    }
    // Two add lines, each ending in '\n'; the cases splice damage into them.
    const QByteArray good = contents();
    const struct {
        const char* name;
        QByteArray damaged;
        std::vector<std::uint64_t> kept;
    } cases[] = {
        {"garbage between",
         good.left(good.indexOf('\n') + 1) + "{\"op\":\"add\",\x01garbage\n" + good.mid(good.indexOf('\n') + 1),
         {1, 2}},
        {"a line cut short", good + "{\"op\":\"add\",\"id\":\"3\",\"rec", {1, 2}},
        {"unknown state", good + "{\"op\":\"state\",\"id\":\"1\",\"state\":\"sideways\"}\n", {1, 2}},
        {"not JSON at all", QByteArray("\xFF\xFE\x00\x01\n", 5), {}},
    };
    // Each case starts with no folder. The cases are a bad line between good ones, a cut-off last
    // line, an unknown state, and bytes that are not JSON at all.
    for (const auto& c : cases) {
        QDir(QFileInfo(m_path).absolutePath()).removeRecursively();
        writeRaw(c.damaged);
        QFile aside;
        {
            OutboxFile file(m_path);
            EXPECT_EQ(idsOf(file.load().entries), c.kept) << c.name;
            // Exactly one file is set aside, holding the damaged bytes unchanged.
            ASSERT_EQ(file.setAside().size(), 1) << c.name;
            aside.setFileName(file.setAside().front());
            ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(aside.readAll(), c.damaged) << c.name;
            // The new file reads clean and leaves the one set aside alone.
            file.add(entry(9, u("EA1Z")));
        }
        // Reopening gives the kept entries plus 9, sets nothing new aside, and leaves the earlier
        // set-aside file as it was, reread through the handle still open.
        OutboxFile again(m_path);
        auto expected = c.kept;
        expected.push_back(9);
        EXPECT_EQ(idsOf(again.load().entries), expected) << c.name;
        EXPECT_TRUE(again.setAside().isEmpty()) << c.name;
        aside.seek(0);
        EXPECT_EQ(aside.readAll(), c.damaged) << c.name;
    }
}

TEST_F(OutboxFileTest, RemovalsMadeLaterAreDurableTogetherAfterAFlush) {
    OutboxFile file(m_path);
    file.load();
    for (std::uint64_t id = 1; id <= 4; ++id)
        file.add(entry(id, u("EA1A")));
    // flushed() is the last sequence number known durable. Each removeLater returns its own
    // number, one higher, without flushing.
    const std::uint64_t durable = file.flushed();
    const std::uint64_t first = file.removeLater(1);
    const std::uint64_t second = file.removeLater(3);
    EXPECT_EQ(first, durable + 1);
    EXPECT_EQ(second, first + 1);
    // Neither removal has been made durable yet.
    EXPECT_EQ(file.flushed(), durable);
    // Flushing on another thread while this one goes on writing.
    std::thread flusher([&] { EXPECT_GE(file.flush(), second); });
    file.add(entry(5, u("EA1B")));
    flusher.join();
    // The add of 5 got the next number, and a flush now covers it.
    EXPECT_EQ(file.flush(), second + 1);
    EXPECT_EQ(idsOf(kept()), (std::vector<std::uint64_t>{2, 4, 5}));
}

// A load whose rewrite fails (the state folder full) keeps every record it
// read, leaves the file as it was and no new file behind, and tells the
// highest id it saw; the file is then not written this run.
TEST_F(OutboxFileTest, FailedRewriteAtLoadLosesNothing) {
    // Three adds and a removal of 3, so a load compacts, writing the rewrite to a .new file.
    const QByteArray removed = journal::addLine(entry(1, u("EA1A"))) + journal::addLine(entry(2, u("EA1B"))) +
                               journal::addLine(entry(3, u("EA1C"))) + journal::removeLine(3);
    const struct {
        const char* name;
        QByteArray bytes;
        std::function<bool(const QString&)> full;
    } cases[] = {
        {"compacting, all full", removed, [](const QString&) { return true; }},
        {"compacting, only the new file", removed, [](const QString& path) { return path.endsWith(u(".new")); }},
        {"damaged, setting aside", removed + "{garbage\n", [](const QString&) { return true; }},
    };
    // In the second case only .new paths are full. In the third, the file is also damaged, so
    // setting it aside fails as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(QFileInfo(m_path).absolutePath()).removeRecursively();
        writeRaw(c.bytes);
        // FaultyDisk reports the disk full for each path where `full` returns true.
        test::FaultyDisk disk(c.full);
        {
            OutboxFile file(m_path, &disk);
            const OutboxFile::Loaded loaded = file.load();
            EXPECT_EQ(idsOf(loaded.entries), (std::vector<std::uint64_t>{1, 2}));
            // lastId is 3 although 3 was removed, so a later id cannot reuse it.
            EXPECT_EQ(loaded.lastId, 3u);
            // The reason names the .new path that could not be written.
            EXPECT_TRUE(loaded.unwritable.startsWith(u("no se puede escribir ") + m_path + u(".new: ")))
                << loaded.unwritable.toStdString();
            EXPECT_TRUE(file.setAside().isEmpty());
            // After the failed rewrite, every write this run throws OutboxError.
            EXPECT_THROW(file.add(entry(4, u("EA1D"))), OutboxError);
            EXPECT_THROW(file.remove(1), OutboxError);
        }
        EXPECT_EQ(contents(), c.bytes);
        EXPECT_FALSE(QFile::exists(m_path + u(".new")));
        // The folder holds only the file and its lock: no .new and nothing set aside.
        EXPECT_EQ(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files).size(), 2); // the file and its lock
        // Without faults, a later run still reads both records.
        OutboxFile healthy(m_path);
        EXPECT_EQ(idsOf(healthy.load().entries), (std::vector<std::uint64_t>{1, 2}));
    }
}

// A symbolic link in the outbox's place stays a link: loads, appends and
// rewrites go to the file it leads to, through a chain of links too.
TEST_F(OutboxFileTest, WritesGoThroughASymbolicLink) {
    // The real target sits in another folder, and `middle` is the extra link for the chain case.
    const QString real = m_dir.path() + u("/elsewhere/outbox.jsonl");
    const QString middle = m_dir.path() + u("/middle.jsonl");
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QDir().mkpath(QFileInfo(real).absolutePath());
    const struct {
        const char* name;
        bool chain;
        QByteArray before; // empty: a dangling link
    } cases[] = {
        {"to a file", false,
         journal::addLine(entry(1, u("EA1A"))) + journal::addLine(entry(2, u("EA1B"))) + journal::removeLine(2)},
        {"through a chain", true, journal::addLine(entry(1, u("EA1A"))) + journal::removeLine(7)},
        {"dangling", false, {}},
        {"damaged", false, journal::addLine(entry(1, u("EA1A"))) + "{garbage\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears leftovers from the previous case, including the lock, which lives beside the real
        // target.
        for (const QString& path : {m_path, middle, real, real + u(".lock")})
            QFile::remove(path);
        if (!c.before.isEmpty()) {
            QFile f(real);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        if (c.chain) {
            // The chain case links the outbox path to middle, and middle to the target.
            ASSERT_TRUE(QFile::link(real, middle));
            ASSERT_TRUE(QFile::link(middle, m_path));
        } else {
            ASSERT_TRUE(QFile::link(real, m_path));
        }
        {
            OutboxFile file(m_path);
            const auto loaded = file.load();
            EXPECT_TRUE(loaded.unwritable.isEmpty()) << loaded.unwritable.toStdString();
            EXPECT_EQ(idsOf(loaded.entries),
                      c.before.isEmpty() ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{1});
            // Add, remove and add again, so both appends and a compacting rewrite pass through the
            // link.
            file.add(entry(3, u("EA1C")));
            file.remove(3);
            file.add(entry(4, u("EA1D")));
        }
        // Still a link afterwards: writes replaced the target's contents, not the link.
        EXPECT_TRUE(QFileInfo(m_path).isSymLink());
        // No .new file is left beside the link.
        EXPECT_FALSE(QFile::exists(QFileInfo(m_path).absolutePath() + u("/outbox.jsonl.new")));
        QFile target(real);
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        const auto kept = journal::replay(target.readAll()).entries;
        const std::vector<std::uint64_t> expected =
            c.before.isEmpty() ? std::vector<std::uint64_t>{4} : std::vector<std::uint64_t>{1, 4};
        // The target holds 1 from before, if there was one, and 4; 3 was added and removed.
        EXPECT_EQ(idsOf(kept), expected);
        // The lock is taken beside the target, not beside the link.
        EXPECT_TRUE(QFile::exists(real + u(".lock")));
    }
}

// Two copies of the program on one outbox: the one that came second leaves
// the file alone, so the first goes on appending to the file the next run reads.
TEST_F(OutboxFileTest, ASecondProcessLeavesTheOutboxOfTheFirstAlone) {
    {
        OutboxFile file(m_path);
        file.load();
        file.add(entry(1, u("EA1A")));
    }
    // The child writes to `ready` once it owns the outbox, and the parent writes to `go` to let it
    // finish.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OutboxFile file(m_path);
        file.load();
        file.add(entry(2, u("EA1B")));
        file.add(entry(3, u("EA1C")));
        file.remove(3); // a line the next load would compact away
        char byte = 1;
        // If either pipe call fails, the child exits with status 1 and the parent's status check
        // fails.
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
            ::_exit(1);
        // Appended after the second opener failed, to show the child still writes to the file the
        // next load reads.
        file.add(entry(4, u("EA1D")));
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const QByteArray before = contents();
    {
        OutboxFile second(m_path);
        try {
            second.load();
            ADD_FAILURE() << "loaded an outbox another process works";
        } catch (const OutboxLocked& e) {
            // The OutboxLocked message ends with the file's path in parentheses.
            EXPECT_EQ(QString::fromStdString(e.what()), u("otra copia de MVKLink ya los usa (") + m_path + u(")"));
        }
    }
    // The failed load did not compact the file, since the child's removal line is still there, and
    // created no .new.
    EXPECT_EQ(contents(), before);
    EXPECT_FALSE(QFile::exists(m_path + u(".new")));
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child exits 0 only if its pipe calls succeeded.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Its lock went with it.
    OutboxFile next(m_path);
    // 3 was compacted away, and 4, written after the refused load, is in the file.
    EXPECT_EQ(idsOf(next.load().entries), (std::vector<std::uint64_t>{1, 2, 4}));
}

// A writer killed at any moment of its appends loses no record it had
// reported written, and makes none twice.
TEST_F(OutboxFileTest, WriterKilledMidAppendLosesNothingAcknowledged) {
    // Five rounds that kill after more acknowledgments each time: 5, 12, 19, 26 and 33.
    for (int round = 0; round < 5; ++round) {
        QDir(QFileInfo(m_path).absolutePath()).removeRecursively();
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(acks[0]);
            OutboxFile file(m_path);
            file.load();
            OutboxEntry big = entry(0, u("EA1A"));
            big.record += QString(200'000, QLatin1Char('x')); // long appends: likely killed inside one
            for (std::uint64_t id = 1; id < 100'000; ++id) {
                big.id = id;
                file.add(big);
                // Every third id removes the one before it: 3 removes 2, and 6 removes 5.
                if (id % 3 == 0)
                    file.remove(id - 1);
                const std::uint64_t done = id;
                // An id is acknowledged only after its add, and any removal it makes, have
                // returned.
                if (::write(acks[1], &done, sizeof done) != sizeof done)
                    ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(acks[1]);
        std::uint64_t acknowledged = 0;
        const int wanted = 5 + round * 7;
        for (int i = 0; i < wanted; ++i)
            ASSERT_EQ(::read(acks[0], &acknowledged, sizeof acknowledged), static_cast<ssize_t>(sizeof acknowledged));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Anything acknowledged after our last read still counts.
        std::uint64_t more = 0;
        // Drains acknowledgments written before the kill. The child's write end closed at its
        // death and the parent's was closed earlier, so read returns 0 at the end.
        while (::read(acks[0], &more, sizeof more) == static_cast<ssize_t>(sizeof more))
            acknowledged = more;
        ::close(acks[0]);

        OutboxFile file(m_path);
        const auto kept = idsOf(file.load().entries);
        const std::set<std::uint64_t> unique(kept.begin(), kept.end());
        EXPECT_EQ(unique.size(), kept.size()) << "round " << round;
        for (std::uint64_t id = 1; id <= acknowledged; ++id) {
            // Id `id` is removed by id+1 when (id+1) % 3 == 0; for example, 2 is removed by 3.
            const bool removal = (id + 1) % 3 == 0;
            if (removal && id + 1 > acknowledged)
                continue; // its removal may or may not have been written when the kill came
            // Acknowledged ids are present exactly once, except those their successor removed.
            EXPECT_EQ(unique.count(id), removal ? 0u : 1u) << "round " << round << " id " << id;
        }
        // At most the one append under way beyond what was acknowledged.
        EXPECT_TRUE(unique.empty() || *unique.rbegin() <= acknowledged + 1) << "round " << round;
        // The load returns entries in id order, the order they were appended.
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end())) << "round " << round;
    }
}

TEST_F(OutboxFileTest, DefaultPathFollowsTheStateFolder) {
    // Saves the variable so it can be restored for later tests.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state-here");
    EXPECT_EQ(OutboxFile::defaultPath(), u("/tmp/state-here/Telvanor/outbox.jsonl"));
    qunsetenv("XDG_STATE_HOME");
    // With the variable unset, the path falls back to ~/.local/state.
    EXPECT_EQ(OutboxFile::defaultPath(), QDir::homePath() + u("/.local/state/Telvanor/outbox.jsonl"));
    // Restored only if it held a value before; an empty one stays unset.
    if (!saved.isEmpty())
        qputenv("XDG_STATE_HOME", saved);
}

} // namespace
} // namespace mvkl
