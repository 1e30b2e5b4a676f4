/*
 * Tests RegistryHive's key list and validators. createKey lists each missing parent below the root
 * as a key of its own, while mergeKey lists only the key given and leaves its parents implied.
 * Lookups ignore case, and the static checks decide which key paths and value names a file can
 * hold.
 */
#include "settings/RegistryHive.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace mvkl {
namespace {

// Key paths in list order, as serialization would write them.
QStringList paths(const RegistryHive& hive) {
    QStringList out;
    for (const RegistryKey& key : hive.keys())
        out << key.path;
    return out;
}

TEST(RegistryHive, CreateKeyListsEachMissingParentBelowTheRoot) {
    RegistryHive hive;
    hive.createKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink"))
        .setValue(QStringLiteral("v"), RegistryValue::fromString(QStringLiteral("x")));
    EXPECT_EQ(paths(hive), QStringList({"HKEY_CURRENT_USER\\SOFTWARE", "HKEY_CURRENT_USER\\SOFTWARE\\Telvanor",
                                        "HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink"}));

    // Creating it again, in another case, finds the same key.
    RegistryKey& again = hive.createKey(QStringLiteral("hkey_current_user\\software\\telvanor\\mvklink"));
    EXPECT_EQ(again.value(QStringLiteral("V")), RegistryValue::fromString(QStringLiteral("x")));
    EXPECT_EQ(hive.keys().size(), 3);
}

TEST(RegistryHive, NewKeysJoinTheirFamilyAndImpliedParentsStayUnlisted) {
    RegistryHive hive;
    hive.mergeKey({QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Other\\Deep"), {}});
    hive.mergeKey({QStringLiteral("HKEY_CURRENT_USER\\Zeta"), {}});
    EXPECT_TRUE(hive.hasKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Other")));
    // An implied parent answers hasKey, but findKey doesn't return it because it isn't listed.
    // SOFT is only a prefix of a component.
    EXPECT_FALSE(hive.findKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Other")));
    EXPECT_FALSE(hive.hasKey(QStringLiteral("HKEY_CURRENT_USER\\SOFT")));

    // SOFTWARE is already implied by Other\Deep, so only Telvanor is listed as a new parent. Both
    // new keys are placed after their SOFTWARE sibling and before Zeta rather than at the end.
    hive.createKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink"));
    EXPECT_EQ(paths(hive),
              QStringList({"HKEY_CURRENT_USER\\SOFTWARE\\Other\\Deep", "HKEY_CURRENT_USER\\SOFTWARE\\Telvanor",
                           "HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink", "HKEY_CURRENT_USER\\Zeta"}));
}

TEST(RegistryHive, PathsAndNamesAFileCanHold) {
    // A root alone and brackets inside a name are valid. Empty components, a leading or trailing
    // separator, a leading minus, a line break and an unpaired surrogate are not.
    const std::vector<std::pair<QString, bool>> keyPaths = {
        {"HKEY_CURRENT_USER\\A", true},
        {"HKEY_CURRENT_USER", true},
        {"A]B [c]", true},
        {"", false},
        {"\\A", false},
        {"A\\", false},
        {"A\\\\B", false},
        {"-A", false},
        {"A\nB", false},
        {QString(QChar(0xD800)), false},
    };
    for (const auto& [path, valid] : keyPaths)
        EXPECT_EQ(RegistryHive::isValidKeyPath(path), valid) << path.toStdString();
    // Value names accept anything but a line feed, including the empty default name and quotes,
    // backslashes and a carriage return.
    EXPECT_TRUE(RegistryHive::isValidValueName(QString()));
    EXPECT_TRUE(RegistryHive::isValidValueName(QStringLiteral("a\\b\"c\r")));
    EXPECT_FALSE(RegistryHive::isValidValueName(QStringLiteral("a\nb")));
}

} // namespace
} // namespace mvkl
