#include "service/FailureReason.h"

#include "service/HttpClient.h"
#include "service/HttpError.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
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

bool looksLikeHtml(const QByteArray& body, const QByteArray& contentType) {
    if (contentType.toLower().contains("html"))
        return true;
    const QByteArray start = body.left(256).trimmed().toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html");
}

// The text a browser would show of a piece of HTML, on one line: scripts,
// styles, comments and tags gone, the common character references read.
QString htmlText(QString html) {
    static const QRegularExpression hidden(QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1\\s*>|<!--.*?-->"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);"));
    html.remove(hidden);
    html.replace(tag, QStringLiteral(" "));
    QString text;
    qsizetype last = 0;
    for (auto it = reference.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        text += html.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QString name = m.captured(1);
        bool ok = false;
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                          : name.startsWith(u'#')                                   ? name.mid(1).toUInt(&ok, 10)
                                                                                    : 0;
        static const QHash<QString, QString> named{
            {QStringLiteral("amp"), QStringLiteral("&")},  {QStringLiteral("lt"), QStringLiteral("<")},
            {QStringLiteral("gt"), QStringLiteral(">")},   {QStringLiteral("quot"), QStringLiteral("\"")},
            {QStringLiteral("apos"), QStringLiteral("'")}, {QStringLiteral("nbsp"), QStringLiteral(" ")}};
        if (ok && code > 0 && code <= 0x10FFFF) {
            const char32_t character = code;
            text += QString::fromUcs4(&character, 1);
        } else {
            text += named.value(name.toLower(), m.captured(0));
        }
    }
    text += html.mid(last);
    return text.simplified();
}

// An HTML error page: its title, else its first heading, else its text.
QString htmlReason(const QByteArray& body, const QByteArray& contentType) {
    HttpResponse answer;
    answer.contentType = contentType;
    answer.body = body;
    const QString html = HttpClient::decodeBody(answer);
    static const QRegularExpression parts[] = {
        QRegularExpression(QStringLiteral("<title\\b[^>]*>(.*?)</title\\s*>"),
                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(QStringLiteral("<h([1-6])\\b[^>]*>(.*?)</h\\1\\s*>"),
                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption),
    };
    for (const QRegularExpression& part : parts) {
        const QRegularExpressionMatch m = part.match(html);
        if (m.hasMatch()) {
            const QString text = htmlText(m.captured(m.lastCapturedIndex()));
            if (!text.isEmpty())
                return text;
        }
    }
    return htmlText(html);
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
    if (reason.isEmpty() && looksLikeHtml(body, contentType))
        reason = htmlReason(body, contentType);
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

QString notStoredReason(const QString& answer) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    const QJsonValue count = object.value(QLatin1String("imported_count"));
    const bool none = (count.isDouble() && count.toDouble() == 0) ||
                      (count.isString() && count.toString().trimmed() == QLatin1String("0"));
    if (!none)
        return {};
    const QString head = QStringLiteral("el logbook no guardó un QSO nuevo");
    const QJsonArray messages = object.value(QLatin1String("messages")).toArray();
    const QString first = messages.isEmpty() ? QString() : plainLine(htmlText(messages.first().toString()));
    return first.isEmpty() ? head : head + QStringLiteral(": ") + first;
}

} // namespace mvkl
