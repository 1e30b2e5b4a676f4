#pragma once

#include "settings/RegistryValue.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace mvkl {

// One key of the hive: its full path from the root ("HKEY_CURRENT_USER\...")
// and its values in file order. Value names compare without regard to case,
// as the registry does; "" is the key's default value.
struct RegistryKey {
    QString path;
    QList<std::pair<QString, RegistryValue>> values;

    std::optional<RegistryValue> value(const QString& name) const;
    // Replaces the value of that name in place (keeping its spelling) or appends it.
    void setValue(const QString& name, const RegistryValue& value);

    friend bool operator==(const RegistryKey&, const RegistryKey&) = default;
};

} // namespace mvkl
