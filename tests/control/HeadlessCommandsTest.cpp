#include "control/HeadlessCommands.h"

#include "control/SettingAssignment.h"
#include "settings/RegistryFile.h"
#include "settings/SettingsStore.h"
#include "support/LoopbackHttpServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <map>

namespace mvkl {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedAnswer;

class HeadlessCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("config/Telvanor/MVKLink.reg");
    }

    // set, its exit status, and what it said on each stream.
    int set(const QString& name, const QString& value) {
        m_out.clear();
        m_err.clear();
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        return setSetting(m_path, settingAssignment(name, value), out, err);
    }
    int run(int (*command)(const QString&, QTextStream&, QTextStream&)) {
        m_out.clear();
        m_err.clear();
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        return command(m_path, out, err);
    }
    QByteArray fileBytes() const {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What the window's settings load gives.
    std::map<SettingField, QString> loaded() const {
        RegistryFile registry(m_path);
        SettingsStore store(registry);
        std::map<SettingField, QString> fields;
        store.load([&fields](SettingField field, const QString& text) { fields[field] = text; });
        return fields;
    }

    QTemporaryDir m_dir;
    QString m_path;
    QString m_out;
    QString m_err;
};

TEST_F(HeadlessCommands, SetWritesWhatTheWindowLoadsAndRefusesBadValuesUntouched) {
    const struct {
        QString name;
        QString value;
        int status;
    } steps[] = {
        {"servidor", "log.example.org", 0},
        {"indicativo", "EA4TEST", 0},
        {"claveapi", "k3y-Secret", 0},
        {"operador", "ea4op", 0},
        {"profile", "7", 0},
        {"puerto", "2333", 0},
        {"server", "127.0.0.1", 0},
        {"reintentar", "0", 0},
        {"puerto", "70000", 2},
        {"puerto", "abc", 2},
        {"profile", "x7", 2},
        {"reintentar", "yes", 2},
        {"color", "red", 2},
    };
    QByteArray before;
    for (const auto& step : steps) {
        if (step.status != 0)
            before = fileBytes();
        EXPECT_EQ(set(step.name, step.value), step.status)
            << step.name.toStdString() << "=" << step.value.toStdString();
        if (step.status != 0) {
            EXPECT_EQ(fileBytes(), before) << "a refused value leaves the file as it was";
            EXPECT_FALSE(m_err.isEmpty());
        }
    }
    const std::map<SettingField, QString> expected = {
        {SettingField::Servidor, "log.example.org"},
        {SettingField::Indicativo, "EA4TEST"},
        {SettingField::ClaveApi, "k3y-Secret"},
        {SettingField::Server, "127.0.0.1"},
        {SettingField::Puerto, "2333"},
        {SettingField::Profile, "7"},
        {SettingField::Operador, "EA4OP"},
    };
    EXPECT_EQ(loaded(), expected);
    RegistryFile registry(m_path);
    SettingsStore store(registry);
    EXPECT_FALSE(store.loadRetry());
    EXPECT_FALSE(fileBytes().contains("k3y-Secret")) << "the key is stored scrambled";
    EXPECT_EQ(QFile::permissions(m_path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());

    // An empty value clears a setting.
    EXPECT_EQ(set("server", ""), 0);
    EXPECT_EQ(loaded()[SettingField::Server], "");
}

TEST_F(HeadlessCommands, ShowMasksTheKeyAndNamesTheFile) {
    EXPECT_EQ(run(&showSettings), 0);
    EXPECT_TRUE(m_out.startsWith("Ajustes: " + m_path + " (no existe todavía)\n")) << m_out.toStdString();

    ASSERT_EQ(set("claveapi", "k3y-Secret"), 0);
    ASSERT_EQ(set("operador", "EA4OP"), 0);
    ASSERT_EQ(set("radio", "rigctld"), 0);
    EXPECT_EQ(run(&showSettings), 0);
    EXPECT_EQ(m_out, "Ajustes: " + m_path +
                         "\nservidor=\nindicativo=\nclaveapi=********\noperador=EA4OP\nprofile=\npuerto=\nserver=\n"
                         "reintentar=1\nradio=rigctld\nradiodireccion=\nradionombre=\n");
    EXPECT_FALSE(m_out.contains("k3y"));

    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not a registry file\n");
    file.close();
    EXPECT_EQ(run(&showSettings), 1);
    EXPECT_TRUE(m_err.contains(m_path));
}

TEST_F(HeadlessCommands, CheckSaysTheOutcomeAndSucceedsOnlyOnOk) {
    LoopbackHttpServer logbook;
    const auto xml = [](const std::string& status) {
        return ScriptedAnswer{.bytes = test::httpAnswer(200, "<auth><status>" + status + "</status></auth>",
                                                        "Content-Type: text/xml\r\n"),
                              .closeAfter = true};
    };
    ASSERT_EQ(run(&checkKey), 2) << "nothing to check with";
    EXPECT_TRUE(m_err.contains("servidor, indicativo, claveapi"));

    ASSERT_EQ(set("servidor", QString::fromStdString(logbook.hostPort())), 0);
    ASSERT_EQ(set("indicativo", "EA4TEST"), 0);
    ASSERT_EQ(set("claveapi", "k3y-Secret"), 0);

    logbook.enqueue(xml("ok"));
    EXPECT_EQ(run(&checkKey), 0);
    EXPECT_EQ(m_out, QString::fromUtf8("Conexión realizada al Morvek...\n"));
    ASSERT_TRUE(logbook.waitForRequests(1, std::chrono::seconds(5)));
    EXPECT_EQ(logbook.requests().back().target, "/EA4TEST/index.php/api/auth/k3y-Secret");

    logbook.enqueue(xml("invalid key"));
    EXPECT_EQ(run(&checkKey), 1);
    EXPECT_EQ(m_out, "Error al conectar: invalid key\n");

    // A redirect names an address that carries the key: written masked.
    logbook.enqueue(ScriptedAnswer{
        .bytes = test::httpAnswer(302, "", "Location: http://elsewhere/EA4TEST/index.php/api/auth/k3y-Secret\r\n"),
        .closeAfter = true});
    EXPECT_EQ(run(&checkKey), 1);
    EXPECT_TRUE(m_out.contains("auth/********")) << m_out.toStdString();
    EXPECT_FALSE(m_out.contains("k3y-Secret")) << m_out.toStdString();

    logbook.stop();
    EXPECT_EQ(run(&checkKey), 1);
    EXPECT_TRUE(m_out.startsWith("Error al conectar: No ha sido posible conectarse al servidor"))
        << m_out.toStdString();
    EXPECT_TRUE(m_out.contains("(sin conexión")) << m_out.toStdString();
}

} // namespace
} // namespace mvkl
