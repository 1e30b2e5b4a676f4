#include "settings/SettingsSource.h"

#include <gtest/gtest.h>

#include <map>

namespace mvkl {
namespace {

struct MapSource : SettingsSource {
    std::map<SettingField, QString> texts;
    QString text(SettingField field) const override {
        const auto found = texts.find(field);
        return found == texts.end() ? QString() : found->second;
    }
};

TEST(SettingsSource, CompleteWhenEveryFieldButTheLoggersHostIsFilledIn) {
    MapSource full;
    for (SettingField field : kSettingOrder)
        full.texts[field] = QStringLiteral("x");
    EXPECT_TRUE(settingsComplete(full));

    for (SettingField field : kSettingOrder) {
        MapSource missing = full;
        missing.texts[field].clear();
        EXPECT_EQ(settingsComplete(missing), field == SettingField::Server) << settingName(field).toStdString();
    }

    // Only emptiness counts, as for the operator on CONECTAR.
    MapSource blanks = full;
    blanks.texts[SettingField::Operador] = QStringLiteral(" ");
    EXPECT_TRUE(settingsComplete(blanks));
    EXPECT_FALSE(settingsComplete(MapSource{}));
}

} // namespace
} // namespace mvkl
