#include "settings/SettingsStore.h"
#include "settings/RegistryFile.h"
#include "settings/RegistryText.h"
#include "settings/Scrambler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace mvkl {
namespace {

const QString kKey = QStringLiteral("SOFTWARE\\Telvanor\\MVKLink");
const QByteArray kHeader = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink]\n";

// The main window's seven edit fields, starting with their form defaults.
struct Fields {
    std::map<SettingField, QString> text = {
        {SettingField::Servidor, ""},        {SettingField::Indicativo, ""}, {SettingField::ClaveApi, ""},
        {SettingField::Server, "127.0.0.1"}, {SettingField::Puerto, "2333"}, {SettingField::Profile, ""},
        {SettingField::Operador, ""},
    };
    std::vector<SettingField> written;
    std::vector<SettingField> read;

    std::function<void(SettingField, const QString&)> setter() {
        return [this](SettingField field, const QString& value) {
            written.push_back(field);
            text[field] = value;
        };
    }
    std::function<QString(SettingField)> getter() {
        return [this](SettingField field) {
            read.push_back(field);
            return text[field];
        };
    }
};

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    void writeFile(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray fileBytes() const {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::optional<RegistryValue> stored(const QString& name) const { return m_registry.openKey(kKey).key.value(name); }

    // Runs `action` and gives the RegistryError's message, or "" when none.
    static std::string errorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const RegistryError& error) {
            return error.what();
        }
        return {};
    }

    QTemporaryDir m_dir;
    QString m_path = m_dir.filePath(QStringLiteral("config/Telvanor/MVKLink.reg"));
    RegistryFile m_registry{m_path};
    SettingsStore m_store{m_registry};
};

TEST_F(SettingsStoreTest, StoreThenLoadGivesBackEveryField) {
    Fields window;
    window.text = {
        {SettingField::Servidor, "log.example.org:8080"},
        {SettingField::Indicativo, "EA4XYZ"},
        {SettingField::ClaveApi, "cl4ve-\u00F1\"\\"},
        {SettingField::Server, "192.168.1.20"},
        {SettingField::Puerto, "2334"},
        {SettingField::Profile, ""},
        {SettingField::Operador, "EA4XYZ/P"},
    };
    m_store.store(window.getter());

    // The key is read once, first, and scrambled; the rest as typed.
    EXPECT_EQ(window.read,
              (std::vector<SettingField>{SettingField::ClaveApi, SettingField::Servidor, SettingField::Indicativo,
                                         SettingField::Server, SettingField::Puerto, SettingField::Profile,
                                         SettingField::Operador}));
    EXPECT_EQ(stored("claveapi"),
              RegistryValue::fromString(encriptar(window.text[SettingField::ClaveApi], scrambleSeed())));
    EXPECT_EQ(stored("servidor"), RegistryValue::fromString("log.example.org:8080"));
    EXPECT_EQ(stored("profile"), RegistryValue(RegSz, QByteArray(2, '\0'))); // an empty text is 2 bytes

    Fields fresh;
    m_store.load(fresh.setter());
    EXPECT_EQ(fresh.text, window.text);
    EXPECT_EQ(fresh.written, std::vector<SettingField>(kSettingOrder.begin(), kSettingOrder.end()));
}

TEST_F(SettingsStoreTest, ApiKeyWhoseScrambleHoldsNulComesBackWhole) {
    // Characters chosen so that the scrambled key has U+0000 in the middle and last.
    const QString draws = encriptar(QString(6, QChar(0)), scrambleSeed());
    const QString key = QStringLiteral("ab") + draws.at(2) + QStringLiteral("cd") + draws.at(5);
    ASSERT_EQ(encriptar(key, scrambleSeed()).at(2), QChar(0));
    ASSERT_EQ(encriptar(key, scrambleSeed()).at(5), QChar(0));

    Fields window;
    window.text[SettingField::ClaveApi] = key;
    m_store.store(window.getter());
    EXPECT_EQ(stored("claveapi")->data.size(), (6 + 1) * 2);

    Fields fresh;
    m_store.load(fresh.setter());
    EXPECT_EQ(fresh.text[SettingField::ClaveApi], key);
}

TEST_F(SettingsStoreTest, ApiKeyKeepsOnlyTheLowByteOfEachCharacter) {
    Fields window;
    window.text[SettingField::ClaveApi] = QStringLiteral("k\u20AC");
    m_store.store(window.getter());
    Fields fresh;
    m_store.load(fresh.setter());
    EXPECT_EQ(fresh.text[SettingField::ClaveApi], QStringLiteral("k\u00AC"));
}

