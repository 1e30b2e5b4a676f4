#pragma once

#include <QString>

namespace mvkl {

// An "http://" address split the way the client sends it: nothing is
// percent-encoded or normalised. Any thread.
struct HttpAddress {
    QString host;      // as written, without brackets for an IPv6 literal
    bool ipv6 = false; // the host was written as "[v6 literal]"
    unsigned short port = 80;
    QString path; // everything after host and port; "/" when absent

    // The Host header: the host as written (brackets kept), ":port" only when not 80.
    QString hostHeader() const;

    // Throws HttpError for a missing "http://", an empty host, an unclosed
    // "[", or a port that is not a number from 1 to 65535.
    static HttpAddress parse(const QString& url);
};

} // namespace mvkl
