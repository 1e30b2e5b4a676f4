#include "control/ConnectCommand.h"

#include "control/ApplicationErrors.h"
#include "control/ConnectView.h"
#include "service/XmlDocument.h"
#include "settings/SharedSettings.h"
#include "support/ControlFakes.h"
#include "udp/UdpListener.h"

#include <gtest/gtest.h>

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
    // As the window runs it: what escapes goes to the error handler.
    void clickConnect() {
        runGuarded(messages, [this] { command.connect(messages); });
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
              QStringList({"start 2333", "open", "conecta logbook.example:8080 EA4ABC key1", "hide", "conectar 0",
                           "desconectar 1", "balloon Conexión realizada al Morvek...", "store"}));
    EXPECT_TRUE(messages.shown.isEmpty());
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
        EXPECT_EQ(link.log.back(), "conecta logbook.example:8080 EA4ABC key1");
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
        EXPECT_EQ(link.log.back(), c.lastStep);
    }
}

TEST_F(ConnectCommandTest, DisconnectStopsAndCloseShutsDownTheListenerThenCloseTheDocument) {
    command.disconnect();
    EXPECT_EQ(link.log, QStringList({"conectar 1", "desconectar 0", "stop", "close"}));
    link.log.clear();
    command.closeQuery();
    EXPECT_EQ(link.log, QStringList({"shut down", "close"}));
}

} // namespace
} // namespace mvkl
