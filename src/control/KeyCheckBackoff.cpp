#include "control/KeyCheckBackoff.h"

#include <algorithm>

namespace mvkl {

std::chrono::seconds keyCheckWait(int failures) {
    constexpr std::chrono::seconds first{5};
    constexpr std::chrono::seconds longest{300};
    std::chrono::seconds wait = first;
    for (int i = 1; i < failures && wait < longest; ++i)
        wait *= 2;
    return std::min(wait, longest);
}

} // namespace mvkl
