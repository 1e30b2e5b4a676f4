#pragma once

#include <QString>

#include <array>

namespace mvkl {

// The seven settings, in the order the settings load and store go through
// them. The value names in the settings file are those of settingName().
enum class SettingField { Servidor, Indicativo, ClaveApi, Server, Puerto, Profile, Operador };

inline constexpr std::array<SettingField, 7> kSettingOrder = {
    SettingField::Servidor, SettingField::Indicativo, SettingField::ClaveApi, SettingField::Server,
    SettingField::Puerto,   SettingField::Profile,    SettingField::Operador,
};

// "servidor", "indicativo", "claveapi", "server", "puerto", "profile", "operador".
QString settingName(SettingField field);

// Where the current text of each setting can be read, one field at a time.
// Every read returns the text as it stood at one moment. Implementations must
// be callable from any thread and must never wait on the user-interface thread.
class SettingsSource {
public:
    virtual ~SettingsSource() = default;
    virtual QString text(SettingField field) const = 0;
};

// Whether every setting a connect and the uploads need is filled in: all
// but `server`, which may stay empty.
bool settingsComplete(const SettingsSource& fields);

} // namespace mvkl
