#include "control/SettingsBridge.h"

#include "settings/SettingsSource.h"

namespace mvkl {

SettingsBridge::SettingsBridge(const SettingsSource& fields) : m_fields(fields) {}

UploadSettings SettingsBridge::uploadSettings() const {
    const SettingTexts texts = m_fields.texts();
    // Spaces typed before or after a value never reach a request.
    const auto text = [&texts](SettingField field) { return texts[static_cast<std::size_t>(field)].trimmed(); };
    UploadSettings settings;
    settings.loggerHost = text(SettingField::Server);
    settings.servidor = text(SettingField::Servidor);
    settings.indicativo = text(SettingField::Indicativo);
    settings.claveApi = text(SettingField::ClaveApi);
    settings.profile = text(SettingField::Profile);
    settings.operador = text(SettingField::Operador);
    return settings;
}

} // namespace mvkl
