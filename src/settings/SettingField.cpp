#include "settings/SettingField.h"

namespace mvkl {

QString settingName(SettingField field) {
    switch (field) {
    case SettingField::Servidor:
        return QStringLiteral("servidor");
    case SettingField::Indicativo:
        return QStringLiteral("indicativo");
    case SettingField::ClaveApi:
        return QStringLiteral("claveapi");
    case SettingField::Server:
        return QStringLiteral("server");
    case SettingField::Puerto:
        return QStringLiteral("puerto");
    case SettingField::Profile:
        return QStringLiteral("profile");
    case SettingField::Operador:
        return QStringLiteral("operador");
    }
    return {};
}

} // namespace mvkl
