#include "control/ActivityLog.h"

#include "outbox/Outbox.h"
#include "outbox/OutboxFile.h"
#include "support/FaultyDisk.h"
#include "support/UploadFakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace mvkl {
namespace {

// Trouble with the outbox file shows as a line of its own, whenever it comes.
TEST(ActivityLog, OutboxNoticesAreLinesOfTheirOwn) {
    QTemporaryDir dir;
    test::FaultyDisk disk;
    OutboxFile file(dir.path() + "/outbox.jsonl", &disk);
    test::ScriptedUpload upload;
    test::TestUploadSettings settings;
    test::RecordedBalloons balloons;
    Outbox outbox(file, upload, settings, balloons);
    ActivityLog log(outbox);
    EXPECT_TRUE(log.entries().empty());

    disk.setFull([](const QString&) { return true; });
    outbox.admit({}, "<call:4>EA1A<eor>"); // not kept, and listed
    const auto notices = [&] {
        std::vector<ActivityEntry> lines;
        for (const ActivityEntry& e : log.entries())
            if (e.reason.startsWith("No se pueden guardar los QSO pendientes: no se puede escribir "))
                lines.push_back(e);
        return lines;
    };
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices().front().state, ActivityEntry::State::Discarded);
    EXPECT_EQ(log.entries().size(), 2u); // the record, and the notice once
}

// The records of this run that left the outbox, or went without it, stay
// listed with what became of them, beside the outbox's own records and the
// key checks; the newest kActivityRows of them.
TEST(ActivityLog, ListsWhatBecameOfEachRecordAndKeepsTheNewest) {
    QTemporaryDir dir;
    OutboxFile file(dir.path() + "/outbox.jsonl");
    test::ScriptedUpload upload;
    test::TestUploadSettings settings;
    test::RecordedBalloons balloons;
    Outbox outbox(file, upload, settings, balloons);
    ActivityLog log(outbox);
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(60); // than the key check
    const auto arrival = [&](int n) {
        Outbox::Arrival a;
        a.received = later.addMSecs(n);
        a.call = "EA" + QString::number(n);
        return a;
    };
    UploadOutcome sent;
    sent.delivered = true;
    UploadOutcome failed;
    failed.reason = "HTTP 400: mal";
    log.keyCheck("EA4ABC", true, {});
    outbox.handled(arrival(1), sent);
    outbox.handled(arrival(2), failed);
    ASSERT_TRUE(outbox.keepUnsent(arrival(3), "<call:3>EA3<eor>"));
    ASSERT_TRUE(outbox.keepUnsent(arrival(4), "<call:3>EA4<eor>"));
    const std::uint64_t fourth = outbox.entries(1).front().id;
    log.discard({fourth});

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 5u);
    const struct {
        QString call;
        ActivityEntry::State state;
        QString reason;
    } expected[] = {
        {"EA4", ActivityEntry::State::Discarded, "descartado por el usuario; antes: guardado sin enviar"},
        {"EA3", ActivityEntry::State::Pending, "guardado sin enviar"},
        {"EA2", ActivityEntry::State::Discarded, "HTTP 400: mal"},
        {"EA1", ActivityEntry::State::Sent, ""},
        {"EA4ABC", ActivityEntry::State::Accepted, ""},
    };
    std::set<std::uint64_t> ids;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].call, expected[i].call);
        EXPECT_EQ(entries[i].state, expected[i].state);
        EXPECT_EQ(entries[i].reason, expected[i].reason);
        EXPECT_EQ(entries[i].inOutbox(), expected[i].state == ActivityEntry::State::Pending);
        ids.insert(entries[i].id);
    }
    EXPECT_EQ(ids.size(), std::size(expected)) << "ids repeat";
    EXPECT_EQ(log.outboxSize(), 1u);

    for (int n = 5; n < 5 + static_cast<int>(kActivityRows); ++n)
        outbox.handled(arrival(n), sent);
    // The oldest sent records make room; the waiting one and the key check stay.
    const ActivityRows rows = log.rows();
    const auto& newest = rows.shown;
    ASSERT_EQ(newest.size(), kActivityRows);
    EXPECT_EQ(newest.front().call, "EA" + QString::number(4 + kActivityRows));
    EXPECT_EQ(newest[newest.size() - 3].call, "EA7");
    EXPECT_EQ(newest[newest.size() - 2].call, "EA3");
    EXPECT_EQ(newest.back().call, "EA4ABC");
    EXPECT_EQ(rows.leftOut, 5u); // EA1, EA2 and EA4 no longer held, EA5 and EA6 cut

}

} // namespace
} // namespace mvkl
