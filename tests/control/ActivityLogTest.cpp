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
    EXPECT_EQ(outbox.admit({}, "<call:4>EA1A<eor>"), Outbox::Admission::NotKept);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().state, ActivityEntry::State::Discarded);
    EXPECT_TRUE(entries.front().reason.startsWith("No se pueden guardar los QSO pendientes: no se puede escribir "))
        << entries.front().reason.toStdString();
    EXPECT_EQ(log.entries().size(), 1u); // once
}

} // namespace
} // namespace mvkl
