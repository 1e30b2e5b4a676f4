#include "control/SettingAssignment.h"

#include "control/ConnectCommand.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(SettingAssignment, NormalisedAsTheWindowOrRefused) {
    constexpr auto none = std::nullopt;
    const struct {
        QString name;
        QString value;
        std::optional<SettingField> field; // for accepted ones
        QString stored;                    // empty with a refusal
        bool refused;
    } cases[] = {
        {"servidor", " log.example.org:8080/morvek ", SettingField::Servidor, "log.example.org:8080/morvek", false},
        {"servidor", "https://log.example.org", SettingField::Servidor, "https://log.example.org", false},
        {"indicativo", "ea4test", SettingField::Indicativo, "ea4test", false}, // the window keeps its case
        {"operador", " ea4op ", SettingField::Operador, "EA4OP", false},
        {"operador", QString::fromUtf8("eb4\xc3\x9f"), SettingField::Operador, "EB4SS", false},
        {"claveapi", " k3y-Secret\n", SettingField::ClaveApi, "k3y-Secret", false},
        {"profile", "7", SettingField::Profile, "7", false},
        {"profile", " 012 ", SettingField::Profile, "012", false},
        {"puerto", "2333", SettingField::Puerto, "2333", false},
        {"puerto", " 0x91D", SettingField::Puerto, "2333", false},
        {"puerto", "1", SettingField::Puerto, "1", false},
        {"puerto", "65535", SettingField::Puerto, "65535", false},
        {"server", "192.168.1.20", SettingField::Server, "192.168.1.20", false},
        {"server", "", SettingField::Server, "", false},
        {"puerto", "", SettingField::Puerto, "", false},
        {"profile", "  ", SettingField::Profile, "", false},
        {"Puerto", "2333", SettingField::Puerto, "2333", false},
        {"reintentar", "0", none, "0", false},
        {"reintentar", "1 ", none, "1", false},
        {"radio", " RigCtlD ", none, "rigctld", false},
        {"radio", "flrig", none, "flrig", false},
        {"radio", "", none, "", false},
        {"radiodireccion", "192.168.1.5:4532", none, "192.168.1.5:4532", false},
        {"radiodireccion", "[::1]:12345", none, "[::1]:12345", false},
        {"radiodireccion", "", none, "", false},
        {"radionombre", " IC-7300 casa ", none, "IC-7300 casa", false},
        // Refused.
        {"radio", "hamlib", none, "", true},
        {"radiodireccion", "host:70000", none, "", true},
        {"puerto", "0", none, "", true},
        {"puerto", "65536", none, "", true},
        {"puerto", "-1", none, "", true},
        {"puerto", "23x3", none, "", true},
        {"puerto", "dos", none, "", true},
        {"profile", "7a", none, "", true},
        {"profile", "-7", none, "", true},
        {"reintentar", "2", none, "", true},
        {"reintentar", "si", none, "", true},
        {"reintentar", "", none, "", true},
        {"conectaralinicio", "1", none, "", true},
        {"clave", "x", none, "", true},
        {"servidor", "a\nb", none, "", true},
    };
    for (const auto& c : cases) {
        const SettingAssignment got = settingAssignment(c.name, c.value);
        const std::string what = (c.name + "=" + c.value).toStdString();
        EXPECT_EQ(got.refused(), c.refused) << what << ": " << got.error.toStdString();
        if (c.refused)
            continue;
        EXPECT_EQ(got.field, c.field) << what;
        EXPECT_EQ(got.value, c.stored) << what;
    }
}

TEST(SettingAssignment, RefusalsSayWhy) {
    EXPECT_EQ(settingAssignment("puerto", "70000").error, portRangeMessage());
    EXPECT_TRUE(settingAssignment("clave", "x")
                    .error.contains("servidor, indicativo, claveapi, operador, profile, "
                                    "puerto, server, reintentar, radio, radiodireccion, radionombre"));
}

} // namespace
} // namespace mvkl
