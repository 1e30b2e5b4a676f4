#pragma once

#include <QString>

namespace mvkl {

// An "http://" or "https://" address split the way the client sends it:
// nothing is percent-encoded or normalised. Any thread.
struct HttpAddress {
    bool tls = false;  // "https://": TLS, port 443 unless one is written
    QString host;      // as written, without brackets for an IPv6 literal
    bool ipv6 = false; // the host was written as "[v6 literal]"
    unsigned short port = 80;
    QString path; // everything after host and port; "/" when absent

    // The Host header: the host as written (brackets kept), ":port" only when
    // not the scheme's own (80, or 443 over TLS).
    QString hostHeader() const;

    // Throws HttpError for a scheme other than "http://" or "https://" (any
    // case), an empty host, an unclosed "[", or a port that is not a number
    // from 1 to 65535.
    static HttpAddress parse(const QString& url);

    // The logbook's base address from the servidor setting: as written when it
    // starts with "http://" or "https://" (any case), else "http://" before it.
    static QString withScheme(const QString& servidor);
};

} // namespace mvkl
