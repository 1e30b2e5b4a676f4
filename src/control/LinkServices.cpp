#include "control/LinkServices.h"

#include "control/ActivityLog.h"
#include "control/ConnectCommand.h"
#include "control/RadioLink.h"
#include "control/SettingsBridge.h"
#include "link/DuplicateCheck.h"
#include "link/RecordHandler.h"
#include "link/SenderFilter.h"
#include "outbox/Outbox.h"
#include "outbox/OutboxFile.h"
#include "service/FailureReason.h"
#include "service/HttpClient.h"
#include "service/KeyCheck.h"
#include "service/QsoUpload.h"
#include "service/XmlDocument.h"
#include "settings/RegistryFile.h"
#include "settings/SettingsSource.h"
#include "settings/SettingsStore.h"
#include "udp/UdpListener.h"

#include <optional>
#include <stdexcept>

namespace mvkl {

// Declared so that the listener, last, is the first to go: its handlings
// use everything above it.
struct LinkServices::Parts {
    Parts(const SettingsSource& fields, BodyCopySink& memo, BalloonSink& balloon, const QString& registryPath,
          const QString& outboxPath)
        : bridge(fields), upload(http, bridge, memo), handler(bridge, upload, balloon, senders), registry(registryPath),
          store(registry), outboxFile(outboxPath.isEmpty() ? OutboxFile::defaultPath() : outboxPath),
          outbox(outboxFile, upload, bridge, balloon), activity(outbox), radio(activity),
          listener([this](const QByteArray& data, const boost::asio::ip::udp::endpoint& sender) {
              handler.IdUDPServer1UDPRead(data, sender);
          }) {
        handler.setOutbox(&outbox);
        handler.setNotes(&activity);
        duplicates.setOutbox(&outbox);
        handler.setDuplicates(&duplicates);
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
    RadioLink radio;
    RadioSetup radioSetup;
    DuplicateCheck duplicates;
    QString multicast; // as typed
    bool sendDuplicates = false;
    UdpListener listener;
};

LinkServices::LinkServices(const SettingsSource& fields, BodyCopySink& memo, BalloonSink& balloon,
                           const QString& registryPath, const QString& outboxPath)
    : m_fields(fields), m_parts(std::make_unique<Parts>(fields, memo, balloon, registryPath, outboxPath)) {}

LinkServices::~LinkServices() {
    // No handling or retry may be under way while the parts go.
    m_parts->radio.stop();
    m_parts->listener.stop();
    m_parts->outbox.disconnect();
}

void LinkServices::startListener(quint16 port) {
    // A sender host that doesn't resolve is reported once per connect.
    if (!m_parts->listener.isRunning())
        m_parts->senders.restart();
    m_parts->http.reopen();
    if (m_parts->listener.isRunning()) {
        m_parts->listener.joinNewInterfaces();
    } else {
        const QString group = m_parts->multicast.trimmed();
        const auto address = multicastGroupAddress(group);
        if (!group.isEmpty() && !address)
            throw std::invalid_argument(multicastGroupMessage(group).toStdString());
        m_parts->listener.start(port, address ? std::optional(MulticastGroup{*address}) : std::nullopt);
    }
    m_parts->outbox.connect();
    startRadio();
}

void LinkServices::startRadio() {
    // A connect starts the radio's bridge afresh: what waits in the logbook is stale.
    const SettingTexts texts = m_fields.texts();
    const auto text = [&](SettingField field) { return texts[static_cast<std::size_t>(field)]; };
    m_parts->radio.start(text(SettingField::Servidor), text(SettingField::Indicativo), text(SettingField::ClaveApi),
                         m_parts->radioSetup);
}

void LinkServices::restartRadio() {
    if (m_parts->listener.isRunning())
        startRadio();
}

void LinkServices::stopListener() {
    m_parts->radio.stop();
    m_parts->listener.stop();
    m_parts->outbox.disconnect();
}

void LinkServices::shutDown() {
    m_parts->radio.stop();
    if (!m_parts->outbox.enabled()) {
        stopListener();
        return;
    }
    // Nothing waits on the logbook now: the record of a request under way
    // is kept as not sent, and so is every datagram not handled yet.
    m_parts->http.abandonRequests();
    for (const Datagram& datagram : m_parts->listener.stop())
        m_parts->handler.keepForLater(datagram.data, datagram.sender);
    m_parts->outbox.disconnect();
}

void LinkServices::openDocument() {
    m_parts->xml.open();
}

void LinkServices::closeDocument() {
    m_parts->xml.close();
}

QByteArray LinkServices::conecta(const QString& servidor, const QString& indicativo, const QString& claveApi,
                                 bool* unreachable) {
    FailureReason failure;
    QByteArray answer;
    m_keyCheckUnreachable = false;
    try {
        answer = mvkl::conecta(m_parts->http, m_parts->xml, servidor, indicativo, claveApi, &failure, unreachable);
    } catch (const std::exception& e) {
        m_parts->activity.keyCheck(indicativo, false,
                                   QStringLiteral("respuesta no válida: ") + QString::fromUtf8(e.what()));
        throw;
    }
    m_keyCheckUnreachable = failure.retryable;
    if (answer == "ok")
        m_parts->activity.keyCheck(indicativo, true, {});
    else if (!failure.text.isEmpty())
        m_parts->activity.keyCheck(indicativo, false, failure.text);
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
    // A value of the wrong type counts as missing, as the retry switch's does.
    try {
        setMulticastGroup(m_parts->store.loadMulticast());
    } catch (const RegistryError&) {
    }
    try {
        setSendDuplicates(m_parts->store.loadSendDuplicates());
    } catch (const RegistryError&) {
    }
    try {
        m_parts->radioSetup = m_parts->store.loadRadio();
    } catch (const RegistryError&) {
    }
}

void LinkServices::storeSettings() {
    // Stored as used: without spaces around the values.
    m_parts->store.store([this](SettingField field) { return m_fields.text(field).trimmed(); });
    m_parts->store.storeRetry(m_parts->outbox.enabled());
    m_parts->store.storeMulticast(m_parts->multicast.trimmed());
    m_parts->store.storeSendDuplicates(m_parts->sendDuplicates);
    const RadioSetup& radio = m_parts->radioSetup;
    m_parts->store.storeRadio({radio.kind.trimmed(), radio.address.trimmed(), radio.name.trimmed()});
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

QString LinkServices::multicastGroup() const {
    return m_parts->multicast;
}

void LinkServices::setMulticastGroup(const QString& group) {
    m_parts->multicast = group;
}

bool LinkServices::sendDuplicates() const {
    return m_parts->sendDuplicates;
}

void LinkServices::setSendDuplicates(bool on) {
    m_parts->sendDuplicates = on;
    m_parts->handler.setPostDuplicates(on);
}

RadioSetup LinkServices::radioSetup() const {
    return m_parts->radioSetup;
}

void LinkServices::setRadioSetup(const RadioSetup& setup) {
    m_parts->radioSetup = setup;
}

RadioLink* LinkServices::radio() {
    return &m_parts->radio;
}

std::vector<unsigned> LinkServices::listenerGroupInterfaces() const {
    return m_parts->listener.joinedInterfaces();
}

bool LinkServices::listenerRunning() const {
    return m_parts->listener.isRunning();
}

quint16 LinkServices::listenerPort() const {
    return m_parts->listener.port();
}

bool LinkServices::keyCheckUnreachable() const {
    return m_keyCheckUnreachable;
}

} // namespace mvkl
