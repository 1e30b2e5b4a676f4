#include "control/Activity.h"
#include "control/WindowFit.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(Activity, FailedEntriesAreTheOnesToLookAt) {
    using S = ActivityEntry::State;
    const struct {
        S state;
        bool failed;
    } cases[] = {
        {S::Sent, false},     {S::Pending, false},   {S::Accepted, false}, {S::Retrying, true}, {S::Rejected, true},
        {S::Discarded, true}, {S::Unreadable, true}, {S::Duplicate, true}, {S::Refused, true},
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
