#include "control/ConnectCommand.h"

#include "control/ApplicationErrors.h"
#include "control/ConnectRetry.h"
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

QString checkingKeyText() {
    return QStringLiteral("Comprobando la clave API con el servidor…");
}

ConnectCommand::ConnectCommand(const SettingsSource& fields, LinkBackend& link, ConnectView& view)
    : m_fields(fields), m_link(link), m_view(view), m_schedule(connectRetryDelay) {
    m_retryTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, [this] { retry(); });
}

ConnectCommand::~ConnectCommand() {
    m_check.cancel();
}

void ConnectCommand::setRetrySchedule(RetrySchedule schedule) {
    m_schedule = std::move(schedule);
}

void ConnectCommand::connect(MessageSink& messages) {
    if (m_check.running())
        return;
    stopRetrying();
    start(messages);
}

void ConnectCommand::connectAtStart(MessageSink& messages) {
    if (m_check.running())
        return;
    stopRetrying();
    m_retrying = true;
    m_failures = 0;
    m_sinceFirstTry.start();
    try {
        start(messages);
    } catch (...) {
        stopRetrying();
        throw;
    }
}

bool ConnectCommand::waitingToRetry() const {
    return m_retryTimer.isActive();
}

void ConnectCommand::stopRetrying() {
    m_retrying = false;
    if (m_retryTimer.isActive()) {
        m_retryTimer.stop();
        m_view.showConnectStatus({});
    }
}

void ConnectCommand::retry() {
    // Read from the fields again, as a click would; what goes wrong before
    // the key check ends the schedule and is shown.
    MessageSink& messages = *m_messages;
    const bool tried = runGuarded(messages, [this, &messages] { start(messages); });
    if (!tried || !m_check.running())
        stopRetrying();
}

void ConnectCommand::start(MessageSink& messages) {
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

    // The texts as they stand now, without spaces around them (a space
    // after the key would go into the request line); the fields can't be
    // edited until the answer.
    const QString servidor = m_fields.text(SettingField::Servidor).trimmed();
    const QString indicativo = m_fields.text(SettingField::Indicativo).trimmed();
    const QString claveApi = m_fields.text(SettingField::ClaveApi).trimmed();
    m_messages = &messages;
    m_view.setChecking(true);
    m_view.showConnectStatus(checkingKeyText());
    m_check.start([this, servidor, indicativo, claveApi](
                      bool& unreachable) { return m_link.conecta(servidor, indicativo, claveApi, &unreachable); },
                  [this](const KeyCheckOutcome& outcome) { answered(outcome); });
}

bool ConnectCommand::checking() const {
    return m_check.running();
}

void ConnectCommand::answered(const KeyCheckOutcome& outcome) {
    m_view.setChecking(false);
    m_view.showConnectStatus({});
    if (m_retrying && !outcome.error && outcome.unreachable) {
        const auto wait = m_schedule(++m_failures, std::chrono::milliseconds(m_sinceFirstTry.elapsed()));
        if (wait) {
            m_view.showConnectStatus(connectRetryText(QTime::currentTime().addMSecs(static_cast<int>(wait->count()))));
            m_retryTimer.start(*wait);
            return;
        }
    }
    m_retrying = false;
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
    stopRetrying();
    m_view.setConnectEnabled(true);
    m_view.setDisconnectEnabled(false);
    m_link.stopListener();
    m_link.closeDocument();
}

void ConnectCommand::closeQuery() {
    // Stopped first: with unsent records kept, that also ends the key
    // check's request at once.
    m_link.shutDown();
    stopRetrying();
    if (m_check.running()) {
        m_check.cancel();
        m_view.setChecking(false);
        m_view.showConnectStatus({});
    }
    m_link.closeDocument();
}

} // namespace mvkl
