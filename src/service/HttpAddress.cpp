#include "service/HttpAddress.h"

#include "service/HttpClient.h"

namespace mvkl {

namespace {

const QString kHttp = QStringLiteral("http://");
const QString kHttps = QStringLiteral("https://");

unsigned short parsePort(const QString& text, const QString& url, unsigned short defaultPort) {
    // An empty port after ":" is the default one (RFC 3986).
    if (text.isEmpty())
        return defaultPort;
    unsigned value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9' || value > 65535)
            throw HttpError("address: bad port in " + url.toStdString(), HttpError::Kind::Address);
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value == 0 || value > 65535)
        throw HttpError("address: bad port in " + url.toStdString(), HttpError::Kind::Address);
    return static_cast<unsigned short>(value);
}

} // namespace

QString HttpAddress::hostHeader() const {
    QString text = ipv6 ? u'[' + host + u']' : host;
    if (port != (tls ? 443 : 80))
        text += u':' + QString::number(port);
    return text;
}

QString HttpAddress::withScheme(const QString& servidor) {
    if (servidor.startsWith(kHttp, Qt::CaseInsensitive) || servidor.startsWith(kHttps, Qt::CaseInsensitive))
        return servidor;
    return kHttp + servidor;
}

HttpAddress HttpAddress::parse(const QString& url) {
    HttpAddress address;
    address.tls = url.startsWith(kHttps, Qt::CaseInsensitive);
    if (!address.tls && !url.startsWith(kHttp, Qt::CaseInsensitive))
        throw HttpError("address: not an http:// or https:// address: " + url.toStdString(), HttpError::Kind::Address);

    const qsizetype start = address.tls ? kHttps.size() : kHttp.size();
    qsizetype slash = url.indexOf(u'/', start);
    if (slash < 0)
        slash = url.size();
    const QString authority = url.mid(start, slash - start);

    address.path = slash < url.size() ? url.mid(slash) : QStringLiteral("/");
    QString portText;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            throw HttpError("address: unclosed [ in " + url.toStdString(), HttpError::Kind::Address);
        address.host = authority.mid(1, close - 1);
        address.ipv6 = true;
        const QString rest = authority.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            throw HttpError("address: bad port in " + url.toStdString(), HttpError::Kind::Address);
        portText = rest.mid(1);
    } else {
        const qsizetype colon = authority.indexOf(u':');
        address.host = colon < 0 ? authority : authority.left(colon);
        portText = colon < 0 ? QString() : authority.mid(colon + 1);
    }
    if (address.host.isEmpty())
        throw HttpError("address: no host in " + url.toStdString(), HttpError::Kind::Address);
    address.port = parsePort(portText, url, address.tls ? 443 : 80);
    return address;
}

} // namespace mvkl
