#pragma once

#include "control/RadioBridge.h"
#include "settings/SettingsStore.h"

#include <QString>

#include <functional>
#include <memory>

namespace mvkl {

class HttpClient;
class LogbookRadio;
class RadioNotes;

// The radio's part of the program: while connected, the bridge between the
// rig the settings name and the logbook. With the radio off nothing of it
// exists: no thread, no socket, no timer, no request. Driven from one thread
// (the user interface's, or the headless program's); state() from any. The
// notes must outlive it.
class RadioLink {
public:
    explicit RadioLink(RadioNotes& notes);
    ~RadioLink();
    RadioLink(const RadioLink&) = delete;
    RadioLink& operator=(const RadioLink&) = delete;

    // (Re)starts the bridge for this account and rig, as after a connect:
    // commands already waiting in the logbook are stale. Stops it when the
    // radio is off or its address unusable (say why in Actividad).
    void start(const QString& servidor, const QString& indicativo, const QString& claveApi, const RadioSetup& setup);
    void stop();
    bool running() const;

    // The bridge's state; not running while stopped.
    RadioBridgeState state() const;
    // Called on any thread when the state may have changed. Set once, before start().
    void setChangedCallback(std::function<void()> changed);

    // Reads the rig the setup names once, now, and says what it read or why
    // it failed, in Spanish. Blocks for a few seconds at most; any thread.
    static QString probe(const RadioSetup& setup);
    // The radio's name in the logbook: the setting, or "MVKLink".
    static QString radioName(const RadioSetup& setup);

private:
    RadioNotes& m_notes;
    std::function<void()> m_changed;
    // Made at the first start with the radio on.
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<LogbookRadio> m_logbook;
    std::unique_ptr<RadioBridge> m_bridge;
};

} // namespace mvkl
