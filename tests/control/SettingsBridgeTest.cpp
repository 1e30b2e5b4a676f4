#include "control/SettingsBridge.h"

#include "settings/SharedSettings.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

// Spaces typed around a value never reach a request: the uploads, the
// sender check and the outbox all see the values trimmed.
TEST(SettingsBridge, ValuesGoWithoutSpacesAround) {
    SharedSettings fields;
    const struct {
        SettingField field;
        const char* typed;
        QString UploadSettings::*member;
        const char* used;
    } cases[] = {
        {SettingField::Server, " 192.0.2.7 ", &UploadSettings::loggerHost, "192.0.2.7"},
        {SettingField::Servidor, "\tlogbook.example:8080 ", &UploadSettings::servidor, "logbook.example:8080"},
        {SettingField::Indicativo, "EA4ABC  ", &UploadSettings::indicativo, "EA4ABC"},
        {SettingField::ClaveApi, "  k3y ", &UploadSettings::claveApi, "k3y"},
        {SettingField::Profile, " 7", &UploadSettings::profile, "7"},
        {SettingField::Operador, "EA4 XYZ ", &UploadSettings::operador, "EA4 XYZ"}, // inner spaces stay
    };
    for (const auto& c : cases)
        fields.setText(c.field, QString::fromUtf8(c.typed));
    const UploadSettings used = SettingsBridge(fields).uploadSettings();
    for (const auto& c : cases)
        EXPECT_EQ(used.*c.member, QString::fromUtf8(c.used)) << c.typed;
}

} // namespace
} // namespace mvkl
