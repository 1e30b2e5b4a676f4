#pragma once

#include <chrono>
#include <cstddef>

namespace mvkl {

// How long the outbox waits. Tests shrink it.
struct OutboxTiming {
    std::chrono::milliseconds firstWait{5'000}; // after the first failure; doubles after each one
    std::chrono::milliseconds longestWait{300'000};
    double jitter = 0.2; // each wait is off by up to this share, either way
    // Records kept from before that are delivered closer together than this
    // are shown together, the last few of them only.
    std::chrono::milliseconds balloonWindow{5'000};
    std::size_t balloonsPerWindow = 5;
};

// The wait before the next try of a record that has failed `failures` times
// in a row: firstWait, doubled for each failure after the first, at most
// longestWait, then spread by draw (0 to 1) over the jitter either way, so
// that many records kept together do not all go at once. Pure.
std::chrono::milliseconds retryWait(const OutboxTiming& timing, int failures, double draw);

} // namespace mvkl
