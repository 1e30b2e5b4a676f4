#include "rig/RigctldRig.h"

#include "rig/LineConnection.h"
#include "rig/RigctldAnswer.h"
#include "service/FailureReason.h"
#include "service/HostLookup.h"
#include "service/HttpConnection.h"
#include "service/HttpError.h"

#include <boost/beast/core/error.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

namespace mvkl {

// The extended protocol (a "+" before each command) rather than the plain
// one: every answer, to a get or a set, a success or an error, ends with its
// own "RPRT n" line, so the reader needs no count of each command's value
// lines (which differ between commands and could differ between versions),
// and the echoed command name on its first line shows that the answer belongs
// to the command just sent. Long command names ("\get_freq") make that echo
// the very name sent.

namespace {

using Clock = LineConnection::Clock;

constexpr std::chrono::milliseconds kBeforeConnectingAgain{50};

// A rig's word for a mode or a VFO: one token, so that nothing in it can end
// the command line and start another.
bool isToken(const QString& text) {
    if (text.isEmpty() || text.size() > 32)
        return false;
    for (QChar c : text) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'_')
            return false;
    }
    return true;
}

QString hostAndPort(const QString& host, unsigned short port) {
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

RigError refused(int code) {
    return RigError(QStringLiteral("la radio rechazó la orden (error Hamlib %1)").arg(code).toStdString(),
                    RigError::Kind::Refused);
}

RigError refusedHere(const QString& reason) {
    return RigError(reason.toStdString(), RigError::Kind::Refused);
}

std::optional<double> numberFrom(const QString& value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace

RigctldRig::RigctldRig(QString host, unsigned short port, RigLimits limits)
    : m_host(std::move(host)), m_port(port), m_limits(limits) {}

RigctldRig::~RigctldRig() = default;

void RigctldRig::unreachable(const QString& reason) {
    m_connection.reset();
    throw RigError(
        (QStringLiteral("rigctld en ") + hostAndPort(m_host, m_port) + QStringLiteral(": ") + reason).toStdString(),
        RigError::Kind::Unreachable);
}

void RigctldRig::connect() {
    const auto deadline = Clock::now() + m_limits.connect;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
    try {
        for (const auto& address : resolveAny(m_host.toStdString(), deadline))
            endpoints.emplace_back(address, m_port);
    } catch (const HttpError& e) {
        unreachable(failureReason(e).text);
    }
    auto connection = std::make_unique<LineConnection>();
    const auto ec = connection->connect(endpoints, deadline);
    if (ec == boost::beast::error::timeout)
        unreachable(QStringLiteral("sin conexión: tiempo agotado"));
    if (ec)
        unreachable(QStringLiteral("sin conexión: ") + QString::fromStdString(systemErrorText(ec)));
    m_connection = std::move(connection);
}

QStringList RigctldRig::command(const QString& name, const QString& arguments) {
    if (!m_connection)
        connect();
    if (auto values = exchange(name, arguments, true))
        return *values;
    // The daemon closed the connection before a word of answer: a kept one it
    // had closed (it was restarted, say), or a new one it dropped at once, as
    // rigctld 4.5 now and then does to a client that connects just as another
    // leaves. The command never reached it: once more, on a new connection,
    // a moment later.
    std::this_thread::sleep_for(kBeforeConnectingAgain);
    connect();
    return *exchange(name, arguments, false);
}

std::optional<QStringList> RigctldRig::exchange(const QString& name, const QString& arguments, bool mayRetry) {
    const auto deadline = Clock::now() + m_limits.answer;
    const QString line = QStringLiteral("+\\") + name + (arguments.isEmpty() ? QString() : u' ' + arguments) + u'\n';
    bool answered = false;
    auto failed = [&](const boost::system::error_code& ec) {
        if (ec == boost::beast::error::timeout)
            unreachable(
                QStringLiteral("tiempo agotado: sin respuesta en %1 s").arg((m_limits.answer.count() + 999) / 1000));
        if (ec == boost::asio::error::not_found)
            unreachable(QStringLiteral("respuesta no válida"));
        unreachable(QStringLiteral("conexión cortada: ") + QString::fromStdString(systemErrorText(ec)));
    };
    auto closedUnanswered = [&](const boost::system::error_code& ec) {
        return mayRetry && !answered &&
               (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset ||
                ec == boost::asio::error::broken_pipe);
    };
    if (const auto ec = m_connection->send(line.toLatin1(), deadline)) {
        if (closedUnanswered(ec))
            return std::nullopt;
        failed(ec);
    }
    RigctldAnswer answer(name);
    for (;;) {
        QByteArray received;
        if (const auto ec = m_connection->readLine(received, deadline)) {
            if (closedUnanswered(ec))
                return std::nullopt;
            failed(ec);
        }
        answered = true;
        const auto step = answer.take(received);
        if (step == RigctldAnswer::Step::Unreadable)
            unreachable(QStringLiteral("respuesta no válida"));
        if (step == RigctldAnswer::Step::Done)
            break;
    }
    if (answer.code() != 0)
        throw refused(answer.code());
    return answer.values();
}

std::int64_t RigctldRig::frequencyFrom(const QString& value) {
    const auto hz = numberFrom(value);
    if (!hz || *hz < 0 || *hz > static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2))
        unreachable(QStringLiteral("respuesta no válida: frecuencia \"%1\"").arg(value));
    return std::llround(*hz);
}

RigReading RigctldRig::read() {
    RigReading reading;
    auto first = [this](const QStringList& values) {
        if (values.isEmpty())
            unreachable(QStringLiteral("respuesta no válida"));
        return values.first();
    };
    reading.frequencyHz = frequencyFrom(first(command(QStringLiteral("get_freq"))));
    reading.mode = first(command(QStringLiteral("get_mode")));

    // A rig without split says so by refusing the question.
    try {
        reading.split = first(command(QStringLiteral("get_split_vfo"))) == QLatin1String("1");
    } catch (const RigError& e) {
        if (e.kind() != RigError::Kind::Refused)
            throw;
    }
    if (reading.split) {
        reading.txFrequencyHz = frequencyFrom(first(command(QStringLiteral("get_split_freq"))));
        try {
            reading.txMode = first(command(QStringLiteral("get_split_mode")));
        } catch (const RigError& e) {
            if (e.kind() != RigError::Kind::Refused)
                throw;
        }
    }

    // The level is a fraction of the rig's range; the rig's backend knows
    // what it is in watts on the band and in the mode it transmits in.
    try {
        const QString level = first(command(QStringLiteral("get_level"), QStringLiteral("RFPOWER")));
        const std::int64_t txHz = reading.split ? reading.txFrequencyHz : reading.frequencyHz;
        const QString txMode = reading.split && !reading.txMode.isEmpty() ? reading.txMode : reading.mode;
        if (numberFrom(level) && isToken(txMode)) {
            const auto milliwatts = numberFrom(
                first(command(QStringLiteral("power2mW"), level + u' ' + QString::number(txHz) + u' ' + txMode)));
            if (milliwatts && *milliwatts >= 0)
                reading.powerWatts = *milliwatts / 1000.0;
        }
    } catch (const RigError& e) {
        if (e.kind() != RigError::Kind::Refused)
            throw;
    }
    return reading;
}

void RigctldRig::setFrequency(std::int64_t hz) {
    if (hz <= 0)
        throw refusedHere(QStringLiteral("frecuencia no válida: %1 Hz").arg(hz));
    command(QStringLiteral("set_freq"), QString::number(hz));
}

void RigctldRig::setMode(const QString& rigMode) {
    if (!isToken(rigMode))
        throw refusedHere(QStringLiteral("modo no válido: \"%1\"").arg(rigMode));
    // Passband 0: the rig's own for that mode.
    command(QStringLiteral("set_mode"), rigMode + QStringLiteral(" 0"));
}

void RigctldRig::setVfo(const QString& vfo) {
    if (!isToken(vfo))
        throw refusedHere(QStringLiteral("VFO no válido: \"%1\"").arg(vfo));
    command(QStringLiteral("set_vfo"), vfo);
}

void RigctldRig::setPower(double watts) {
    if (!std::isfinite(watts) || watts < 0 || watts > 100'000)
        throw refusedHere(QStringLiteral("potencia no válida: %1 W").arg(watts));
    // The level is a fraction of the rig's range on the band and in the
    // mode in use: the backend turns watts into it.
    const QStringList frequency = command(QStringLiteral("get_freq"));
    const QStringList mode = command(QStringLiteral("get_mode"));
    if (frequency.isEmpty() || mode.isEmpty() || !isToken(mode.first()))
        unreachable(QStringLiteral("respuesta no válida"));
    const QString milliwatts = QString::number(std::llround(watts * 1000.0));
    const QStringList level =
        command(QStringLiteral("mW2power"),
                milliwatts + u' ' + QString::number(frequencyFrom(frequency.first())) + u' ' + mode.first());
    const auto fraction = level.isEmpty() ? std::nullopt : numberFrom(level.first());
    if (!fraction || *fraction < 0)
        unreachable(QStringLiteral("respuesta no válida: nivel de potencia"));
    command(QStringLiteral("set_level"), QStringLiteral("RFPOWER ") + QString::number(*fraction, 'f', 6));
}

void RigctldRig::disconnect() {
    m_connection.reset();
}

} // namespace mvkl
