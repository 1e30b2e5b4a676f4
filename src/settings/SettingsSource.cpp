#include "settings/SettingsSource.h"

namespace mvkl {

bool settingsComplete(const SettingsSource& fields) {
    for (SettingField field : kSettingOrder) {
        if (field != SettingField::Server && fields.text(field).isEmpty())
            return false;
    }
    return true;
}

} // namespace mvkl
