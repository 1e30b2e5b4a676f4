#include "control/Activity.h"
#include "control/WindowFit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mvkl {
namespace {

TEST(Activity, FailedEntriesAreTheOnesToLookAt) {
    using S = ActivityEntry::State;
    const struct {
        S state;
        bool failed;
    } cases[] = {
        {S::Sent, false},     {S::Pending, false},   {S::Accepted, false}, {S::Retrying, true}, {S::Rejected, true},
        {S::Discarded, true}, {S::Unreadable, true}, {S::Duplicate, true}, {S::Refused, true},  {S::Unavailable, true},
        {S::Failed, true},    {S::Available, false}, {S::Done, false},
    };
    for (const auto& c : cases) {
        ActivityEntry entry;
        entry.state = c.state;
        EXPECT_EQ(activityFailed(entry), c.failed)
            << activityStateText(entry, QDateTime::currentDateTimeUtc()).toStdString();
    }
}

TEST(Activity, SenderAddressDropsThePort) {
    const struct {
        const char* sender;
        const char* address;
    } cases[] = {
        {"127.0.0.1:52006", "127.0.0.1"},
        {"::1:2333", "::1"},
        {"fe80::1:40000", "fe80::1"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(senderAddress(QString::fromLatin1(c.sender)), QString::fromLatin1(c.address)) << c.sender;
}

// Lines newest first: `sent` Sent lines, then `keyChecks` accepted key
// checks, then `waiting` Pending records, ids counting down.
std::vector<ActivityEntry> linesOf(std::size_t sent, std::size_t keyChecks, std::size_t waiting) {
    std::vector<ActivityEntry> lines;
    std::uint64_t id = sent + keyChecks + waiting;
    const auto add = [&](std::size_t n, ActivityEntry::Kind kind, ActivityEntry::State state) {
        for (std::size_t i = 0; i < n; ++i) {
            ActivityEntry e;
            e.id = id--;
            e.kind = kind;
            e.state = state;
            lines.push_back(e);
        }
    };
    add(sent, ActivityEntry::Kind::Record, ActivityEntry::State::Sent);
    add(keyChecks, ActivityEntry::Kind::KeyCheck, ActivityEntry::State::Accepted);
    add(waiting, ActivityEntry::Kind::Record, ActivityEntry::State::Pending);
    return lines;
}

// The cap drops finished lines, sent ones first, and never a record the
// outbox holds, however old.
TEST(Activity, CapKeepsEveryOutboxRecordAndDropsSentLinesFirst) {
    const std::size_t cap = kActivityRows;
    const struct {
        std::size_t sent, keyChecks, waiting, before;
        std::size_t shownSent, shownKeyChecks, leftOut;
    } cases[] = {
        {10, 2, 3, 0, 10, 2, 0},           // under the cap: all of it
        {cap, 0, 5, 0, cap - 5, 0, 5},     // the oldest sent lines make room
        {cap, 10, 5, 0, cap - 15, 10, 15}, // sent lines go before the key checks
        {3, cap, 5, 0, 0, cap - 5, 8},     // then the oldest other finished lines
        {10, 10, cap + 50, 0, 0, 0, 20},   // more waiting than the cap: all of them, alone
        {1, 0, 0, 7, 1, 0, 7},             // lines dropped before are counted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sent << " sent, " << c.keyChecks << " checks, " << c.waiting
                                        << " waiting");
        const ActivityRows rows = capActivityRows(linesOf(c.sent, c.keyChecks, c.waiting), c.before);
        std::size_t sent = 0, checks = 0, waiting = 0;
        for (const ActivityEntry& e : rows.shown) {
            sent += e.state == ActivityEntry::State::Sent;
            checks += e.kind == ActivityEntry::Kind::KeyCheck;
            waiting += e.inOutbox();
        }
        EXPECT_EQ(waiting, c.waiting);
        EXPECT_EQ(sent, c.shownSent);
        EXPECT_EQ(checks, c.shownKeyChecks);
        EXPECT_EQ(rows.leftOut, c.leftOut);
        // Still newest first, and the newest of each kind kept.
        EXPECT_TRUE(std::is_sorted(rows.shown.begin(), rows.shown.end(),
                                   [](const ActivityEntry& a, const ActivityEntry& b) { return a.id > b.id; }));
        if (c.shownSent > 0) {
            EXPECT_EQ(rows.shown.front().id, c.sent + c.keyChecks + c.waiting);
        }
    }
}

TEST(WindowFit, WantedSizeCutToNineTenthsOfTheScreen) {
    const struct {
        const char* name;
        QSize wanted;
        QSize available;
        QSize fitted;
    } cases[] = {
        {"large screen", {1060, 400}, {1920, 1050}, {1060, 400}},
        {"1280 px at 100 %", {1060, 400}, {1280, 776}, {1060, 400}},
        {"1280 px at 150 %", {1060, 400}, {853, 517}, {767, 400}},
        {"1280 px at 200 %", {1060, 400}, {640, 388}, {576, 349}},
        {"a size the user left, too big now", {3000, 2000}, {1280, 776}, {1152, 698}},
        {"no screen known", {1060, 400}, {0, 0}, {1060, 400}},
    };
    for (const auto& c : cases) {
        const QSize got = fittedWindowSize(c.wanted, c.available);
        EXPECT_EQ(got, c.fitted) << c.name << ": " << got.width() << "x" << got.height();
    }
}

} // namespace
} // namespace mvkl
