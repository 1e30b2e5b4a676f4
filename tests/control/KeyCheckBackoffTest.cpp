#include "control/KeyCheckBackoff.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(KeyCheckBackoff, FiveSecondsDoublingToFiveMinutes) {
    const struct {
        int failures;
        int seconds;
    } cases[] = {{0, 5}, {1, 5}, {2, 10}, {3, 20}, {4, 40}, {5, 80}, {6, 160}, {7, 300}, {8, 300}, {1000, 300}};
    for (const auto& c : cases)
        EXPECT_EQ(keyCheckWait(c.failures).count(), c.seconds) << c.failures;
}

} // namespace
} // namespace mvkl
