#pragma once

#include <chrono>
#include <thread>

namespace mvkl::test {

// Polls pred until it holds or limit passes; whether it held. For what
// another thread does in its own time.
template <class Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
}

} // namespace mvkl::test
