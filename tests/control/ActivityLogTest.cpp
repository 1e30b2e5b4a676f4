#include "control/ActivityLog.h"

#include "outbox/Outbox.h"
#include "outbox/OutboxFile.h"
#include "support/FaultyDisk.h"
#include "support/UploadFakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace
} // namespace mvkl
