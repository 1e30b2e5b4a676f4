#pragma once

#include "settings/SettingsSource.h"

#include <QString>

#include <array>
#include <mutex>

namespace mvkl {

// A thread-safe copy of the seven setting texts. The window writes each field
// here as the user edits it; listener threads read it without touching the
// window. Any thread.
class SharedSettings : public SettingsSource {
public:
    QString text(SettingField field) const override;
    SettingTexts texts() const override; // under one lock
    void setText(SettingField field, const QString& text);

private:
    mutable std::mutex m_mutex;
    SettingTexts m_texts;
};

} // namespace mvkl
