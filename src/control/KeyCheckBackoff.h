#pragma once

#include <chrono>

namespace mvkl {

// How long to wait before checking the key again after `failures` checks in
// a row found the logbook out of reach: 5 s, doubling, at most 5 minutes.
// Pure.
std::chrono::seconds keyCheckWait(int failures);

} // namespace mvkl