TEST_F(SettingsStoreTest, NoKeyEmptiesEveryFieldIncludingTheDefaults) {
    // No file at all, then a file with other keys only.
    for (const QByteArray& file :
         {QByteArray(), QByteArray("Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n\"puerto\"=\"9\"\n")}) {
        if (!file.isEmpty())
            writeFile(file);
        Fields window;
        m_store.load(window.setter());
        for (const auto& [field, text] : window.text)
            EXPECT_EQ(text, QString()) << settingName(field).toStdString();
        EXPECT_EQ(window.written.size(), 7u);
    }
}

TEST_F(SettingsStoreTest, LoadStopsAtAValueOfAnotherType) {
    writeFile(kHeader +
              "\"servidor\"=\"host\"\n\"indicativo\"=\"EA1AA\"\n\"claveapi\"=\"\"\n"
              "\"server\"=\"10.0.0.2\"\n\"puerto\"=dword:0000091d\n\"profile\"=\"3\"\n\"operador\"=\"EA1AA\"\n");
    Fields window;
    EXPECT_EQ(errorOf([&] { m_store.load(window.setter()); }), "Invalid data type for 'puerto'");
    EXPECT_EQ(window.written, (std::vector<SettingField>{SettingField::Servidor, SettingField::Indicativo,
                                                         SettingField::ClaveApi, SettingField::Server}));
    EXPECT_EQ(window.text[SettingField::Server], "10.0.0.2");
    EXPECT_EQ(window.text[SettingField::Puerto], "2333");
    EXPECT_EQ(window.text[SettingField::Profile], "");
}

TEST_F(SettingsStoreTest, LeekeyByStoredType) {
    struct Case {
        const char* what;
        QByteArray line; // the value "v", or nothing
        QString expected;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"string", "\"v\"=\"text\"", "text", ""},
        {"missing value", "", "", ""},
        {"expand string as stored", "\"v\"=hex(2):25,00,41,00,50,00,50,00,44,00,41,00,54,00,41,00,25,00,00,00",
         "%APPDATA%", ""},
        {"empty string", "\"v\"=\"\"", "", ""},
        {"size 0 string", "\"v\"=hex(1):", "", ""},
        {"size 0 of another type", "\"v\"=hex:", "", ""},
        {"no terminator", "\"v\"=hex(1):41,00,42,00", "AB", ""},
        {"odd size", "\"v\"=hex(1):41,00,42", "A", ""},
        {"nul before the terminator", "\"v\"=hex(1):41,00,00,00,42,00,00,00", QString::fromUtf16(u"A\0B", 3), ""},
        {"nul last", "\"v\"=hex(1):41,00,00,00,00,00", QString::fromUtf16(u"A\0", 2), ""},
        {"dword", "\"v\"=dword:00000001", "keep", "Invalid data type for 'V'"},
        {"binary", "\"v\"=hex:41,00", "keep", "Invalid data type for 'V'"},
        {"multi string", "\"v\"=hex(7):41,00,00,00,00,00", "keep", "Invalid data type for 'V'"},
    };
    for (const Case& c : cases) {
        writeFile(kHeader + c.line + "\n");
        QString result = QStringLiteral("keep");
        EXPECT_EQ(errorOf([&] { m_store.leekey(settingsKeyPath(), "V", result); }), c.error) << c.what;
        EXPECT_EQ(result, c.expected) << c.what;
    }
}

TEST_F(SettingsStoreTest, LeekeyLeavesTheResultWhenTheKeyCannotBeOpened) {
    QString result = QStringLiteral("keep");
    m_store.leekey(settingsKeyPath(), "servidor", result);
    EXPECT_EQ(result, "keep");
    writeFile("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Telvanor]\n");
    m_store.leekey(settingsKeyPath(), "servidor", result);
    EXPECT_EQ(result, "keep");
}

TEST_F(SettingsStoreTest, StoreCreatesTheKeyWithItsParentsAndKeepsOtherValues) {
    Fields window;
    m_store.store(window.getter());
    const RegistryHive hive = *RegistryText::parse(fileBytes());
    for (const char* path : {"HKEY_CURRENT_USER\\SOFTWARE", "HKEY_CURRENT_USER\\SOFTWARE\\Telvanor",
                             "HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink"})
        EXPECT_TRUE(hive.findKey(path)) << path;

    // A second store rewrites the seven and leaves a value of its own alone.
    writeFile(fileBytes() + "[HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink]\n\"extra\"=dword:00000005\n");
    window.text[SettingField::Puerto] = "2400";
    m_store.store(window.getter());
    EXPECT_EQ(stored("extra"), RegistryValue::fromDword(5));
    EXPECT_EQ(stored("puerto"), RegistryValue::fromString("2400"));
    EXPECT_EQ(stored("server"), RegistryValue::fromString("127.0.0.1"));
}

