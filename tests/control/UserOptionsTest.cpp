#include "control/UserOptions.h"

#include "control/SessionAutostart.h"
#include "settings/SharedSettings.h"
#include "support/ControlFakes.h"
#include "support/ReadFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mvkl {
namespace {

using test::kCompleteSettings;
using test::RecordedMessages;
using test::ScriptedLink;

// The window's fields and the options over a scripted backend.
struct Options {
    explicit Options(const std::function<void(ScriptedLink&)>& arrange = {}) {
        if (arrange)
            arrange(link);
    }
    void load() {
        options.loadSettings([this](SettingField field, const QString& text) { fields.setText(field, text); });
    }

    SharedSettings fields;
    ScriptedLink link;
    RecordedMessages messages;
    UserOptions options{fields, link, messages};
};

TEST(UserOptions, LoadFillsTheFieldsThenReadsTheSwitchesAndShowsOneFailureAtMost) {
    const struct {
        const char* what;
        std::function<void(ScriptedLink&)> arrange;
        QStringList shown;
        QString servidor; // as the load left the field
        bool connectAtStart;
        bool retry;
    } cases[] = {
        {"nothing stored", {}, {}, "", false, true},
        {"everything stored",
         [](ScriptedLink& link) {
             link.stored = kCompleteSettings;
             link.connectAtStart = true;
             link.retry = false;
         },
         {},
         "logbook.example",
         true,
         false},
        // The switch is not read from a file that failed: one dialog, the switch off.
        {"settings file unreadable",
         [](ScriptedLink& link) {
             link.stored = {{SettingField::Servidor, "logbook.example"}};
             link.loadFailsAfterStored = true;
             link.connectAtStart = true;
             link.connectAtStartLoadFails = true;
             link.retry = false;
         },
         {"error: Invalid data type for 'puerto'"},
         "logbook.example",
         false,
         false},
        {"switch unreadable",
         [](ScriptedLink& link) {
             link.stored = kCompleteSettings;
             link.connectAtStartLoadFails = true;
         },
         {"error: Invalid data type for 'conectaralinicio'"},
         "logbook.example",
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options o(c.arrange);
        o.load();
        EXPECT_EQ(o.messages.shown, c.shown);
        EXPECT_EQ(o.fields.text(SettingField::Servidor), c.servidor);
        EXPECT_EQ(o.options.connectAtStart(), c.connectAtStart);
        EXPECT_EQ(o.options.retryUnsent(), c.retry);
        EXPECT_EQ(o.link.log, QStringList{"load"}); // nothing stored by a load
    }
}

TEST(UserOptions, ConnectAtStartIsStoredAtOnceAndStaysAsItWasWhenTheStoreFails) {
    Options o([](ScriptedLink& link) { link.connectAtStart = true; });
    o.load();
    const struct {
        bool on;
        bool storeFails;
        bool after;
        QString logged;
        int dialogs;
    } clicks[] = {
        {false, false, false, "store conectaralinicio 0", 0},
        {true, false, true, "store conectaralinicio 1", 0},
        {false, true, true, "store conectaralinicio 0", 1},
        {false, false, false, "store conectaralinicio 0", 1},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(::testing::Message() << "on " << click.on << ", store fails " << click.storeFails);
        o.link.storeFails = click.storeFails;
        EXPECT_EQ(o.options.setConnectAtStart(click.on), click.after);
        EXPECT_EQ(o.options.connectAtStart(), click.after);
        EXPECT_EQ(o.link.log.back(), click.logged);
        EXPECT_EQ(o.messages.shown.size(), click.dialogs);
    }
    EXPECT_EQ(o.messages.shown.front(), "error: Failed to set data for 'conectaralinicio'");
}

TEST(UserOptions, RetrySwitchAppliesAtOnceAndIsNotStoredByItself) {
    Options o;
    o.load();
    EXPECT_TRUE(o.options.retryUnsent()); // on until loaded off
    o.options.setRetryUnsent(false);
    EXPECT_FALSE(o.link.retry);
    EXPECT_FALSE(o.options.retryUnsent());
    EXPECT_EQ(o.link.log, QStringList({"load", "retry 0"}));
    EXPECT_TRUE(o.messages.shown.isEmpty());
}

TEST(UserOptions, StartWithSessionIsTheAutostartEntry) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString entry = home.filePath("autostart/mvkl.desktop");
    Options o;
    o.load();

    // Without an entry to write, the switch stays off.
    EXPECT_FALSE(o.options.canStartWithSession());
    EXPECT_FALSE(o.options.startsWithSession());
    EXPECT_FALSE(o.options.setStartWithSession(true));

    // An entry that is there already is the switch on.
    ASSERT_TRUE(QDir().mkpath(home.filePath("autostart")));
    QFile old(entry);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    o.options.setAutostartEntry(std::make_unique<SessionAutostart>("/usr/bin/mvkl", entry));
    EXPECT_TRUE(o.options.canStartWithSession());
    EXPECT_TRUE(o.options.startsWithSession());

    EXPECT_FALSE(o.options.setStartWithSession(false));
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(o.options.setStartWithSession(true));
    EXPECT_EQ(test::readFile(entry.toStdString()), autostartEntryText("/usr/bin/mvkl").toStdString());
    EXPECT_TRUE(o.messages.shown.isEmpty());
    EXPECT_EQ(o.link.log, QStringList{"load"}); // not a setting of the settings file

    // An entry that can't be written: the error is shown and the switch stays off.
    const QString blocked = home.filePath("file/mvkl.desktop");
    QFile blocker(home.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    o.options.setAutostartEntry(std::make_unique<SessionAutostart>("/usr/bin/mvkl", blocked));
    EXPECT_FALSE(o.options.startsWithSession());
    EXPECT_FALSE(o.options.setStartWithSession(true));
    ASSERT_EQ(o.messages.shown.size(), 1);
    EXPECT_TRUE(o.messages.shown.front().startsWith("error: No se ha podido crear la carpeta de " + blocked))
        << o.messages.shown.front().toStdString();
}

TEST(UserOptions, ConnectsAtStartOnlyWithTheSwitchOnAndTheSettingsComplete) {
    auto without = [](SettingField missing) {
        std::vector<std::pair<SettingField, QString>> stored;
        for (const auto& setting : kCompleteSettings) {
            if (setting.first != missing)
                stored.push_back(setting);
        }
        return stored;
    };
    const struct {
        const char* what;
        bool switchOn;
        std::vector<std::pair<SettingField, QString>> stored;
        bool loadFails;
        bool connects;
    } cases[] = {
        {"switch off", false, kCompleteSettings, false, false},
        {"switch on, settings complete", true, kCompleteSettings, false, true},
        {"logger's host set too", true,
         [&] {
             auto all = kCompleteSettings;
             all.push_back({SettingField::Server, "127.0.0.1"});
             return all;
         }(),
         false, true},
        {"no operator", true, without(SettingField::Operador), false, false},
        {"no API key", true, without(SettingField::ClaveApi), false, false},
        {"no port", true, without(SettingField::Puerto), false, false},
        // The switch is not read from a settings file that failed.
        {"settings file unreadable after them", true, kCompleteSettings, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options o([&](ScriptedLink& link) {
            link.connectAtStart = c.switchOn;
            link.stored = c.stored;
            link.loadFailsAfterStored = c.loadFails;
        });
        o.load();
        EXPECT_EQ(o.options.connectsAtStart(), c.connects);
    }

    // The fields as they stand when asked, not as loaded.
    Options edited([](ScriptedLink& link) {
        link.connectAtStart = true;
        link.stored = kCompleteSettings;
    });
    edited.load();
    edited.fields.setText(SettingField::Indicativo, QString());
    EXPECT_FALSE(edited.options.connectsAtStart());
}

} // namespace
} // namespace mvkl
