#pragma once

#include <QByteArray>
#include <QNetworkCookieJar>
#include <QUrl>

#include <vector>

namespace mvkl {

// The cookies that answers set, held in memory, with Qt's rules for domain,
// path and expiry. Not thread-safe: the HTTP client's lock guards it.
class CookieStore {
public:
    // Keeps the cookies of the answer's Set-Cookie values; `url` gives the
    // default domain and path.
    void keep(const QUrl& url, const std::vector<QByteArray>& setCookieValues);

    // The Cookie header value for `url` ("a=1; b=2"), empty when none matches.
    QByteArray header(const QUrl& url) const;

private:
    QNetworkCookieJar m_jar; // used as a plain object, never through signals
};

} // namespace mvkl
