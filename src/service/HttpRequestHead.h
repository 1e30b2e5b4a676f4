#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mvkl {

// The head of one request: request line and headers in the client's fixed
// order. Pure; any thread.
struct HttpRequestHead {
    QString method;                         // "POST", "GET"
    QString path;                           // sent as is, nothing encoded
    bool http11 = false;                    // HTTP/1.1, else HTTP/1.0
    bool keepAlive = false;                 // send "Connection: keep-alive"
    QString contentType;                    // the whole value; empty: no Content-Type
    std::optional<qsizetype> contentLength; // none: no Content-Length
    QString host;                           // the Host value
    QByteArray cookie;                      // the Cookie value; empty: no Cookie

    // Request line, headers, empty line, each ending in CR LF. 7-bit: every
    // character above 0x7F (each UTF-16 unit, each cookie byte) goes out as "?".
    QByteArray toBytes() const;
};

} // namespace mvkl
