#pragma once

#include <QString>

namespace mvkl {

// The settings a handling reads, each as it stands at the moment it is read.
// Any thread; must never wait on the user-interface thread.
class HandlerSettings {
public:
    virtual ~HandlerSettings() = default;
    virtual QString server() const = 0;     // the logging program's host, empty for any sender
    virtual QString servidor() const = 0;   // the logbook's host[:port][/path]
    virtual QString indicativo() const = 0; // the logbook's callsign
    virtual QString claveApi() const = 0;
    virtual QString profile() const = 0;
};

} // namespace mvkl
