#include "control/RadioLink.h"

#include "control/RadioNotes.h"
#include "outbox/OutboxClock.h"
#include "rig/RigChoice.h"
#include "service/HttpClient.h"
#include "service/LogbookRadio.h"

namespace mvkl {

namespace {

// A status a second: a logbook that takes longer is better asked again.
HttpLimits radioLimits() {
    HttpLimits limits;
    limits.connect = std::chrono::seconds(5);
    limits.answer = std::chrono::seconds(10);
    limits.body = std::size_t{1} << 20;
    return limits;
}

QString addressProblem(const RadioSetup& setup) {
    return QStringLiteral("dirección de la radio no válida: ") + setup.address.trimmed();
}

} // namespace

RadioLink::RadioLink(RadioNotes& notes) : m_notes(notes) {}

RadioLink::~RadioLink() {
    stop();
}

QString RadioLink::radioName(const RadioSetup& setup) {
    const QString name = setup.name.trimmed();
    return name.isEmpty() ? QStringLiteral("MVKLink") : name;
}

void RadioLink::start(const QString& servidor, const QString& indicativo, const QString& claveApi,
                      const RadioSetup& setup) {
    stop();
    const RigKind kind = rigKindFromSetting(setup.kind);
    if (kind == RigKind::Off)
        return;
    const auto address = rigAddressFromSetting(kind, setup.address.trimmed());
    if (!address) {
        m_notes.radioNote(RadioNotes::What::Unavailable, radioName(setup), addressProblem(setup));
        return;
    }
    if (!m_http) {
        m_http = std::make_unique<HttpClient>(radioLimits());
        m_logbook = std::make_unique<LogbookRadio>(*m_http);
    }
    HttpClient* http = m_http.get();
    m_bridge = std::make_unique<RadioBridge>(
        makeRig(kind, *address), *m_logbook,
        RadioAccount{servidor.trimmed(), indicativo.trimmed(), claveApi.trimmed(), radioName(setup)}, m_notes,
        SystemClock::instance(), [http] { http->abandonRequests(); }, [http] { http->reopen(); });
    m_bridge->setChangedCallback(m_changed);
    m_bridge->start();
    if (m_changed)
        m_changed();
}

void RadioLink::stop() {
    if (!m_bridge)
        return;
    m_bridge->stop();
    m_bridge.reset();
    if (m_changed)
        m_changed();
}

bool RadioLink::running() const {
    return m_bridge != nullptr;
}

RadioBridgeState RadioLink::state() const {
    return m_bridge ? m_bridge->state() : RadioBridgeState{};
}

void RadioLink::setChangedCallback(std::function<void()> changed) {
    m_changed = std::move(changed);
}

QString RadioLink::probe(const RadioSetup& setup) {
    const RigKind kind = rigKindFromSetting(setup.kind);
    if (kind == RigKind::Off)
        return QStringLiteral("Radio desactivada: elija rigctld o flrig.");
    const auto address = rigAddressFromSetting(kind, setup.address.trimmed());
    if (!address)
        return addressProblem(setup);
    try {
        const RigReading reading = makeRig(kind, *address)->read();
        QString text = QStringLiteral("La radio responde: ") + rigLine(reading);
        if (reading.split)
            text += QStringLiteral(", split: TX ") + rigLine({reading.txFrequencyHz, reading.txMode});
        if (reading.powerWatts)
            text += QStringLiteral(", ") + QString::number(*reading.powerWatts, 'f', 1).replace('.', ',') +
                    QStringLiteral(" W");
        return text + QLatin1Char('.');
    } catch (const RigError& error) {
        return QStringLiteral("La radio no responde: ") + QString::fromUtf8(error.what());
    }
}

} // namespace mvkl
