#include "control/ActivityJournal.h"

#include "support/ActivityLines.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

const QDateTime kNow = test::kLinesStart;
using test::recordLine;

TEST(ActivityJournal, EachNewOrChangedLineOnceOldestFirst) {
    ActivityJournal journal;
    // Kept from an earlier run: counted, not written.
    ActivityEntry kept = recordLine(1, ActivityEntry::State::Pending);
    EXPECT_EQ(journal.remember({kept, recordLine(2, ActivityEntry::State::Rejected)}), 1u);
    EXPECT_TRUE(journal.changes({kept, recordLine(2, ActivityEntry::State::Rejected)}, kNow).empty());

    // Newest first, as the list gives them; written oldest first.
    ActivityEntry retrying = recordLine(3, ActivityEntry::State::Retrying, "sin conexión");
    retrying.nextTry = kNow.addSecs(5);
    auto lines = journal.changes({retrying, recordLine(1, ActivityEntry::State::Sent)}, kNow);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].text.endsWith("Enviado"));
    EXPECT_TRUE(lines[1].text.contains("Reintento en 5 s"));

    // Same state and next try: nothing; as time passes the count alone doesn't make a line.
    EXPECT_TRUE(journal.changes({retrying}, kNow.addSecs(3)).empty());
    // Failed again: a new next try is a new line.
    retrying.nextTry = kNow.addSecs(20);
    lines = journal.changes({retrying}, kNow.addSecs(10));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].text.contains("Reintento en 10 s"));
    // A new reason alone is a change too.
    retrying.reason = "tiempo agotado";
    EXPECT_EQ(journal.changes({retrying}, kNow.addSecs(10)).size(), 1u);
    // Delivered at last.
    lines = journal.changes({recordLine(3, ActivityEntry::State::Sent)}, kNow.addSecs(21));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, JournalLevel::Info);
}

} // namespace
} // namespace mvkl
