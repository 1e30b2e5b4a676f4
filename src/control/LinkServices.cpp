#include "control/LinkServices.h"

#include "control/ActivityLog.h"
#include "control/SettingsBridge.h"
#include "link/RecordHandler.h"
#include "link/SenderFilter.h"
#include "outbox/Outbox.h"
#include "outbox/OutboxFile.h"
#include "service/HttpClient.h"
#include "service/KeyCheck.h"
#include "service/QsoUpload.h"
#include "service/XmlDocument.h"
#include "settings/RegistryFile.h"
#include "settings/SettingsSource.h"
#include "settings/SettingsStore.h"
#include "udp/UdpListener.h"

namespace mvkl {

// Declared so that the listener, last, is the first to go: its handlings
// use everything above it.
struct LinkServices::Parts {
    Parts(const SettingsSource& fields, BodyCopySink& memo, BalloonSink& balloon, const QString& registryPath,
          const QString& outboxPath)
        : bridge(fields), upload(http, bridge, memo), handler(bridge, upload, balloon, senders), registry(registryPath),
          store(registry), outboxFile(outboxPath.isEmpty() ? OutboxFile::defaultPath() : outboxPath),
          outbox(outboxFile, upload, bridge, balloon), activity(outbox),
          listener([this](const QByteArray& data, const boost::asio::ip::udp::endpoint& sender) {
              handler.IdUDPServer1UDPRead(data, sender);
          }) {
        handler.setOutbox(&outbox);
    }

    SettingsBridge bridge;
    HttpClient http;
    QsoUpload upload;
    SenderFilter senders;
    RecordHandler handler;
    XmlDocument xml;
    RegistryFile registry;
    SettingsStore store;
    OutboxFile outboxFile;
    Outbox outbox;
    ActivityLog activity;
    UdpListener listener;
};

LinkServices::LinkServices(const SettingsSource& fields, BodyCopySink& memo, BalloonSink& balloon,
                           const QString& registryPath, const QString& outboxPath)
    : m_fields(fields), m_parts(std::make_unique<Parts>(fields, memo, balloon, registryPath, outboxPath)) {}

LinkServices::~LinkServices() {
    // No handling or retry may be under way while the parts go.
    m_parts->listener.stop();
    m_parts->outbox.disconnect();
}

void LinkServices::startListener(quint16 port) {
    // A sender host that doesn't resolve is reported once per connect.
    if (!m_parts->listener.isRunning())
        m_parts->senders.restart();
    m_parts->listener.start(port);
    m_parts->outbox.connect();
}

void LinkServices::stopListener() {
    m_parts->listener.stop();
    m_parts->outbox.disconnect();
}

void LinkServices::openDocument() {
    m_parts->xml.open();
}

void LinkServices::closeDocument() {
    m_parts->xml.close();
}

QByteArray LinkServices::conecta(const QString& servidor, const QString& indicativo, const QString& claveApi) {
    QString failure;
    QByteArray answer;
    try {
        answer = mvkl::conecta(m_parts->http, m_parts->xml, servidor, indicativo, claveApi, &failure);
    } catch (const std::exception& e) {
        m_parts->activity.keyCheck(indicativo, false,
                                   QStringLiteral("respuesta no válida: ") + QString::fromUtf8(e.what()));
        throw;
    }
    if (answer == "ok")
        m_parts->activity.keyCheck(indicativo, true, {});
    else if (!failure.isEmpty())
        m_parts->activity.keyCheck(indicativo, false, failure);
    else
        m_parts->activity.keyCheck(indicativo, false, QStringLiteral("respuesta: ") + QString::fromLatin1(answer));
    return answer;
}

void LinkServices::loadSettings(const std::function<void(SettingField, const QString&)>& setField) {
    m_parts->store.load(setField);
    bool retry = true;
    try {
        retry = m_parts->store.loadRetry();
    } catch (const RegistryError&) {
        // A value of the wrong type counts as missing: on.
    }
    m_parts->outbox.setEnabled(retry);
}

void LinkServices::storeSettings() {
    m_parts->store.store([this](SettingField field) { return m_fields.text(field); });
    m_parts->store.storeRetry(m_parts->outbox.enabled());
}

bool LinkServices::loadConnectAtStart() {
    return m_parts->store.loadConnectAtStart();
}

void LinkServices::storeConnectAtStart(bool on) {
    m_parts->store.storeConnectAtStart(on);
}

ActivitySource* LinkServices::activity() {
    return &m_parts->activity;
}

bool LinkServices::retryUnsent() const {
    return m_parts->outbox.enabled();
}

void LinkServices::setRetryUnsent(bool on) {
    m_parts->outbox.setEnabled(on);
}

bool LinkServices::listenerRunning() const {
    return m_parts->listener.isRunning();
}

quint16 LinkServices::listenerPort() const {
    return m_parts->listener.port();
}

} // namespace mvkl
