#include "service/HttpClient.h"

#include "service/CookieStore.h"
#include "service/HostLookup.h"
#include "service/HttpAddress.h"
#include "service/HttpContentType.h"
#include "service/HttpRequestHead.h"

#include <QStringDecoder>
#include <QUrl>

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/string_body.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mvkl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMaxInterimAnswers = 8;

// A kept-alive connection the server had closed before answering: worth one
// more try on a fresh connection.
class ClosedBeforeAnswer : public HttpError {
public:
    using HttpError::HttpError;
};

std::string text(const QString& s) {
    return s.toStdString();
}

bool hasToken(beast::string_view value, beast::string_view token) {
    for (auto item : http::token_list{value})
        if (beast::iequals(item, token))
            return true;
    return false;
}

bool closedByPeer(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe;
}

} // namespace

struct HttpClient::Impl {
    explicit Impl(HttpLimits l) : limits(l) {}

    HttpLimits limits;
    std::mutex mutex;
    asio::io_context context; // before the stream: outlives it
    std::optional<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
    HttpAddress connectedTo;
    QString contentType; // "type; charset=x" once set
    bool keepAlive = false;
    CookieStore cookies;

    // Starts one asynchronous operation and runs it to completion; the
    // stream's deadline guarantees that it completes.
    template <class Start> error_code run(Start start) {
        error_code result = asio::error::operation_aborted;
        start([&result](error_code ec, auto&&...) { result = ec; });
        context.restart();
        context.run();
        return result;
    }

    void closeConnection() {
        if (stream) {
            // close() alone: it sends the FIN, and a shutdown() first only
            // costs another trip through the kernel per request.
            stream->close();
            stream.reset();
        }
        buffer.clear();
    }

    void connect(const HttpAddress& address) {
        const auto deadline = Clock::now() + limits.connect;
        std::vector<tcp::endpoint> endpoints;
        if (address.ipv6) {
            error_code ec;
            auto ip = asio::ip::make_address_v6(text(address.host), ec);
            if (ec)
                throw HttpError("address: bad IPv6 address " + text(address.host));
            endpoints.emplace_back(ip, address.port);
        } else {
            endpoints = resolveV4(text(address.host), address.port, deadline);
        }
        stream.emplace(context);
        buffer.clear();
        stream->expires_at(deadline);
        error_code ec = run([&](auto handler) { stream->async_connect(endpoints, std::move(handler)); });
        if (ec) {
            closeConnection();
            throw HttpError("connect: " + text(address.hostHeader()) + ": " + ec.message());
        }
        connectedTo = address;
    }

    bool connectedToSameServer(const HttpAddress& address) const {
        return stream && connectedTo.host == address.host && connectedTo.ipv6 == address.ipv6 &&
               connectedTo.port == address.port;
    }

    HttpResponse exchange(bool post, const QString& url, const QByteArray& body) {
        const HttpAddress address = HttpAddress::parse(url);
        const QUrl cookieUrl(url);
        HttpRequestHead head;
        head.method = post ? QStringLiteral("POST") : QStringLiteral("GET");
        head.path = address.path;
        head.http11 = !post;
        if (post)
            keepAlive = true;
        head.keepAlive = keepAlive;
        head.contentType = contentType;
        if (post)
            head.contentLength = body.size();
        head.host = address.hostHeader();
        head.cookie = cookies.header(cookieUrl);
        QByteArray request = head.toBytes();
        if (post)
            request += body;

        try {
            // A POST always goes out on a new connection; a GET reuses one the
            // last answer left open to the same server.
            bool reused = !post && connectedToSameServer(address);
            if (!reused) {
                closeConnection();
                connect(address);
            }
            try {
                return sendAndRead(request, post, cookieUrl, reused);
            } catch (const ClosedBeforeAnswer&) {
                closeConnection();
                connect(address);
                return sendAndRead(request, post, cookieUrl, false);
            }
        } catch (...) {
            closeConnection();
            throw;
        }
    }

