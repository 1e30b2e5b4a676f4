#include "service/CookieStore.h"

#include <QNetworkCookie>

namespace mvkl {

QNetworkCookieJar& CookieStore::jarFor(const QUrl& url) const {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? *m_https : *m_http;
}

void CookieStore::keep(const QString& address, const std::vector<QByteArray>& setCookieValues) {
    QList<QNetworkCookie> cookies;
    for (const QByteArray& value : setCookieValues)
        cookies += QNetworkCookie::parseCookies(value);
    if (cookies.isEmpty())
        return;
    const QUrl url(address);
    if (jarFor(url).setCookiesFromUrl(cookies, url))
        m_keptAny = true;
}

QByteArray CookieStore::header(const QString& address) const {
    if (!m_keptAny)
        return {};
    const QUrl url(address);
    QByteArray value;
    for (const QNetworkCookie& cookie : jarFor(url).cookiesForUrl(url)) {
        if (!value.isEmpty())
            value += "; ";
        value += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return value;
}

} // namespace mvkl
