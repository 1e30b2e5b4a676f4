#pragma once

// What a rig call threw, kind and text, for tests that link the rig layer.

#include "rig/Rig.h"

#include <functional>
#include <optional>
#include <string>

namespace mvkl::test {

struct RigFailure {
    RigError::Kind kind;
    std::string what;
};

// nullopt when the call threw nothing.
inline std::optional<RigFailure> rigFailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RigError& e) {
        return RigFailure{e.kind(), e.what()};
    }
    return std::nullopt;
}

} // namespace mvkl::test
