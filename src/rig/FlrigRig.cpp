#include "rig/FlrigRig.h"

#include "rig/RigModes.h"
#include "service/FailureReason.h"
#include "service/HttpClient.h"

#include <cmath>
#include <limits>
#include <optional>

namespace mvkl {

// The methods used, from flrig's published list:
//   rig.get_vfo, rig.get_mode       the VFO in use: frequency (a string of Hz), mode
//   rig.get_split, rig.get_AB       split on (1) or off, and which VFO is in use ("A" or "B")
//   rig.get_vfoA/B, get_modeA/B     the other VFO, the transmit side when split
//   rig.get_power                   the power control's setting, in watts
//   rig.get_modes                   the rig's own names of its modes
//   rig.set_vfo (double, Hz)        the VFO in use; in every version's list, unlike rig.set_frequency
//   rig.set_mode (string)           a mode by the rig's name of it
//   rig.set_AB ("A" or "B")         which VFO is in use
//   rig.set_power (int, watts)
// The plain setters rather than their rig.set_verify_* twins, which hold the
// answer until the rig has confirmed the change: a slow rig would run into
// our time limits with a change that is under way.

namespace {

constexpr std::size_t kMaxAnswer = 1 << 20;

QString hostAndPort(const QString& host, unsigned short port) {
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

std::optional<double> numberFrom(const QString& value) {
    bool ok = false;
    const double number = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace

FlrigRig::FlrigRig(QString host, unsigned short port, RigLimits limits)
    : m_url(QStringLiteral("http://") + hostAndPort(host, port) + QStringLiteral("/RPC2")),
      m_where(QStringLiteral("flrig en ") + hostAndPort(host, port)), m_limits(limits) {
    disconnect();
}

FlrigRig::~FlrigRig() = default;

void FlrigRig::unreachable(const QString& reason) const {
    throw RigError((m_where + QStringLiteral(": ") + reason).toStdString(), RigError::Kind::Unreachable);
}

XmlRpcAnswer FlrigRig::call(const QString& method, const std::vector<XmlRpcParam>& params) {
    HttpResponse response;
    try {
        response = m_http->post(m_url, xmlRpcCall(method, params));
    } catch (const HttpError& e) {
        // The reason's hint for an unusable address names the logbook's fields.
        unreachable(e.kind() == HttpError::Kind::Address ? QStringLiteral("dirección no válida")
                                                         : failureReason(e).text);
    }
    XmlRpcAnswer answer;
    try {
        answer = parseXmlRpcAnswer(response.body);
    } catch (const XmlRpcError& e) {
        unreachable(QStringLiteral("respuesta no válida a %1: %2").arg(method, QString::fromStdString(e.what())));
    }
    if (answer.fault)
        throw RigError(QStringLiteral("flrig rechazó la orden %1: %2")
                           .arg(method, answer.value.isEmpty() ? QStringLiteral("sin motivo") : answer.value)
                           .toStdString(),
                       RigError::Kind::Refused);
    return answer;
}

std::optional<XmlRpcAnswer> FlrigRig::ask(const QString& method) {
    try {
        return call(method);
    } catch (const RigError& e) {
        if (e.kind() != RigError::Kind::Refused)
            throw;
        return std::nullopt;
    }
}

std::int64_t FlrigRig::frequencyFrom(const QString& value) const {
    const auto hz = numberFrom(value);
    if (!hz || *hz < 0 || *hz > static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2))
        unreachable(QStringLiteral("respuesta no válida: frecuencia \"%1\"").arg(value));
    return std::llround(*hz);
}

RigReading FlrigRig::read() {
    RigReading reading;
    reading.frequencyHz = frequencyFrom(call(QStringLiteral("rig.get_vfo")).value);
    reading.mode = call(QStringLiteral("rig.get_mode")).value.trimmed();
    if (const auto split = ask(QStringLiteral("rig.get_split")))
        reading.split = numberFrom(split->value).value_or(0) != 0;
    if (reading.split) {
        // The VFO in use receives; the other one transmits.
        const auto inUse = ask(QStringLiteral("rig.get_AB"));
        const bool onB = inUse && inUse->value.trimmed().compare(QLatin1String("B"), Qt::CaseInsensitive) == 0;
        const QString other = onB ? QStringLiteral("A") : QStringLiteral("B");
        reading.txFrequencyHz = frequencyFrom(call(QStringLiteral("rig.get_vfo") + other).value);
        if (const auto mode = ask(QStringLiteral("rig.get_mode") + other))
            reading.txMode = mode->value.trimmed();
    }
    if (const auto power = ask(QStringLiteral("rig.get_power"))) {
        const auto watts = numberFrom(power->value);
        if (watts && *watts >= 0)
            reading.powerWatts = *watts;
    }
    return reading;
}

void FlrigRig::setFrequency(std::int64_t hz) {
    if (hz <= 0)
        throw RigError(QStringLiteral("frecuencia no válida: %1 Hz").arg(hz).toStdString(), RigError::Kind::Refused);
    call(QStringLiteral("rig.set_vfo"), {XmlRpcParam::real(static_cast<double>(hz))});
}

void FlrigRig::setMode(const QString& rigMode) {
    if (rigMode.trimmed().isEmpty())
        throw RigError("modo no válido: \"\"", RigError::Kind::Refused);
    // flrig takes the rig maker's names: PKTUSB may be "USB-D" or "DATA-U".
    QString mode = rigMode.trimmed();
    if (const auto offered = ask(QStringLiteral("rig.get_modes")))
        mode = rigModeAmong(mode, offered->items);
    call(QStringLiteral("rig.set_mode"), {XmlRpcParam::string(mode)});
}

void FlrigRig::setVfo(const QString& vfo) {
    const QString name = vfo.trimmed().toUpper();
    if (name != QLatin1String("VFOA") && name != QLatin1String("VFOB"))
        throw RigError(QStringLiteral("VFO no válido: \"%1\"").arg(vfo).toStdString(), RigError::Kind::Refused);
    call(QStringLiteral("rig.set_AB"), {XmlRpcParam::string(name.right(1))});
}

void FlrigRig::setPower(double watts) {
    if (!std::isfinite(watts) || watts < 0 || watts > 100'000)
        throw RigError(QStringLiteral("potencia no válida: %1 W").arg(watts).toStdString(), RigError::Kind::Refused);
    call(QStringLiteral("rig.set_power"), {XmlRpcParam::integer(std::llround(watts))});
}

void FlrigRig::disconnect() {
    m_http = std::make_unique<HttpClient>(HttpLimits{m_limits.connect, m_limits.answer, 64 * 1024, kMaxAnswer});
    m_http->setContentType("text/xml", {});
}

} // namespace mvkl
