#include "service/CookieStore.h"

#include <QNetworkCookie>

namespace mvkl {

void CookieStore::keep(const QUrl& url, const std::vector<QByteArray>& setCookieValues) {
    QList<QNetworkCookie> cookies;
    for (const QByteArray& value : setCookieValues)
        cookies += QNetworkCookie::parseCookies(value);
    if (!cookies.isEmpty())
        m_jar.setCookiesFromUrl(cookies, url);
}

QByteArray CookieStore::header(const QUrl& url) const {
    QByteArray value;
    for (const QNetworkCookie& cookie : m_jar.cookiesForUrl(url)) {
        if (!value.isEmpty())
            value += "; ";
        value += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return value;
}

} // namespace mvkl
