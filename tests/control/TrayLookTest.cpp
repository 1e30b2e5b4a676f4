#include "control/TrayLook.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(TrayLook, NotConnectedOverWaitingOverConnected) {
    const struct {
        bool connected;
        std::size_t waiting;
        TrayLook look;
    } cases[] = {
        {false, 0, TrayLook::NotConnected}, {false, 3, TrayLook::NotConnected}, {true, 0, TrayLook::Connected},
        {true, 1, TrayLook::Waiting},       {true, 1000, TrayLook::Waiting},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trayLook(c.connected, c.waiting), c.look) << c.connected << " " << c.waiting;
}

} // namespace
} // namespace mvkl
