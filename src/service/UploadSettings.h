#pragma once

#include <QString>

namespace mvkl {

// The settings one handling or one retry works with, all taken at one moment,
// so that a change in the window applies whole from the next record on.
struct UploadSettings {
    QString loggerHost; // the logging program's host ("server"); empty for any sender
    QString servidor;   // the logbook's host[:port][/path]
    QString indicativo; // the logbook's callsign
    QString claveApi;
    QString profile;
    QString operador;
};

// Where the handler, the upload and the outbox take their settings. Any
// thread; must never wait on the user-interface thread.
class UploadSettingsSource {
public:
    virtual ~UploadSettingsSource() = default;
    virtual UploadSettings uploadSettings() const = 0;
};

} // namespace mvkl
