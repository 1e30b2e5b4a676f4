#pragma once

#include "settings/SettingField.h"

#include <QString>

#include <array>

namespace mvkl {

// The seven texts, indexed by SettingField.
using SettingTexts = std::array<QString, 7>;

// Where the current text of each setting can be read, one field at a time.
// Every read returns the text as it stood at one moment. Implementations must
// be callable from any thread and must never wait on the user-interface thread.
class SettingsSource {
public:
    virtual ~SettingsSource() = default;
    virtual QString text(SettingField field) const = 0;

    // Every text as it stood at one and the same moment.
    virtual SettingTexts texts() const {
        SettingTexts all;
        for (SettingField field : kSettingOrder)
            all[static_cast<std::size_t>(field)] = text(field);
        return all;
    }
};

// Whether every setting a connect and the uploads need is filled in: all
// but `server`, which may stay empty.
bool settingsComplete(const SettingsSource& fields);

} // namespace mvkl
