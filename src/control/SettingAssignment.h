#pragma once

#include "settings/SettingField.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mvkl {

// One value `mvkld set` writes: one of the seven settings, or "reintentar",
// "radio", "radiodireccion", "radionombre".
struct SettingAssignment {
    std::optional<SettingField> field; // empty for the others
    QString name;                      // the value's name in the settings file
    QString value;                     // as it is to be stored (the API key still in clear)
    QString error;                     // not empty: refused, and why, in Spanish

    bool refused() const { return !error.isEmpty(); }
};

// The names `set` takes, as the settings file names them.
QStringList settableNames();

// The value as the window's field would hold it: blanks trimmed, the
// operator in capitals, the port as a decimal number. Refused: an unknown
// name, control characters, a port that is not a number from 1 to 65535, a
// profile id that is not a number, "reintentar" other than 0 or 1, "radio"
// other than empty, "rigctld" or "flrig", "radiodireccion" that isn't host,
// host:port or [v6]:port. An empty value clears any of the seven settings
// and the radio's. Names are matched without regard
// to case. Pure.
SettingAssignment settingAssignment(const QString& name, const QString& value);

} // namespace mvkl
