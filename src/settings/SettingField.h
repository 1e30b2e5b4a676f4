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

} // namespace mvkl
