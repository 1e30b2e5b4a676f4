#include "service/CookieStore.h"

#include <QNetworkCookie>

namespace mvkl {

QNetworkCookieJar& CookieStore::jarFor(const QUrl& url) const {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? *m_https : *m_http;
}

void CookieStore::keep(const QUrl& url, const std::vector<QByteArray>& setCookieValues) {
    QList<QNetworkCookie> cookies;
    for (const QByteArray& value : setCookieValues)
        cookies += QNetworkCookie::parseCookies(value);
    if (!cookies.isEmpty())
        jarFor(url).setCookiesFromUrl(cookies, url);
}

QByteArray CookieStore::header(const QUrl& url) const {
    QByteArray value;
    for (const QNetworkCookie& cookie : jarFor(url).cookiesForUrl(url)) {
        if (!value.isEmpty())
            value += "; ";
        value += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return value;
}

} // namespace mvkl
