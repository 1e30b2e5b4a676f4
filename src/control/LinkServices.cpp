#include "control/LinkServices.h"

#include "control/SettingsBridge.h"
#include "link/RecordHandler.h"
#include "link/SenderFilter.h"
#include "link/UdpListener.h"
#include "service/HttpClient.h"
#include "service/KeyCheck.h"
#include "service/QsoUpload.h"
#include "service/XmlDocument.h"
#include "settings/RegistryFile.h"
#include "settings/SettingsSource.h"
#include "settings/SettingsStore.h"

namespace mvkl {

// Declared so that the listener, last, is the first to go: its handlings
// use everything above it.
struct LinkServices::Parts {
    Parts(const SettingsSource& fields, BodyCopySink& memo, BalloonSink& balloon, const QString& registryPath)
        : bridge(fields), upload(http, bridge, memo), handler(bridge, upload, balloon, senders), registry(registryPath),
          store(registry), listener([this](const QByteArray& data, const boost::asio::ip::udp::endpoint& sender) {
              handler.IdUDPServer1UDPRead(data, sender);
          }) {}

    SettingsBridge bridge;
    HttpClient http;
    QsoUpload upload;
    SenderFilter senders;
    RecordHandler handler;
    XmlDocument xml;
    RegistryFile registry;
    SettingsStore store;
    UdpListener listener;
};

LinkServices::LinkServices(const SettingsSource& fields, BodyCopySink& memo, BalloonSink& balloon,
                           const QString& registryPath)
    : m_fields(fields), m_parts(std::make_unique<Parts>(fields, memo, balloon, registryPath)) {}

LinkServices::~LinkServices() = default;

void LinkServices::startListener(quint16 port) {
    // A sender host that doesn't resolve is reported once per connect.
    if (!m_parts->listener.isRunning())
        m_parts->senders.restart();
    m_parts->listener.start(port);
}

void LinkServices::stopListener() {
    m_parts->listener.stop();
}

void LinkServices::openDocument() {
    m_parts->xml.open();
}

void LinkServices::closeDocument() {
    m_parts->xml.close();
}

QByteArray LinkServices::conecta(const QString& servidor, const QString& indicativo, const QString& claveApi) {
    return mvkl::conecta(m_parts->http, m_parts->xml, servidor, indicativo, claveApi);
}

void LinkServices::loadSettings(const std::function<void(SettingField, const QString&)>& setField) {
    m_parts->store.load(setField);
}

void LinkServices::storeSettings() {
    m_parts->store.store([this](SettingField field) { return m_fields.text(field); });
}

bool LinkServices::loadConnectAtStart() {
    return m_parts->store.loadConnectAtStart();
}

void LinkServices::storeConnectAtStart(bool on) {
    m_parts->store.storeConnectAtStart(on);
}

bool LinkServices::listenerRunning() const {
    return m_parts->listener.isRunning();
}

quint16 LinkServices::listenerPort() const {
    return m_parts->listener.port();
}

} // namespace mvkl
