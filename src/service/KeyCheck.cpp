#include "service/KeyCheck.h"

#include "service/FailureReason.h"
#include "service/HttpAddress.h"
#include "service/HttpClient.h"
#include "service/XmlDocument.h"
#include "text/CodePage.h"

#include <QStringDecoder>

namespace mvkl {

namespace {

// The answer is a few short elements; anything this long is no key-check
// answer, and the window's thread must not spend long parsing it.
constexpr std::size_t kAnswerLimit = 64 * 1024;

// An element's text as the result wants it: to the code page, read back as
// UTF-8, to the code page again. With a one-byte-per-character code page the
// middle step decodes the answer's own bytes, so a UTF-8 answer comes out
// exactly and any other encoding gives "?" for what is not UTF-8.
QByteArray resultText(const QString& text) {
    // An initial BOM is a character like any other here, not a marker to drop;
    // a sequence cut short at the end is invalid, not pending.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(toSystemCodePage(text));
    return toSystemCodePage(decoded);
}

} // namespace

QByteArray keyCheckFailureText() {
    // Already in Windows-1252: "ó" is the byte 0xF3.
    return QByteArrayLiteral("No ha sido posible conectarse al servidor, revise los datos de conexi\xF3n...");
}

QByteArray readKeyCheckAnswer(XmlDocument& xml, const QByteArray& body) {
    // Byte for character: neither the answer's charset nor its XML declaration counts.
    xml.loadFromText(fromSystemCodePage(body));
    XmlElement nodoPrincipal = xml.documentElement(QStringLiteral("auth"));

    // Any fault reading the status, whatever it is, falls back on the message;
    // a fault reading the message is the caller's.
    try {
        return resultText(nodoPrincipal.child(QStringLiteral("status")).value());
    } catch (...) {
    }
    return resultText(nodoPrincipal.child(QStringLiteral("message")).value());
}

QByteArray conecta(HttpClient& http, XmlDocument& xml, const QString& servidor, const QString& indicativo,
                   const QString& claveApi, FailureReason* failure, bool* unreachable) {
    // Joined as typed: nothing escaped, trimmed or checked. An address that
    // names https:// goes over TLS or not at all.
    const QString address = HttpAddress::withScheme(servidor) + QLatin1Char('/') + indicativo +
                            QStringLiteral("/index.php/api/auth/") + claveApi;
    const QByteArray consulta = toSystemCodePage(address);

    if (unreachable)
        *unreachable = false;
    QByteArray respuesta;
    try {
        respuesta = http.get(fromSystemCodePage(consulta), kAnswerLimit).body;
    } catch (const HttpError& e) {
        // Whatever went wrong with the request, the user gets the one text;
        // the activity list gets the reason.
        if (failure)
            *failure = failureReason(e, address.startsWith(QLatin1String("https://")));
        if (unreachable)
            *unreachable = logbookUnreachable(e);
        return keyCheckFailureText();
    } catch (...) {
        if (failure)
            *failure = {QStringLiteral("error desconocido"), false};
        return keyCheckFailureText();
    }
    return readKeyCheckAnswer(xml, respuesta);
}

} // namespace mvkl
