#include "service/HttpContentType.h"

#include <QRegularExpression>

namespace mvkl {

HttpContentType HttpContentType::parse(const QByteArray& value) {
    HttpContentType result;
    const QList<QByteArray> parts = value.split(';');
    result.mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray charset = part.mid(equals + 1).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        result.charset = charset;
        break;
    }
    return result;
}

bool HttpContentType::isXml() const {
    return mediaType == "text/xml" || mediaType == "application/xml" || mediaType.endsWith("+xml");
}

QByteArray xmlDeclaredEncoding(const QByteArray& body) {
    // The declaration must open the document; a byte-order mark may precede it.
    qsizetype start = body.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (body.mid(start, 5) != "<?xml")
        return {};
    const qsizetype end = body.indexOf("?>", start);
    if (end < 0)
        return {};
    static const QRegularExpression encoding(QStringLiteral("\\sencoding\\s*=\\s*([\"'])([A-Za-z][A-Za-z0-9._-]*)\\1"));
    const auto match = encoding.match(QString::fromLatin1(body.mid(start, end - start)));
    return match.hasMatch() ? match.captured(2).toLatin1() : QByteArray();
}

} // namespace mvkl
