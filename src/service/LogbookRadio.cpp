#include "service/LogbookRadio.h"

#include "service/HttpAddress.h"
#include "service/HttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace mvkl {

namespace {

// servidor "/" indicativo "/index.php/api/" tail, as the QSO upload builds its address.
QString apiAddress(const RadioAccount& account, const QString& tail) {
    return HttpAddress::withScheme(account.servidor) + u'/' + account.indicativo + QLatin1String("/index.php/api/") +
           tail;
}

// Everything but letters, digits and "-._~" encoded, so that no value can
// add a path segment or a query; "." and ".." encoded too, as a server may
// take them for this or the parent folder.
QString pathSegment(const QString& value) {
    const bool dots = value == QLatin1String(".") || value == QLatin1String("..");
    return QString::fromLatin1(QUrl::toPercentEncoding(value, {}, dots ? "." : ""));
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The answer's JSON object; throws when the body is not one or its status is not "success".
QJsonObject successfulAnswer(const HttpResponse& response) {
    QByteArray body = response.body;
    if (body.startsWith("\xEF\xBB\xBF")) // a byte-order mark some servers put before their output
        body.remove(0, 3);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("la respuesta del servidor no es JSON válido");
    QJsonObject answer = document.object();
    if (answer.value(QLatin1String("status")).toString() != QLatin1String("success")) {
        const QString reason = answer.value(QLatin1String("reason")).toString();
        throw std::runtime_error(reason.isEmpty() ? std::string("el servidor no aceptó la petición")
                                                  : "el servidor no aceptó la petición: " + reason.toStdString());
    }
    return answer;
}

// A value the logbook may send as a string or as a number, as text: a whole
// number without a fraction.
QString textOf(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    if (!value.isDouble())
        return {};
    constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();
    const qint64 whole = value.toInteger(kNotWhole);
    if (whole != kNotWhole)
        return QString::number(whole);
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

std::optional<double> numberOf(const QJsonValue& value) {
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<std::int64_t> hertzOf(const QJsonValue& value) {
    if (value.isString()) {
        bool ok = false;
        const qint64 whole = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return whole;
    }
    const auto number = numberOf(value);
    // Past this a double no longer holds whole hertz, and no radio tunes there.
    if (!number || std::abs(*number) > 9e15)
        return std::nullopt;
    return std::llround(*number);
}

std::optional<RadioCommand> commandOf(const QJsonValue& item) {
    if (!item.isObject())
        return std::nullopt;
    const QJsonObject fields = item.toObject();
    RadioCommand command;
    command.id = textOf(fields.value(QLatin1String("id")));
    if (command.id.isEmpty())
        return std::nullopt; // nothing could report on it
    command.type = textOf(fields.value(QLatin1String("command_type"))).trimmed();
    command.frequencyHz = hertzOf(fields.value(QLatin1String("frequency")));
    command.mode = textOf(fields.value(QLatin1String("mode"))).trimmed();
    command.vfo = textOf(fields.value(QLatin1String("vfo"))).trimmed();
    command.powerWatts = numberOf(fields.value(QLatin1String("power")));
    return command;
}

// The logbook's ids are numbers; one that is all digits goes back as a
// number, anything else (leading zeros included) as the text it came as.
QJsonValue commandIdValue(const QString& id) {
    const bool digits =
        !id.isEmpty() && std::all_of(id.begin(), id.end(), [](QChar c) { return c.isDigit() && c.unicode() < 0x80; });
    if (digits && (id.size() == 1 || id.front() != u'0')) {
        bool ok = false;
        const qint64 number = id.toLongLong(&ok);
        if (ok)
            return QJsonValue(number);
    }
    return id;
}

QString progressText(CommandProgress progress) {
    switch (progress) {
    case CommandProgress::Processing:
        return QStringLiteral("PROCESSING");
    case CommandProgress::Completed:
        return QStringLiteral("COMPLETED");
    case CommandProgress::Failed:
        break;
    }
    return QStringLiteral("FAILED");
}

QByteArray radioStatusBody(const QString& key, const QString& radioName, const RadioStatus& status) {
    QJsonObject body{
        {QLatin1String("key"), key},
        {QLatin1String("radio"), radioName},
        {QLatin1String("frequency"), QJsonValue(qint64{status.frequencyHz})},
        {QLatin1String("mode"), status.mode},
    };
    if (status.powerWatts && std::isfinite(*status.powerWatts) && *status.powerWatts >= 0) {
        const double tenths = std::round(*status.powerWatts * 10);
        // Whole watts as an integer: "100", never "100.0".
        if (std::fmod(tenths, 10) == 0)
            body.insert(QLatin1String("power"), QJsonValue(static_cast<qint64>(tenths / 10)));
        else
            body.insert(QLatin1String("power"), tenths / 10);
    }
    if (status.rxFrequencyHz) {
        body.insert(QLatin1String("frequency_rx"), QJsonValue(qint64{*status.rxFrequencyHz}));
        if (!status.rxMode.isEmpty())
            body.insert(QLatin1String("mode_rx"), status.rxMode);
    }
    return compact(body);
}

} // namespace

LogbookRadio::LogbookRadio(HttpClient& http) : m_http(http) {
    m_http.setContentType("application/json", {});
}

void LogbookRadio::postStatus(const RadioAccount& account, const RadioStatus& status) {
    successfulAnswer(m_http.postKept(apiAddress(account, QStringLiteral("radio")),
                                     radioStatusBody(account.claveApi, account.radioName, status)));
}

std::vector<RadioCommand> LogbookRadio::pendingCommands(const RadioAccount& account) {
    const QString address =
        apiAddress(account, QLatin1String("radio_commands_pending_by_name/") + pathSegment(account.claveApi) + u'/' +
                                pathSegment(account.radioName));
    const QJsonObject answer = successfulAnswer(m_http.get(address));
    const QJsonValue list = answer.value(QLatin1String("commands"));
    if (!list.isArray())
        throw std::runtime_error("la respuesta del servidor no trae la lista de órdenes");
    std::vector<RadioCommand> commands;
    for (const QJsonValue& item : list.toArray()) {
        if (auto command = commandOf(item))
            commands.push_back(std::move(*command));
    }
    return commands;
}

void LogbookRadio::reportCommand(const RadioAccount& account, const QString& commandId, CommandProgress progress,
                                 const QString& errorMessage) {
    QJsonObject body{
        {QLatin1String("command_id"), commandIdValue(commandId)},
        {QLatin1String("status"), progressText(progress)},
    };
    if (progress == CommandProgress::Failed)
        body.insert(QLatin1String("error_message"), errorMessage);
    successfulAnswer(m_http.postKept(
        apiAddress(account, QLatin1String("radio_commands/update_status/") + pathSegment(account.claveApi)),
        compact(body)));
}

} // namespace mvkl
