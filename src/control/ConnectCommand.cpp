#include "control/ConnectCommand.h"

#include "control/ConnectView.h"
#include "control/LinkBackend.h"
#include "control/MessageSink.h"
#include "settings/SettingsSource.h"
#include "text/CodePage.h"
#include "text/IntegerText.h"
#include "udp/MulticastGroup.h"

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

QString multicastGroupMessage(const QString& group) {
    return QStringLiteral("El grupo multicast '%1' no es válido: escribe una dirección de 224.0.0.0 a "
                          "239.255.255.255 o de ff00::/8, sin puerto, o deja la casilla vacía...")
        .arg(group);
}

QString refusedKeyMessage(const QByteArray& answer) {
    return QStringLiteral("Error al conectar:") + QStringLiteral("\r\n") + fromSystemCodePage(answer);
}

ConnectCommand::ConnectCommand(const SettingsSource& fields, LinkBackend& link, ConnectView& view)
    : m_fields(fields), m_link(link), m_view(view) {}

void ConnectCommand::connect(MessageSink& messages) {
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
    const QString group = m_link.multicastGroup().trimmed();
    if (!group.isEmpty() && !multicastGroupAddress(group)) {
        messages.showMessage(multicastGroupMessage(group));
        return;
    }

    // Started before the key check and left running whatever it answers.
    m_link.startListener(static_cast<quint16>(port));
    m_link.openDocument();
    const QByteArray conectado =
        m_link.conecta(m_fields.text(SettingField::Servidor), m_fields.text(SettingField::Indicativo),
                       m_fields.text(SettingField::ClaveApi));

    if (conectado != QByteArrayLiteral("ok")) {
        messages.showMessage(refusedKeyMessage(conectado));
        return;
    }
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
    m_link.shutDown();
    m_link.closeDocument();
}

} // namespace mvkl
