#include "settings/SharedSettings.h"

namespace mvkl {

QString SharedSettings::text(SettingField field) const {
    std::lock_guard lock(m_mutex);
    return m_texts[static_cast<size_t>(field)];
}

SettingTexts SharedSettings::texts() const {
    std::lock_guard lock(m_mutex);
    return m_texts;
}

void SharedSettings::setText(SettingField field, const QString& text) {
    std::lock_guard lock(m_mutex);
    m_texts[static_cast<size_t>(field)] = text;
}

} // namespace mvkl
