/*
 * Looks up and sets values by a linear, case-insensitive scan of the list, so a replacement keeps
 * the value's place in file order and the first spelling of its name.
 */
#include "settings/RegistryKey.h"

namespace mvkl {

std::optional<RegistryValue> RegistryKey::value(const QString& name) const {
    for (const auto& [valueName, value] : values) {
        if (valueName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

void RegistryKey::setValue(const QString& name, const RegistryValue& value) {
    for (auto& entry : values) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return;
        }
    }
    values.append({name, value});
}

} // namespace mvkl
