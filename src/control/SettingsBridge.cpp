#include "control/SettingsBridge.h"

#include "settings/SettingsSource.h"

namespace mvkl {

SettingsBridge::SettingsBridge(const SettingsSource& fields) : m_fields(fields) {}

QString SettingsBridge::server() const {
    return m_fields.text(SettingField::Server);
}

QString SettingsBridge::servidor() const {
    return m_fields.text(SettingField::Servidor);
}

QString SettingsBridge::indicativo() const {
    return m_fields.text(SettingField::Indicativo);
}

QString SettingsBridge::claveApi() const {
    return m_fields.text(SettingField::ClaveApi);
}

QString SettingsBridge::profile() const {
    return m_fields.text(SettingField::Profile);
}

QString SettingsBridge::operatorCall() const {
    return m_fields.text(SettingField::Operador);
}

} // namespace mvkl
