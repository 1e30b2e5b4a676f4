#include "service/FailureReason.h"

#include "service/HttpClient.h"
#include "service/HttpError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

namespace mvkl {

namespace {

constexpr qsizetype kReasonLength = 200;

// Line breaks and tabs become spaces, other control characters go, runs of
// spaces shrink to one.
QString plainLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t'))
            out += QLatin1Char(' ');
        else if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            out += c;
    }
    out = out.simplified();
    if (out.size() > kReasonLength)
        out.truncate(kReasonLength);
    return out;
}

QString jsonReason(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    for (const auto* key : {"reason", "message"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && !value.toString().trimmed().isEmpty())
            return value.toString();
    }
    return {};
}

QString xmlReason(const QByteArray& body) {
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            (reader.name() == QLatin1String("reason") || reader.name() == QLatin1String("message"))) {
            const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            if (!reader.hasError() && !text.trimmed().isEmpty())
                return text;
        }
    }
    return {};
}

QString withServiceReason(const QString& head, const QByteArray& body, const QByteArray& contentType) {
    const QString reason = serviceReason(body, contentType);
    return reason.isEmpty() ? head : head + QStringLiteral(": ") + reason;
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

bool logbookUnreachable(const HttpError& error) {
    using Kind = HttpError::Kind;
    return error.kind() == Kind::NoConnection || error.kind() == Kind::NameNotResolved ||
           error.kind() == Kind::TimeLimit;
}

QString serviceReason(const QByteArray& body, const QByteArray& contentType) {
    QString reason = jsonReason(body);
    if (reason.isEmpty())
        reason = xmlReason(body);
    if (reason.isEmpty()) {
        HttpResponse answer;
        answer.contentType = contentType;
        answer.body = body;
        reason = HttpClient::decodeBody(answer);
    }
    return plainLine(reason);
}

FailureReason failureReason(const HttpError& error, bool overHttps) {
    using Kind = HttpError::Kind;
    const QString detail = fromStd(error.detail());
    switch (error.kind()) {
    case Kind::Address:
        return {QStringLiteral("dirección no válida: revise Servidor e Indicativo"), false};
    case Kind::NoConnection:
        return {QStringLiteral("sin conexión: ") + (detail.isEmpty() ? QStringLiteral("sin respuesta") : detail), true};
    case Kind::NameNotResolved:
        return {QStringLiteral("sin conexión: nombre no resuelto"), true};
    case Kind::TimeLimit: {
        const auto seconds = (error.limit().count() + 999) / 1000;
        return {seconds > 0 ? QStringLiteral("tiempo agotado: sin respuesta en %1 s").arg(seconds)
                            : QStringLiteral("tiempo agotado"),
                true};
    }
    case Kind::BrokenBeforeAnswer:
        return {QStringLiteral("sin conexión: conexión cortada antes de la respuesta"), true};
    case Kind::TlsCertificate:
        return {QStringLiteral("certificado no válido: ") + detail, false};
    case Kind::TlsOther:
        return {QStringLiteral("error TLS: ") + detail, false};
    case Kind::BadAnswer:
        return {QStringLiteral("respuesta no válida: ") + (detail.isEmpty() ? fromStd(error.what()) : detail), false};
    case Kind::Status:
        break;
    }

    const int status = error.status();
    const bool retryable = status == 408 || status == 429 || (status >= 500 && status <= 599);
    if (status >= 300 && status <= 399 && !error.location().isEmpty()) {
        const QString location = plainLine(QString::fromLatin1(error.location()));
        const bool toHttps = location.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
        return {QStringLiteral("redirección a ") + location +
                    (toHttps && !overHttps ? QStringLiteral(": escriba https:// en Servidor") : QString()),
                false};
    }
    return {withServiceReason(QStringLiteral("HTTP %1").arg(status), error.body(), error.contentType()), retryable};
}

FailureReason notCreatedReason(int status, const QByteArray& body, const QByteArray& contentType) {
    const QString head = QStringLiteral("HTTP %1").arg(status);
    const QString reason = serviceReason(body, contentType);
    return {head + QStringLiteral(": ") + (reason.isEmpty() ? QStringLiteral("respuesta sin \"created\"") : reason),
            false};
}

} // namespace mvkl
