#include "outbox/RetrySchedule.h"

#include <algorithm>
#include <cstdint>

namespace mvkl {

std::chrono::milliseconds retryWait(const OutboxTiming& timing, int failures, double draw) {
    auto wait = timing.firstWait;
    for (int i = 1; i < failures && wait < timing.longestWait; ++i)
        wait *= 2;
    wait = std::min(wait, timing.longestWait);
    const double spread = 1.0 - timing.jitter + 2.0 * timing.jitter * std::clamp(draw, 0.0, 1.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(wait.count()) * spread + 0.5));
}

} // namespace mvkl