TEST_F(SettingsStoreTest, CorruptFileFailsAtTheFirstValueAndStaysAsItWas) {
    const QByteArray corrupt = "not a registry file\n";
    writeFile(corrupt);
    Fields window;
    EXPECT_EQ(errorOf([&] { m_store.store(window.getter()); }), "Failed to set data for 'servidor'");
    EXPECT_EQ(fileBytes(), corrupt);
    EXPECT_EQ(errorOf([&] { m_store.load(window.setter()); }), "Failed to get data for 'servidor'");
    EXPECT_TRUE(window.written.empty());
}

TEST_F(SettingsStoreTest, UnwritableKeyWritesNothingAndSaysNothing) {
    // A plain file where the settings folder should be.
    QFile blocker(m_dir.filePath("config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Fields window;
    EXPECT_EQ(errorOf([&] { m_store.store(window.getter()); }), "");
    EXPECT_EQ(window.read.size(), 7u);
}

TEST_F(SettingsStoreTest, ErrorMessageIsUtf8) {
    writeFile(kHeader + "\"se\xC3\xB1"
                        "al\"=dword:00000001\n");
    QString result;
    EXPECT_EQ(errorOf([&] { m_store.leekey(settingsKeyPath(), QStringLiteral("se\u00F1al"), result); }),
              "Invalid data type for 'se\xC3\xB1"
              "al'");
}

TEST_F(SettingsStoreTest, ConnectAtStartIsOnOnlyWhenStoredAsOne) {
    struct Case {
        const char* what;
        QByteArray file; // empty: no file
        bool on;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no file", "", false, ""},
        {"no such value", kHeader + "\"servidor\"=\"host\"\n", false, ""},
        {"one", kHeader + "\"conectaralinicio\"=\"1\"\n", true, ""},
        {"zero", kHeader + "\"conectaralinicio\"=\"0\"\n", false, ""},
        {"empty", kHeader + "\"conectaralinicio\"=\"\"\n", false, ""},
        {"other text", kHeader + "\"conectaralinicio\"=\"si\"\n", false, ""},
        {"one with a blank", kHeader + "\"conectaralinicio\"=\"1 \"\n", false, ""},
        {"a number", kHeader + "\"conectaralinicio\"=dword:00000001\n", false,
         "Invalid data type for 'conectaralinicio'"},
    };
    for (const Case& c : cases) {
        QFile::remove(m_path);
        if (!c.file.isEmpty())
            writeFile(c.file);
        bool on = !c.on;
        EXPECT_EQ(errorOf([&] { on = m_store.loadConnectAtStart(); }), c.error) << c.what;
        if (c.error.empty())
            EXPECT_EQ(on, c.on) << c.what;
    }
}

TEST_F(SettingsStoreTest, RetryIsOffOnlyWhenStoredAsZero) {
    struct Case {
        const char* what;
        QByteArray file; // empty: no file
        bool on;
    };
    const std::vector<Case> cases = {
        {"no file", "", true},
        {"an older file without it", kHeader + "\"servidor\"=\"host\"\n", true},
        {"one", kHeader + "\"reintentar\"=\"1\"\n", true},
        {"zero", kHeader + "\"reintentar\"=\"0\"\n", false},
        {"empty", kHeader + "\"reintentar\"=\"\"\n", true},
    };
    for (const Case& c : cases) {
        QFile::remove(m_path);
        if (!c.file.isEmpty())
            writeFile(c.file);
        EXPECT_EQ(m_store.loadRetry(), c.on) << c.what;
    }

    Fields window;
    window.text[SettingField::Servidor] = "host";
    m_store.store(window.getter());
    const RegistryKey seven = m_registry.openKey(kKey).key;
    for (bool on : {false, true}) {
        m_store.storeRetry(on);
        EXPECT_EQ(stored("reintentar"), RegistryValue::fromString(on ? "1" : "0"));
        EXPECT_EQ(m_store.loadRetry(), on);
        for (SettingField field : kSettingOrder)
            EXPECT_EQ(stored(settingName(field)), seven.value(settingName(field))) << settingName(field).toStdString();
    }
}

TEST_F(SettingsStoreTest, MulticastGroupAndSendDuplicatesLiveBesideTheSeven) {
    struct Case {
        const char* what;
        QByteArray file; // empty: no file
        QString group;
        bool duplicates;
    };
    const std::vector<Case> cases = {
        {"no file", "", "", false},
        {"an older file without them", kHeader + "\"servidor\"=\"host\"\n", "", false},
        {"set", kHeader + "\"multicast\"=\"239.255.0.1\"\n\"duplicados\"=\"1\"\n", "239.255.0.1", true},
        {"empty and zero", kHeader + "\"multicast\"=\"\"\n\"duplicados\"=\"0\"\n", "", false},
        {"other text", kHeader + "\"duplicados\"=\"si\"\n", "", false},
    };
    for (const Case& c : cases) {
        QFile::remove(m_path);
        if (!c.file.isEmpty())
            writeFile(c.file);
        EXPECT_EQ(m_store.loadMulticast(), c.group) << c.what;
        EXPECT_EQ(m_store.loadSendDuplicates(), c.duplicates) << c.what;
    }

    Fields window;
    window.text[SettingField::Servidor] = "host";
    m_store.store(window.getter());
    const RegistryKey seven = m_registry.openKey(kKey).key;
    for (const auto& [group, on] : {std::pair<QString, bool>{"ff02::1", true}, {"", false}}) {
        m_store.storeMulticast(group);
        m_store.storeSendDuplicates(on);
        EXPECT_EQ(stored("multicast"), RegistryValue::fromString(group));
        EXPECT_EQ(stored("duplicados"), RegistryValue::fromString(on ? "1" : "0"));
        EXPECT_EQ(m_store.loadMulticast(), group);
        EXPECT_EQ(m_store.loadSendDuplicates(), on);
        for (SettingField field : kSettingOrder)
            EXPECT_EQ(stored(settingName(field)), seven.value(settingName(field))) << settingName(field).toStdString();
    }
}

TEST_F(SettingsStoreTest, RadioValuesLiveBesideTheSevenAsStrings) {
    EXPECT_EQ(m_store.loadRadio(), RadioSetup{}); // no file: off
    writeFile(kHeader + "\"servidor\"=\"host\"\n\"radio\"=\"flrig\"\n");
    EXPECT_EQ(m_store.loadRadio(), (RadioSetup{"flrig", "", ""})); // the others missing: defaults

    Fields window;
    window.text[SettingField::Servidor] = "host";
    m_store.store(window.getter());
    const RegistryKey seven = m_registry.openKey(kKey).key;
    const RadioSetup radio{"rigctld", "192.168.1.5:4532", "IC-7300 casa"};
    m_store.storeRadio(radio);
    EXPECT_EQ(stored("radio"), RegistryValue::fromString("rigctld"));
    EXPECT_EQ(stored("radiodireccion"), RegistryValue::fromString("192.168.1.5:4532"));
    EXPECT_EQ(stored("radionombre"), RegistryValue::fromString("IC-7300 casa"));
    EXPECT_EQ(m_store.loadRadio(), radio);
    for (SettingField field : kSettingOrder)
        EXPECT_EQ(stored(settingName(field)), seven.value(settingName(field))) << settingName(field).toStdString();
}

TEST_F(SettingsStoreTest, ConnectAtStartLivesBesideTheSevenWithoutTouchingThem) {
    Fields window;
    window.text[SettingField::Servidor] = "host";
    window.text[SettingField::Operador] = "EA4XYZ";
    m_store.store(window.getter());
    const RegistryKey seven = m_registry.openKey(kKey).key;

    for (bool on : {true, false}) {
        m_store.storeConnectAtStart(on);
        EXPECT_EQ(stored("conectaralinicio"), RegistryValue::fromString(on ? "1" : "0"));
        EXPECT_EQ(m_store.loadConnectAtStart(), on);
        for (SettingField field : kSettingOrder)
            EXPECT_EQ(stored(settingName(field)), seven.value(settingName(field))) << settingName(field).toStdString();
    }

    // The seven go back and forth as before, and leave the option alone.
    m_store.storeConnectAtStart(true);
    m_store.store(window.getter());
    Fields fresh;
    m_store.load(fresh.setter());
    EXPECT_EQ(fresh.text, window.text);
    EXPECT_EQ(fresh.written.size(), 7u);
    EXPECT_TRUE(m_store.loadConnectAtStart());
}

TEST(SettingsStorePath, IsTheKeyFromTheRoot) {
    EXPECT_EQ(settingsKeyPath(), QStringLiteral("\\SOFTWARE\\Telvanor\\MVKLink"));
    EXPECT_EQ(connectAtStartName(), QStringLiteral("conectaralinicio"));
}

} // namespace
} // namespace mvkl
