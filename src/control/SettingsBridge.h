#pragma once

#include "service/UploadSettings.h"

namespace mvkl {

class SettingsSource;

// Hands the window's setting texts to the handler, the upload and the
// outbox, all taken at one moment, without leading or trailing spaces. Any thread, as the source is; the source
// must outlive the bridge.
class SettingsBridge : public UploadSettingsSource {
public:
    explicit SettingsBridge(const SettingsSource& fields);

    UploadSettings uploadSettings() const override;

private:
    const SettingsSource& m_fields;
};

} // namespace mvkl
