#include "control/ConnectRetry.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

using namespace std::chrono_literals;

TEST(ConnectRetry, FiveSecondsDoublingToAMinuteForTenMinutes) {
    const struct {
        int failures;
        std::chrono::milliseconds sinceFirstTry;
        std::optional<std::chrono::milliseconds> wait;
    } cases[] = {
        {0, 0s, std::nullopt}, // nothing failed yet
        {1, 0s, 5s},
        {1, 10s, 5s}, // the first try itself ran into the 10 s connect limit
        {2, 5s, 10s},
        {3, 15s, 20s},
        {4, 35s, 40s},
        {5, 75s, 60s}, // 80 s would be past the longest wait
        {6, 135s, 60s},
        {40, 135s, 60s},
        {14, 540s, 60s},          // the last try starts at 10 min exactly
        {15, 541s, std::nullopt}, // it would start past 10 min
        {3, 599s, std::nullopt},  // slow tries use up the time as well
        {2, 590s, 10s},
        {2, 591s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failures << " failures, " << c.sinceFirstTry.count() << " ms");
        EXPECT_EQ(connectRetryDelay(c.failures, c.sinceFirstTry), c.wait);
    }
}

TEST(ConnectRetry, LineSaysWhenTheNextTryIs) {
    EXPECT_EQ(connectRetryText(QTime(8, 5, 3)),
              QStringLiteral("Sin conexión con el servidor; nuevo intento a las 08:05:03…"));
}

} // namespace
} // namespace mvkl
