#pragma once

#include "service/HttpError.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace mvkl {

struct HttpLimits {
    std::chrono::milliseconds connect{10'000}; // connecting, name lookup included
    std::chrono::milliseconds answer{30'000};  // from sending the request to the last byte of the answer
    std::size_t header = std::size_t{1} << 20; // status line, headers, chunk lines and trailer together
    std::size_t body = std::size_t{64} << 20;  // the body, dechunked
};

// A 2xx answer.
struct HttpResponse {
    int status = 0;
    QByteArray contentType; // the Content-Type header as received, empty when absent
    QByteArray body;        // the body as received (dechunked, at most HttpLimits::body)
};

// The program's one HTTP/1.x client over Boost.Beast. Every byte of the
// request is ours: fixed header order, 7-bit headers. Request state (content
// type, keep-alive, cookies, the connection kept open) lasts as long as the
// object. Thread-safe: requests on different threads run side by side, each on
// its own connection, and none waits for another's network traffic.
//
// Addresses are "http://" or "https://" host [":" port] [path]; a host name
// resolves to IPv4, a "[v6 literal]" host goes over IPv6. Nothing is
// percent-encoded. An https:// address goes over TLS (TlsContext) or fails:
// nothing of its request is ever sent in the clear.
class HttpClient {
public:
    // extraCaFile: tests only, a PEM file of CAs trusted besides the system's.
    explicit HttpClient(HttpLimits limits = {}, const QString& extraCaFile = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Content type and charset sent with this and every later request.
    void setContentType(const QByteArray& mediaType, const QByteArray& charset);

    // HTTP/1.0 on a new connection; sets "Connection: keep-alive" for good.
    // The connection stays open only when the answer says keep-alive. Over
    // https: HTTP/1.1 on a kept connection, as get() does. Throws HttpError.
    HttpResponse post(const QString& url, const QByteArray& body);

    // HTTP/1.1 POST on the connection the last answer left open, as get()
    // does, over http:// too; the connection stays open as after get(). Sets
    // no keep-alive for later requests. Unlike get(), it is sent again (once,
    // on a new connection) only when writing it to a kept connection failed:
    // the server never had the whole request, so it can't have acted on it. A
    // kept connection that ends after the request went out whole, without a
    // byte of answer, fails the request (HttpError BrokenBeforeAnswer): the
    // server may have done what was asked before it went. A server that
    // closed an idle connection in good order is found that way too, as the
    // close shows only once the request is out; the next request goes on a
    // new connection. Throws HttpError.
    HttpResponse postKept(const QString& url, const QByteArray& body);

    // HTTP/1.1, reusing a connection the last answer left open to the same
    // host and port (once more on a new one when the server had closed it
    // before answering, within what is left of the answer limit). The connection stays open unless the answer says
    // close or its body ran to the end of the connection. A body longer than
    // maxBody (or HttpLimits::body) is a failed request. Throws HttpError.
    HttpResponse get(const QString& url, std::size_t maxBody = SIZE_MAX);

    // The program is ending: requests under way end now, failed as if the
    // connection were lost, and every later one fails at once, until
    // reopen(). Any thread.
    void abandonRequests();
    void reopen();

    // The body as text: by the XML declaration's encoding for XML media
    // types, by the charset of the Content-Type for others; one character per
    // byte when that names none or an unknown one.
    static QString decodeBody(const HttpResponse& response);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace mvkl
