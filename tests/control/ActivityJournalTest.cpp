#include "control/ActivityJournal.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

const QDateTime kNow = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

ActivityEntry record(std::uint64_t id, ActivityEntry::State state, const QString& reason = {}) {
    ActivityEntry entry;
    entry.id = id;
    entry.received = kNow.addSecs(static_cast<qint64>(id));
    entry.sender = QStringLiteral("127.0.0.1:50000");
    entry.call = QStringLiteral("EA1AA");
    entry.band = QStringLiteral("20M");
    entry.state = state;
    entry.reason = reason;
    return entry;
}

TEST(ActivityJournal, EachNewOrChangedLineOnceOldestFirst) {
    ActivityJournal journal;
    // Kept from an earlier run: counted, not written.
    ActivityEntry kept = record(1, ActivityEntry::State::Pending);
    EXPECT_EQ(journal.remember({kept, record(2, ActivityEntry::State::Rejected)}), 1u);
    EXPECT_TRUE(journal.changes({kept, record(2, ActivityEntry::State::Rejected)}, kNow).empty());

    // Newest first, as the list gives them; written oldest first.
    ActivityEntry retrying = record(3, ActivityEntry::State::Retrying, "sin conexión");
    retrying.nextTry = kNow.addSecs(5);
    auto lines = journal.changes({retrying, record(1, ActivityEntry::State::Sent)}, kNow);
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
    lines = journal.changes({record(3, ActivityEntry::State::Sent)}, kNow.addSecs(21));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, JournalLevel::Info);
}

} // namespace
} // namespace mvkl
