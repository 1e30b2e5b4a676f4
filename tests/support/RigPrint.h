#pragma once

// How gtest shows a rig's reading in a failure. For tests that link the rig layer.

#include "rig/Rig.h"

#include <ostream>

namespace mvkl {

inline void PrintTo(const RigReading& r, std::ostream* os) {
    *os << "{" << r.frequencyHz << " Hz " << r.mode.toStdString();
    if (r.split)
        *os << ", split: " << r.txFrequencyHz << " Hz " << r.txMode.toStdString();
    *os << ", power " << (r.powerWatts ? std::to_string(*r.powerWatts) + " W" : std::string("unknown")) << "}";
}

} // namespace mvkl
