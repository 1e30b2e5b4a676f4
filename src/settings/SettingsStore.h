#pragma once

#include "settings/SettingField.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace mvkl {

class RegistryFile;

// "Invalid data type for '%s'", "Failed to get data for '%s'",
// "Failed to set data for '%s'". what() is UTF-8.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The registry path every call is given.
QString settingsKeyPath(); // "\\SOFTWARE\\Telvanor\\MVKLink"

// The value beside the seven that says whether the program connects by
// itself at start-up: "1" on, "0" off.
QString connectAtStartName(); // "conectaralinicio"

// The value that says whether records the logbook did not take are kept and
// sent again: "1" on, "0" off; older files lack it.
QString retryName(); // "reintentar"

// The multicast group the listener joins; missing or empty: none.
QString multicastName(); // "multicast"

// The value that says whether further copies of a QSO already received are
// posted too: "1" on, "0" off; missing is off.
QString sendDuplicatesName(); // "duplicados"

// The radio bridged to the logbook, as stored: "radio" ("" off, "rigctld",
// "flrig"), "radiodireccion" (host:port; empty for the kind's default),
// "radionombre" (its name in the logbook; empty for "MVKLink"). Missing
// values are empty.
struct RadioSetup {
    QString kind;
    QString address;
    QString name;
    bool operator==(const RadioSetup&) const = default;
};

// The per-user settings: one value per call, each call opening the
// settings file anew. User-interface thread only.
class SettingsStore {
public:
    explicit SettingsStore(RegistryFile& registry);

    // The value's text (empty when missing or of size 0); `result` is left
    // as it was when the key can't be opened. Throws RegistryError, also
    // "Failed to get data" when the settings file can't be parsed.
    void leekey(const QString& ruta, const QString& nombre, QString& result);
    // Writes dato as a string value, creating the key. Throws RegistryError.
    void grabakey(const QString& ruta, const QString& nombre, const QString& dato);

    // Reads the seven values in order into `setField` (the API key
    // unscrambled). Throws RegistryError at the first value it can't read;
    // fields before it are already set.
    void load(const std::function<void(SettingField, const QString&)>& setField);
    // Writes the seven values in order, each read by `field` just before its
    // write (the API key scrambled first). Throws RegistryError.
    void store(const std::function<QString(SettingField)>& field);

    // "conectaralinicio": on only when stored as "1"; missing or any other
    // text is off. Throws RegistryError.
    bool loadConnectAtStart();
    // Writes "1" or "0", creating the key. Throws RegistryError.
    void storeConnectAtStart(bool on);

    // "reintentar": off only when stored as "0"; missing or any other text
    // is on. Throws RegistryError.
    bool loadRetry();
    // Writes "1" or "0", creating the key. Throws RegistryError.
    void storeRetry(bool on);

    // "multicast" as stored; empty when missing. Throws RegistryError.
    QString loadMulticast();
    // Writes the text, creating the key. Throws RegistryError.
    void storeMulticast(const QString& group);

    // "duplicados": on only when stored as "1". Throws RegistryError.
    bool loadSendDuplicates();
    // Writes "1" or "0", creating the key. Throws RegistryError.
    void storeSendDuplicates(bool on);

    // The three radio values. Throws RegistryError.
    RadioSetup loadRadio();
    void storeRadio(const RadioSetup& radio);

private:
    RegistryFile& m_registry;
};

} // namespace mvkl
