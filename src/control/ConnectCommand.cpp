#include "control/ConnectCommand.h"

#include "control/ApplicationErrors.h"
#include "control/ConnectView.h"
#include "control/LinkBackend.h"
#include "control/MessageSink.h"
#include "settings/SettingsSource.h"
#include "text/CodePage.h"
#include "text/IntegerText.h"

#include <QByteArray>

namespace mvkl {

QString connectedBalloonText() {
    return QStringLiteral("Conexión realizada al Morvek...");
}

QString portRangeMessage() {
    return QStringLiteral("El puerto debe ser un número entre 1 y 65535...");
}

QString operatorMissingMessage() {
    return QStringLiteral("Introduce Indicativo en la casilla de Operador...");
}

QString refusedKeyMessage(const QByteArray& answer) {
    return QStringLiteral("Error al conectar:") + QStringLiteral("\r\n") + fromSystemCodePage(answer);
}

QString checkingKeyText() {
    return QStringLiteral("Comprobando la clave API con el servidor…");
}

ConnectCommand::ConnectCommand(const SettingsSource& fields, LinkBackend& link, ConnectView& view)
    : m_fields(fields), m_link(link), m_view(view) {}

ConnectCommand::~ConnectCommand() {
    m_check.cancel();
}

void ConnectCommand::connect(MessageSink& messages) {
    if (m_check.running())
        return;
    const int port = textToInt32(m_fields.text(SettingField::Puerto));
    // Refuse what would otherwise wrap round 65536 or let the system pick a port.
    if (port < 1 || port > 65535) {
        messages.showMessage(portRangeMessage());
        return;
    }
    if (m_fields.text(SettingField::Operador).isEmpty()) {
        messages.showMessage(operatorMissingMessage());
        return;
    }

    // Started before the key check and left running whatever it answers.
    m_link.startListener(static_cast<quint16>(port));
    m_link.openDocument();

    // The texts as they stand now; the fields can't be edited until the answer.
    const QString servidor = m_fields.text(SettingField::Servidor);
    const QString indicativo = m_fields.text(SettingField::Indicativo);
    const QString claveApi = m_fields.text(SettingField::ClaveApi);
    m_messages = &messages;
    m_view.setChecking(true);
    m_view.showConnectStatus(checkingKeyText());
    m_check.start([this, servidor, indicativo, claveApi] { return m_link.conecta(servidor, indicativo, claveApi); },
                  [this](const KeyCheckOutcome& outcome) { answered(outcome); });
}

bool ConnectCommand::checking() const {
    return m_check.running();
}

void ConnectCommand::answered(const KeyCheckOutcome& outcome) {
    m_view.setChecking(false);
    m_view.showConnectStatus({});
    runGuarded(*m_messages, [this, &outcome] {
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if (outcome.answer != QByteArrayLiteral("ok")) {
            m_messages->showMessage(refusedKeyMessage(outcome.answer));
            return;
        }
        accepted();
    });
}

void ConnectCommand::accepted() {
    m_view.hideToTray();
    m_view.setConnectEnabled(false);
    m_view.setDisconnectEnabled(true);
    m_view.showBalloon(connectedBalloonText());
    m_link.storeSettings();
}

void ConnectCommand::disconnect() {
    m_view.setConnectEnabled(true);
    m_view.setDisconnectEnabled(false);
    m_link.stopListener();
    m_link.closeDocument();
}

void ConnectCommand::closeQuery() {
    // Stopped first: with unsent records kept, that also ends the key
    // check's request at once.
    m_link.shutDown();
    if (m_check.running()) {
        m_check.cancel();
        m_view.setChecking(false);
        m_view.showConnectStatus({});
    }
    m_link.closeDocument();
}

} // namespace mvkl
