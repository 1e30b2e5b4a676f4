#include "outbox/RetrySchedule.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

using namespace std::chrono_literals;

// 5 s after the first failure, doubling to 5 min at most, each off by up to
// 20 % either way as the draw says.
TEST(RetrySchedule, FiveSecondsDoublingToFiveMinutesWithJitter) {
    const OutboxTiming timing;
    const struct {
        int failures;
        double draw;
        std::chrono::milliseconds wait;
    } cases[] = {
        {1, 0.5, 5s},   {1, 0.0, 4s},   {1, 1.0, 6s},   {2, 0.5, 10s},  {3, 0.5, 20s},   {4, 0.5, 40s},
        {5, 0.5, 80s},  {6, 0.5, 160s}, {7, 0.5, 300s}, {8, 0.5, 300s}, {50, 0.5, 300s}, {7, 0.0, 240s},
        {7, 1.0, 360s}, {3, 0.25, 18s}, {0, 0.5, 5s},   {1, -1.0, 4s},  {1, 2.0, 6s},    {1000, 1.0, 360s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retryWait(timing, c.failures, c.draw), c.wait) << c.failures << " failures, draw " << c.draw;
}

TEST(RetrySchedule, TimingOfItsOwn) {
    const OutboxTiming timing{.firstWait = 20ms, .longestWait = 80ms, .jitter = 0.0};
    EXPECT_EQ(retryWait(timing, 1, 0.9), 20ms);
    EXPECT_EQ(retryWait(timing, 2, 0.9), 40ms);
    EXPECT_EQ(retryWait(timing, 3, 0.9), 80ms);
    EXPECT_EQ(retryWait(timing, 9, 0.9), 80ms);
}

} // namespace
} // namespace mvkl
