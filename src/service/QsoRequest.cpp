#include "service/QsoRequest.h"

#include "service/HttpAddress.h"

#include "adif/AdifField.h"
#include "text/IntegerText.h"

#include <QStringBuilder>

#include <algorithm>

namespace mvkl {

namespace {

// The data length a field tag gives ("12" of <notes:12> or <notes:12:S>);
// 0 when it is not a number, so that the scan goes on right after the tag.
qsizetype tagDataLength(QStringView lengthPart) {
    try {
        return std::max(0, textToInt32(lengthPart.left(lengthPart.indexOf(u':'))));
    } catch (const ConversionError&) {
        return 0;
    }
}

QString renamedFieldName(QString name) {
    // Exact and case-sensitive: "SUBMODE" and "COMMENT" stay.
    name.replace(QLatin1String("submode"), QLatin1String("mode"));
    name.replace(QLatin1String("comment"), QLatin1String("notes"));
    return name;
}

// Field names only, the text between a tag's "<" and its first ":"; the
// data, skipped by the tag's length, are never touched.
QString renameQsoFields(const QString& record) {
    QString edited;
    edited.reserve(record.size());
    qsizetype pos = 0;
    while (pos < record.size()) {
        const qsizetype open = record.indexOf(u'<', pos);
        const qsizetype close = open < 0 ? -1 : record.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        const qsizetype colon = record.indexOf(u':', open + 1);
        edited += QStringView(record).mid(pos, open - pos);
        if (colon < 0 || colon > close) { // <eor>, <eoh>: no name to rename, no data
            edited += QStringView(record).mid(open, close + 1 - open);
            pos = close + 1;
            continue;
        }
        // The name is renamed; the length part and the data go on unchanged,
        // so data that holds either word keeps its length.
        const QStringView name = QStringView(record).mid(open + 1, colon - open - 1);
        edited += u'<';
        if (name.contains(QLatin1String("submode")) || name.contains(QLatin1String("comment")))
            edited += renamedFieldName(name.toString());
        else
            edited += name;
        const qsizetype dataEnd =
            std::min(record.size(), close + 1 + tagDataLength(QStringView(record).mid(colon + 1, close - colon - 1)));
        edited += QStringView(record).mid(colon, dataEnd - colon);
        pos = dataEnd;
    }
    edited += QStringView(record).mid(pos);
    return edited;
}

} // namespace

QString editQsoRecord(const QString& record, const QString& operador) {
    return EnterCampoAdif(QStringLiteral("operator"), operador, renameQsoFields(record));
}

QString jsonStringContent(const QString& text) {
    static const char kHex[] = "0123456789abcdef";
    const auto plain = [](char16_t u) { return u >= 0x20 && u != u'"' && u != u'\\'; };
    qsizetype first = 0;
    while (first < text.size() && plain(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text; // nothing to escape: the same text, not a copy

    QString out;
    out.reserve(text.size() + text.size() / 8 + 8);
    out.append(QStringView(text).left(first));
    for (qsizetype i = first; i < text.size();) {
        // The run of characters that go as they are, in one piece.
        qsizetype end = i;
        while (end < text.size() && plain(text.at(end).unicode()))
            ++end;
        out.append(QStringView(text).mid(i, end - i));
        if (end == text.size())
            break;
        const char16_t u = text.at(end).unicode();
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
            out += QLatin1String("\\u00");
            out += QLatin1Char(kHex[u >> 4]);
            out += QLatin1Char(kHex[u & 0xF]);
        }
        i = end + 1;
    }
    return out;
}

QString qsoBody(const QString& key, const QString& profile, const QString& record) {
    // Built in one piece: the record is copied once.
    return QLatin1String("{\"key\": \"") % jsonStringContent(key) % QLatin1String("\",\"station_profile_id\": \"") %
           jsonStringContent(profile) % QLatin1String("\",\"type\": \"adif\",\"string\": \"") %
           jsonStringContent(record) % QLatin1String("\"}");
}

QString qsoAddress(const QString& servidor, const QString& indicativo) {
    return HttpAddress::withScheme(servidor) % u'/' % indicativo % QLatin1String("/index.php/api/qso");
}

} // namespace mvkl
