#pragma once

#include "service/HandlerSettings.h"
#include "service/OperatorSource.h"

namespace mvkl {

class SettingsSource;

// Hands the window's setting texts to the upload and the record handler,
// each read at the moment they ask. Any thread, as the source is.
class SettingsBridge : public HandlerSettings, public OperatorSource {
public:
    explicit SettingsBridge(const SettingsSource& fields);

    QString server() const override;
    QString servidor() const override;
    QString indicativo() const override;
    QString claveApi() const override;
    QString profile() const override;
    QString operatorCall() const override;

private:
    const SettingsSource& m_fields;
};

} // namespace mvkl
