#pragma once

#include <QByteArray>
#include <QNetworkCookieJar>
#include <QUrl>

#include <memory>
#include <vector>

namespace mvkl {

// The cookies that answers set, held in memory, with Qt's rules for domain,
// path, expiry and Secure (sent over https only). http and https keep
// separate cookies, as if they were different sites. Not thread-safe: the
// HTTP client's lock guards it.
class CookieStore {
public:
    // Keeps the cookies of the answer's Set-Cookie values; the request's
    // `address` gives the default domain and path.
    void keep(const QString& address, const std::vector<QByteArray>& setCookieValues);

    // The Cookie header value for `address` ("a=1; b=2"), empty when none
    // matches. The address is read as a URL only once some cookie was kept:
    // most logbooks set none, and a request then pays nothing for them.
    QByteArray header(const QString& address) const;

private:
    QNetworkCookieJar& jarFor(const QUrl& url) const;

    // Used as plain objects, never through signals.
    std::unique_ptr<QNetworkCookieJar> m_http = std::make_unique<QNetworkCookieJar>();
    std::unique_ptr<QNetworkCookieJar> m_https = std::make_unique<QNetworkCookieJar>();
    bool m_keptAny = false;
};

} // namespace mvkl