    HttpResponse sendAndRead(const QByteArray& request, bool post, const QUrl& cookieUrl, bool reused) {
        stream->expires_after(limits.answer);
        error_code ec = run([&](auto handler) {
            asio::async_write(*stream, asio::buffer(request.constData(), request.size()), std::move(handler));
        });
        if (ec && reused && closedByPeer(ec))
            throw ClosedBeforeAnswer("send: " + ec.message());
        if (ec)
            throw HttpError("send: " + ec.message());

        for (int interim = 0;; ++interim) {
            http::response_parser<http::string_body> parser;
            parser.header_limit(1u << 20);
            parser.body_limit(std::uint64_t{64} << 20);
            ec = run([&](auto handler) { http::async_read(*stream, buffer, parser, std::move(handler)); });
            if (ec && reused && interim == 0 && !parser.got_some() && buffer.size() == 0 && closedByPeer(ec))
                throw ClosedBeforeAnswer("answer: " + ec.message());
            if (ec)
                throw HttpError("answer: " + ec.message());

            const auto& message = parser.get();
            const int status = static_cast<int>(message.result_int());
            if (status / 100 == 1) {
                // 100 Continue and other informational answers precede the real
                // one; a protocol switch is something we never asked for.
                if (status == 101 || interim + 1 >= kMaxInterimAnswers)
                    throw HttpError("answer: unexpected status " + std::to_string(status));
                continue;
            }

            std::vector<QByteArray> setCookies;
            for (auto [it, end] = message.equal_range(http::field::set_cookie); it != end; ++it)
                setCookies.emplace_back(it->value().data(), static_cast<qsizetype>(it->value().size()));
            cookies.keep(cookieUrl, setCookies);

            const bool bodyToEnd = status != 204 && status != 304 && !parser.chunked() && !parser.content_length();
            const auto connection = message[http::field::connection];
            // HTTP/1.0 (our POST): open only when asked; HTTP/1.1 (our GET): open unless told to close.
            const bool keep =
                !bodyToEnd && !hasToken(connection, "close") && (!post || hasToken(connection, "keep-alive"));
            if (!keep)
                closeConnection();

            if (status < 200 || status > 299)
                throw HttpError("answer: status " + std::to_string(status));
            HttpResponse response;
            response.status = status;
            const auto type = message[http::field::content_type];
            response.contentType = QByteArray(type.data(), static_cast<qsizetype>(type.size()));
            response.body = QByteArray(message.body().data(), static_cast<qsizetype>(message.body().size()));
            return response;
        }
    }
};

HttpClient::HttpClient(HttpLimits limits) : m_impl(std::make_unique<Impl>(limits)) {}

HttpClient::~HttpClient() = default;

void HttpClient::setContentType(const QByteArray& mediaType, const QByteArray& charset) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->contentType = QString::fromLatin1(mediaType);
    if (!charset.isEmpty())
        m_impl->contentType += QStringLiteral("; charset=") + QString::fromLatin1(charset);
}

HttpResponse HttpClient::post(const QString& url, const QByteArray& body) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->exchange(true, url, body);
}

HttpResponse HttpClient::get(const QString& url) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->exchange(false, url, {});
}

QString HttpClient::decodeBody(const HttpResponse& response) {
    const auto type = HttpContentType::parse(response.contentType);
    // An XML document names its own encoding; the header's charset serves
    // when it names none.
    QByteArray encoding = type.isXml() ? xmlDeclaredEncoding(response.body) : QByteArray();
    if (encoding.isEmpty())
        encoding = type.charset;
    if (!encoding.isEmpty()) {
        QStringDecoder decoder(encoding.constData());
        if (decoder.isValid())
            return decoder.decode(response.body);
    }
    return QString::fromLatin1(response.body);
}

} // namespace mvkl
