#include "control/ConnectCommand.h"

#include "control/ApplicationErrors.h"
#include "control/ConnectView.h"
#include "service/XmlDocument.h"
#include "settings/SharedSettings.h"
#include "support/ControlFakes.h"
#include "support/CoreApp.h"
#include "udp/UdpListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace mvkl {
namespace {

using test::RecordedMessages;
using test::ScriptedLink;

class RecordedView : public ConnectView {
public:
    explicit RecordedView(QStringList& log) : m_log(log) {}
    void hideToTray() override { m_log.push_back(QStringLiteral("hide")); }
    void showBalloon(const QString& text) override { m_log.push_back(QStringLiteral("balloon ") + text); }
    void setConnectEnabled(bool enabled) override { m_log.push_back(QStringLiteral("conectar %1").arg(enabled)); }
    void setDisconnectEnabled(bool enabled) override { m_log.push_back(QStringLiteral("desconectar %1").arg(enabled)); }
    void setChecking(bool checking) override { m_log.push_back(QStringLiteral("checking %1").arg(checking)); }
    void showConnectStatus(const QString& text) override { statusLines.push_back(text); }

    QStringList statusLines;

private:
    QStringList& m_log;
};

// The window with its fields filled in, and the commands over a scripted backend.
class ConnectCommandTest : public ::testing::Test {
protected:
    ConnectCommandTest() {
        fields.setText(SettingField::Servidor, QStringLiteral("logbook.example:8080"));
        fields.setText(SettingField::Indicativo, QStringLiteral("EA4ABC"));
        fields.setText(SettingField::ClaveApi, QStringLiteral("key1"));
        fields.setText(SettingField::Puerto, QStringLiteral("2333"));
        fields.setText(SettingField::Operador, QStringLiteral("EA4XYZ"));
    }
    // As the window runs it: what escapes goes to the error handler. Then
    // the event loop runs until the key check's answer has been handled.
    void clickConnect() {
        runGuarded(messages, [this] { command.connect(messages); });
        ASSERT_TRUE(test::processEventsUntil([this] { return !command.checking(); }));
    }
    // The backend's last call.
    QString lastStep() const {
        for (qsizetype i = link.log.size() - 1; i >= 0; --i) {
            if (!link.log[i].startsWith(QLatin1String("checking ")))
                return link.log[i];
        }
        return {};
    }

    SharedSettings fields;
    ScriptedLink link;
    RecordedView view{link.log};
    RecordedMessages messages;
    ConnectCommand command{fields, link, view};
};

TEST_F(ConnectCommandTest, AcceptedKeyHidesSwapsButtonsShowsBalloonThenStores) {
    clickConnect();
    EXPECT_EQ(link.log,
              QStringList({"start 2333", "open", "checking 1", "conecta logbook.example:8080 EA4ABC key1", "checking 0",
                           "hide", "conectar 0", "desconectar 1", "balloon Conexión realizada al Morvek...", "store"}));
    EXPECT_TRUE(messages.shown.isEmpty());
    EXPECT_EQ(view.statusLines, QStringList({"Comprobando la clave API con el servidor…", ""}));
}

// The key check runs off the calling thread: connect() returns while the
// logbook has not answered, and a second CONECTAR meanwhile does nothing.
// Closing waits for the check and drops its answer.
TEST_F(ConnectCommandTest, KeyCheckRunsOffTheCallersThreadAndCloseDropsItsAnswer) {
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<bool> onCallersThread{true};
    std::atomic<bool> asking{false};
    const std::thread::id caller = std::this_thread::get_id();
    link.keyCheckFails = [&] {
        onCallersThread = std::this_thread::get_id() == caller;
        asking = true;
        answered.wait();
    };
    runGuarded(messages, [this] { command.connect(messages); });
    EXPECT_TRUE(command.checking());
    runGuarded(messages, [this] { command.connect(messages); }); // taken no notice of

    // The answer is handled on this thread, by its event loop.
    answer.set_value();
    ASSERT_TRUE(test::processEventsUntil([this] { return !command.checking(); }));
    EXPECT_FALSE(onCallersThread);
    EXPECT_EQ(link.log.count("start 2333"), 1);
    EXPECT_EQ(link.log.back(), "store");

    // Closing while the logbook is silent: the answer never shows.
    std::promise<void> late;
    answered = late.get_future().share();
    link.log.clear();
    command.disconnect();
    asking = false;
    runGuarded(messages, [this] { command.connect(messages); });
    ASSERT_TRUE(command.checking());
    ASSERT_TRUE(test::processEventsUntil([&] { return asking.load(); }));
    std::thread releaser([&late] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        late.set_value();
    });
    command.closeQuery();
    releaser.join();
    EXPECT_FALSE(command.checking());
    QCoreApplication::processEvents();
    EXPECT_FALSE(link.log.contains("hide"));
    EXPECT_EQ(link.log.mid(link.log.size() - 3), QStringList({"shut down", "checking 0", "close"}));
}

