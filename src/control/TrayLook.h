#pragma once

#include <cstddef>

namespace mvkl {

// Which of its three looks the tray icon shows.
enum class TrayLook {
    NotConnected, // stopped, or the key was not accepted: nothing is forwarded for sure
    Connected,    // the logbook accepted the key and nothing waits
    Waiting,      // connected, with records waiting in the outbox
};

// The look for the program's state: connected (the logbook accepted the key
// and DESCONECTAR is what can be pressed) and the records waiting in the
// outbox. Not being connected matters most: then nothing goes out at all.
// Pure.
TrayLook trayLook(bool connected, std::size_t waiting);

} // namespace mvkl
