#include "service/QsoRequest.h"

#include "service/HttpAddress.h"

#include "adif/AdifField.h"

namespace mvkl {

QString editQsoRecord(const QString& record, const QString& operador) {
    QString edited = record;
    // Exact and case-sensitive, in names and data alike; the length parts stay.
    edited.replace(QLatin1String("submode"), QLatin1String("mode"));
    edited.replace(QLatin1String("comment"), QLatin1String("notes"));
    return EnterCampoAdif(QStringLiteral("operator"), operador, edited);
}

QString jsonStringContent(const QString& text) {
    static const char kHex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size() + text.size() / 8 + 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (u < 0x20) {
                out += QLatin1String("\\u00");
                out += QLatin1Char(kHex[u >> 4]);
                out += QLatin1Char(kHex[u & 0xF]);
            } else {
                out += c;
            }
        }
    }
    return out;
}

QString qsoBody(const QString& key, const QString& profile, const QString& record) {
    return QLatin1String("{\"key\": \"") + jsonStringContent(key) + QLatin1String("\",\"station_profile_id\": \"") +
           jsonStringContent(profile) + QLatin1String("\",\"type\": \"adif\",\"string\": \"") +
           jsonStringContent(record) + QLatin1String("\"}");
}

QString qsoAddress(const QString& servidor, const QString& indicativo) {
    return HttpAddress::withScheme(servidor) + u'/' + indicativo + QLatin1String("/index.php/api/qso");
}

} // namespace mvkl
