#include "control/TrayLook.h"

namespace mvkl {

TrayLook trayLook(bool connected, std::size_t waiting) {
    if (!connected)
        return TrayLook::NotConnected;
    return waiting > 0 ? TrayLook::Waiting : TrayLook::Connected;
}

} // namespace mvkl