TEST_F(ConnectCommandTest, PortTexts) {
    const QString conversion = QStringLiteral("error: '%1' is not a valid integer value.");
    const QString range = QStringLiteral("message: El puerto debe ser un número entre 1 y 65535...");
    struct Case {
        QString text;
        int port;        // 0 when nothing starts
        QString message; // empty when none
    };
    const Case cases[] = {
        {"2333", 2333, ""},
        {"   2333", 2333, ""},
        {"+2333", 2333, ""},
        {"$91D", 2333, ""},
        {"0x91D", 2333, ""},
        {"1", 1, ""},
        {"65535", 65535, ""},
        {"70000", 0, range},
        {"65536", 0, range},
        {"-1", 0, range},
        {"0", 0, range},
        {"2333 ", 0, conversion.arg("2333 ")},
        {"", 0, conversion.arg("")},
        {"23a", 0, conversion.arg("23a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        link.log.clear();
        link.running = false;
        messages.shown.clear();
        fields.setText(SettingField::Puerto, c.text);
        clickConnect();
        if (c.port != 0) {
            ASSERT_FALSE(link.log.isEmpty());
            EXPECT_EQ(link.log.front(), QStringLiteral("start %1").arg(c.port));
        } else {
            EXPECT_TRUE(link.log.isEmpty()) << link.log.join(", ").toStdString();
        }
        EXPECT_EQ(messages.shown, c.message.isEmpty() ? QStringList() : QStringList{c.message});
    }
}

TEST_F(ConnectCommandTest, OperatorIsRequiredButOnlyEmptinessIsTested) {
    fields.setText(SettingField::Operador, QString());
    clickConnect();
    EXPECT_EQ(messages.shown, QStringList{"message: Introduce Indicativo en la casilla de Operador..."});
    EXPECT_TRUE(link.log.isEmpty());

    messages.shown.clear();
    fields.setText(SettingField::Operador, QStringLiteral("  "));
    clickConnect();
    EXPECT_TRUE(messages.shown.isEmpty());
    EXPECT_TRUE(link.log.contains("store"));
}

// Anything in "Grupo multicast" but a group address is refused, naming what
// was typed, before the listener starts; blanks around it don't count.
TEST_F(ConnectCommandTest, MulticastGroupMustBeAGroupAddress) {
    const char* refused[] = {"192.168.1.10", "localhost", "239.1.1.1:2237", "grupo de la radio", "fe80::1"};
    for (const char* group : refused) {
        SCOPED_TRACE(group);
        link.log.clear();
        messages.shown.clear();
        link.multicast = QString(" %1 ").arg(group);
        clickConnect();
        EXPECT_EQ(messages.shown, QStringList{"message: " + multicastGroupMessage(group)});
        EXPECT_TRUE(messages.shown.front().contains(QString("'%1'").arg(group)));
        EXPECT_TRUE(link.log.isEmpty()) << "nothing started";
        EXPECT_FALSE(link.running);
    }

    const char* accepted[] = {"", "  ", "239.255.0.1", " 224.0.0.1\t", "ff02::1"};
    for (const char* group : accepted) {
        SCOPED_TRACE(group);
        link.log.clear();
        messages.shown.clear();
        link.running = false;
        link.multicast = group;
        clickConnect();
        EXPECT_TRUE(messages.shown.isEmpty());
        EXPECT_EQ(link.log.value(0), "start 2333");
    }
}

TEST_F(ConnectCommandTest, KeyCheckGetsTheFieldsWithoutSpacesAround) {
    fields.setText(SettingField::Servidor, QStringLiteral("  logbook.example:8080 "));
    fields.setText(SettingField::Indicativo, QStringLiteral("EA4ABC\t"));
    fields.setText(SettingField::ClaveApi, QStringLiteral(" key1 "));
    clickConnect();
    EXPECT_TRUE(link.log.contains("conecta logbook.example:8080 EA4ABC key1")) << link.log.join(", ").toStdString();
}

TEST_F(ConnectCommandTest, PortIsReadBeforeTheOperator) {
    fields.setText(SettingField::Puerto, QString());
    fields.setText(SettingField::Operador, QString());
    clickConnect();
    EXPECT_EQ(messages.shown, QStringList{"error: '' is not a valid integer value."});
}

TEST_F(ConnectCommandTest, RefusedAnswerIsShownAndTheListenerRunsOn) {
    // "OK" is not "ok"; answers arrive in Windows-1252.
    const std::pair<QByteArray, QString> answers[] = {
        {"OK", "OK"},
        {"Clave API no v\xe1lida", "Clave API no válida"},
        {"No ha sido posible conectarse al servidor, revise los datos de conexi\xf3n...",
         "No ha sido posible conectarse al servidor, revise los datos de conexión..."},
    };
    for (const auto& [answer, shown] : answers) {
        SCOPED_TRACE(shown.toStdString());
        link.log.clear();
        messages.shown.clear();
        link.answer = answer;
        clickConnect();
        EXPECT_EQ(messages.shown, QStringList{"message: Error al conectar:\r\n" + shown});
        EXPECT_EQ(lastStep(), "conecta logbook.example:8080 EA4ABC key1");
        EXPECT_TRUE(link.running);
    }
}

TEST_F(ConnectCommandTest, LaterAcceptedKeyKeepsTheListenerOnItsFirstPort) {
    link.answer = "error";
    clickConnect();
    fields.setText(SettingField::Puerto, QStringLiteral("2444"));
    link.answer = "ok";
    clickConnect();
    EXPECT_EQ(link.boundPort, 2333);
    EXPECT_TRUE(link.log.contains("store"));

    // A disconnect lets the next connect bind the new port.
    command.disconnect();
    clickConnect();
    EXPECT_EQ(link.boundPort, 2444);
}

TEST_F(ConnectCommandTest, FailuresGoToTheErrorHandler) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString error;
        QString lastStep;
    };
    const Case cases[] = {
        {"bind", [this] { link.bindFails = [] { throw BindError(); }; },
         "error: Could not bind socket. Address and port are already in use.", "start 2333"},
        {"key check", [this] { link.keyCheckFails = [] { throw XmlError("Node \"auth\" not found"); }; },
         "error: Node \"auth\" not found.", "conecta logbook.example:8080 EA4ABC key1"},
        {"store", [this] { link.storeFails = true; }, "error: Failed to set data for 'servidor'", "store"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link = ScriptedLink();
        messages.shown.clear();
        c.arrange();
        clickConnect();
        EXPECT_EQ(messages.shown, QStringList{c.error});
        EXPECT_EQ(lastStep(), c.lastStep);
    }
}

TEST_F(ConnectCommandTest, DisconnectStopsAndCloseShutsDownTheListenerThenCloseTheDocument) {
    command.disconnect();
    EXPECT_EQ(link.log, QStringList({"conectar 1", "desconectar 0", "stop", "close"}));
    link.log.clear();
    command.closeQuery();
    EXPECT_EQ(link.log, QStringList({"shut down", "close"}));
}

// The start-up connect's schedule, shortened: tries again `retries` times,
// 10 ms apart.
ConnectCommand::RetrySchedule quickly(int retries) {
    return [retries](int failures, std::chrono::milliseconds) -> std::optional<std::chrono::milliseconds> {
        if (failures > retries)
            return std::nullopt;
        return std::chrono::milliseconds(10);
    };
}

TEST_F(ConnectCommandTest, StartUpConnectTriesAgainQuietlyWhileTheLogbookCantBeReached) {
    command.setRetrySchedule(quickly(5));
    link.unreachableChecks = 2; // the network comes up while the second wait runs
    runGuarded(messages, [this] { command.connectAtStart(messages); });
    ASSERT_TRUE(test::processEventsUntil([this] { return !command.checking() && !command.waitingToRetry(); }));
    EXPECT_TRUE(messages.shown.isEmpty());
    EXPECT_EQ(link.log.count("conecta logbook.example:8080 EA4ABC key1"), 3);
    EXPECT_EQ(link.log.back(), "store");
    EXPECT_EQ(link.boundPort, 2333);
    ASSERT_EQ(view.statusLines.size(), 8); // checking and cleared three times, the next try between them
    EXPECT_TRUE(view.statusLines[2].startsWith("Sin conexión con el servidor; nuevo intento a las "))
        << view.statusLines[2].toStdString();
    EXPECT_EQ(view.statusLines.back(), "");
}

TEST_F(ConnectCommandTest, WhatEndsTheTriesAndIsShown) {
    const QString unreachable = QStringLiteral(
        "message: Error al conectar:\r\nNo ha sido posible conectarse al servidor, revise los datos de conexión...");
    const struct {
        const char* what;
        bool atStart;
        int unreachableChecks;
        QByteArray answer;
        int checks;
        QString shown;
    } cases[] = {
        {"a refusal at start-up, at once", true, 0, "Clave API no v\xe1lida", 1,
         "message: Error al conectar:\r\nClave API no válida"},
        {"a refusal once the network is up", true, 1, "Clave API no v\xe1lida", 2,
         "message: Error al conectar:\r\nClave API no válida"},
        {"the end of the schedule", true, 10, "ok", 4, unreachable},
        {"a click on CONECTAR, at once", false, 1, "ok", 1, unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        link = ScriptedLink();
        link.unreachableChecks = c.unreachableChecks;
        link.answer = c.answer;
        messages.shown.clear();
        command.setRetrySchedule(quickly(3));
        runGuarded(messages, [&] {
            if (c.atStart)
                command.connectAtStart(messages);
            else
                command.connect(messages);
        });
        ASSERT_TRUE(test::processEventsUntil([this] { return !command.checking() && !command.waitingToRetry(); }));
        EXPECT_EQ(messages.shown, QStringList{c.shown});
        EXPECT_EQ(link.log.count("conecta logbook.example:8080 EA4ABC key1"), c.checks);
        EXPECT_FALSE(link.log.contains("store"));
    }
}

TEST_F(ConnectCommandTest, ConnectByTheUserEndsTheStartUpTries) {
    command.setRetrySchedule([](int, std::chrono::milliseconds) { return std::chrono::milliseconds(60'000); });
    link.unreachableChecks = 1;
    runGuarded(messages, [this] { command.connectAtStart(messages); });
    ASSERT_TRUE(test::processEventsUntil([this] { return command.waitingToRetry(); }));
    clickConnect();
    EXPECT_FALSE(command.waitingToRetry());
    EXPECT_EQ(link.log.count("conecta logbook.example:8080 EA4ABC key1"), 2);
    EXPECT_EQ(link.log.back(), "store");

    // Closing ends them too.
    command.disconnect();
    link.unreachableChecks = 1;
    runGuarded(messages, [this] { command.connectAtStart(messages); });
    ASSERT_TRUE(test::processEventsUntil([this] { return command.waitingToRetry(); }));
    command.closeQuery();
    EXPECT_FALSE(command.waitingToRetry());
    EXPECT_EQ(view.statusLines.back(), "");
    EXPECT_TRUE(messages.shown.isEmpty());
}

} // namespace
} // namespace mvkl
