#include "service/HttpClient.h"

#include "service/CookieStore.h"
#include "service/HostLookup.h"
#include "service/HttpAddress.h"
#include "service/HttpConnection.h"
#include "service/HttpContentType.h"
#include "service/HttpRequestHead.h"
#include "service/TlsContext.h"

#include <QStringDecoder>

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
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
// Of a failed answer's body: enough for the service's reason.
constexpr std::size_t kKeptBodyOfFailure = 4096;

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
           ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated;
}

// The program is ending: like a lost connection, worth another try in the next run.
HttpError abandoned(const std::string& step) {
    return std::move(HttpError(step + ": abandoned", HttpError::Kind::NoConnection).setDetail("programa cerrándose"));
}

// Event loops of connections that have gone, for the next ones, and the
// switch that abandons every request under way. Any thread.
class EventLoopPool {
public:
    std::unique_ptr<EventLoopLease> lend() {
        std::unique_ptr<asio::io_context> loop;
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                loop = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        if (!loop)
            loop = std::make_unique<asio::io_context>(1);
        return std::make_unique<Lease>(*this, std::move(loop));
    }

    // Every step under way ends now, every later one fails, until reopen().
    void abandonAll() {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
        for (Lease* lease : m_lent) {
            lease->abandoned = true;
            lease->owned->stop();
        }
    }
    void reopen() {
        std::lock_guard lock(m_mutex);
        m_abandoned = false;
    }
    bool abandoned() {
        std::lock_guard lock(m_mutex);
        return m_abandoned;
    }

private:
    struct Lease : EventLoopLease {
        Lease(EventLoopPool& pool, std::unique_ptr<asio::io_context> loop) : pool(pool), owned(std::move(loop)) {
            std::lock_guard lock(pool.m_mutex);
            abandoned = pool.m_abandoned;
            pool.m_lent.push_back(this);
        }
        ~Lease() override {
            std::unique_lock lock(pool.m_mutex);
            pool.m_lent.erase(std::find(pool.m_lent.begin(), pool.m_lent.end(), this));
            // A stopped loop may hold a step's handler that points into a
            // stack long gone: it goes with the loop, never run.
            if (abandoned || pool.m_free.size() >= kKept)
                return;
            lock.unlock();
            // What the last connection's close left behind (its timers'
            // cancellations) runs now, not during the next one's steps.
            owned->restart();
            owned->poll();
            lock.lock();
            pool.m_free.push_back(std::move(owned));
        }
        asio::io_context& loop() override { return *owned; }
        bool restart() override {
            std::lock_guard lock(pool.m_mutex);
            if (abandoned)
                return false;
            owned->restart();
            return true;
        }

        EventLoopPool& pool;
        std::unique_ptr<asio::io_context> owned;
        bool abandoned = false; // under the pool's mutex
    };

    static constexpr std::size_t kKept = 4; // as many as requests may run at once, about
    std::mutex m_mutex;
    std::vector<std::unique_ptr<asio::io_context>> m_free;
    std::vector<Lease*> m_lent;
    bool m_abandoned = false;
};

// The TLS settings, made by the first https:// request: loading OpenSSL and
// the system's trust store costs a few megabytes that a plain http://
// logbook never needs. Thread-safe.
class LazyTls {
public:
    explicit LazyTls(QString extraCaFile) : m_extraCaFile(std::move(extraCaFile)) {}

    // Throws HttpError when the extra CA file can't be read; the next call tries again.
    TlsContext& get() {
        std::lock_guard lock(m_mutex);
        if (!m_context)
            m_context = std::make_unique<TlsContext>(m_extraCaFile);
        return *m_context;
    }

private:
    const QString m_extraCaFile;
    std::mutex m_mutex;
    std::unique_ptr<TlsContext> m_context;
};

std::unique_ptr<HttpConnection> connect(const HttpAddress& address, Clock::time_point deadline, LazyTls& tls,
                                        EventLoopPool& loops) {
    std::vector<tcp::endpoint> endpoints;
    if (address.ipv6) {
        error_code ec;
        auto ip = asio::ip::make_address_v6(text(address.host), ec);
        if (ec)
            throw HttpError("address: bad IPv6 address " + text(address.host), HttpError::Kind::Address);
        endpoints.emplace_back(ip, address.port);
    } else {
        endpoints = resolveV4(text(address.host), address.port, deadline);
    }
    return std::make_unique<HttpConnection>(address, endpoints, deadline, address.tls ? &tls.get() : nullptr,
                                            loops.lend());
}

} // namespace

// Requests run side by side, each on a connection of its own; only the request
// state below is shared, and the lock is never held over the network.
struct HttpClient::Impl {
    Impl(HttpLimits l, const QString& extraCaFile) : limits(l), tls(extraCaFile) {}

    const HttpLimits limits;
    LazyTls tls;         // thread-safe on its own
    EventLoopPool loops; // thread-safe on its own; outlives every connection below

    std::mutex mutex;    // guards what follows
    QString contentType; // "type; charset=x" once set
    bool keepAlive = false;
    CookieStore cookies;
    std::unique_ptr<HttpConnection> idle; // the connection the last answer left open

    enum class Method {
        Get,
        Post,     // the QSO upload: HTTP/1.0 on a new connection over http://
        PostKept, // HTTP/1.1 on the kept connection, resent only when it can't have been acted on
    };

    HttpResponse exchange(Method method, const QString& url, const QByteArray& body, std::size_t maxBody) {
        if (loops.abandoned())
            throw abandoned("connect");
        const bool post = method != Method::Get;
        const HttpAddress address = HttpAddress::parse(url);
        HttpRequestHead head;
        head.method = post ? QStringLiteral("POST") : QStringLiteral("GET");
        head.path = address.path;
        // Over TLS every request is HTTP/1.1 and keeps its connection: a
        // handshake per record would cost more than the record.
        const bool http11 = method != Method::Post || address.tls;
        head.http11 = http11;
        head.host = address.hostHeader();
        if (post)
            head.contentLength = body.size();

        // A plain POST always goes out on a new connection and closes the one
        // kept open; other requests reuse it when it leads to the same server.
        std::unique_ptr<HttpConnection> connection;
        std::unique_ptr<HttpConnection> dropped;
        {
            std::lock_guard lock(mutex);
            if (method == Method::Post)
                keepAlive = true;
            head.keepAlive = keepAlive;
            head.contentType = contentType;
            head.cookie = cookies.header(url);
            if (http11 && idle && idle->reaches(address))
                connection = std::move(idle);
            else
                dropped = std::move(idle);
        }
        dropped.reset();

        const bool reused = connection != nullptr;
        if (!reused) {
            try {
                connection = connect(address, Clock::now() + limits.connect, tls, loops);
            } catch (HttpError& e) {
                if (e.kind() == HttpError::Kind::TimeLimit)
                    e.setLimit(limits.connect);
                throw;
            }
        }
        // Put together while the server takes the new connection.
        QByteArray request = head.toBytes();
        if (post)
            request += body;
        // One answer limit for the request, however many connections it takes.
        const auto deadline = Clock::now() + limits.answer;
        // A request that went out whole may have been acted on by a server
        // that then closed without answering: only a kept POST is never sent
        // twice for that.
        const bool resendAfterSending = method != Method::PostKept;
        try {
            try {
                return sendAndRead(connection, request, http11, url, reused, resendAfterSending, maxBody, deadline);
            } catch (const ClosedBeforeAnswer&) {
                connection = connect(address, std::min(Clock::now() + limits.connect, deadline), tls, loops);
                return sendAndRead(connection, request, http11, url, false, resendAfterSending, maxBody, deadline);
            }
        } catch (HttpError& e) {
            if (e.kind() == HttpError::Kind::TimeLimit && e.limit().count() == 0)
                e.setLimit(limits.answer);
            throw;
        }
    }

    // Sends the request and reads the answer; a connection that may carry the
    // next request is handed back to the client, any other one is closed. On
    // a reused connection the server had closed, ClosedBeforeAnswer: when
    // writing the request failed (the server never had all of it), or, with
    // resendAfterSending, when it ended without a byte of answer.
    HttpResponse sendAndRead(std::unique_ptr<HttpConnection>& connection, const QByteArray& request, bool http11,
                             const QString& url, bool reused, bool resendAfterSending, std::size_t maxBody,
                             Clock::time_point deadline) {
        error_code ec = connection->send(request, deadline);
        if (ec == asio::error::operation_aborted)
            throw abandoned("send");
        if (ec && reused && closedByPeer(ec))
            throw ClosedBeforeAnswer("send: " + ec.message());
        if (ec)
            throw HttpError("send: " + ec.message(), ec == beast::error::timeout ? HttpError::Kind::TimeLimit
                                                                                 : HttpError::Kind::BrokenBeforeAnswer)
                .setDetail(systemErrorText(ec));

        for (int interim = 0;; ++interim) {
            HttpConnection::Parser parser;
            parser.body_limit(maxBody);
            ec = connection->read(parser, deadline, limits.header);
            if (ec == asio::error::operation_aborted)
                throw abandoned("answer");
            if (ec && reused && resendAfterSending && interim == 0 && !parser.got_some() &&
                connection->buffered() == 0 && closedByPeer(ec))
                throw ClosedBeforeAnswer("answer: " + ec.message());
            if (ec) {
                // Cut after some of the answer: the server may well have done
                // what was asked, so that is no failure to try again.
                const auto kind = ec == beast::error::timeout ? HttpError::Kind::TimeLimit
                                  : closedByPeer(ec) && interim == 0 && !parser.got_some()
                                      ? HttpError::Kind::BrokenBeforeAnswer
                                      : HttpError::Kind::BadAnswer;
                throw HttpError("answer: " + ec.message(), kind).setDetail(systemErrorText(ec));
            }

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

            const bool bodyToEnd = status != 204 && status != 304 && !parser.chunked() && !parser.content_length();
            const auto connectionHeader = message[http::field::connection];
            // HTTP/1.0 (a plain POST): open only when asked; HTTP/1.1: open unless told to close.
            const bool keep = !bodyToEnd && !hasToken(connectionHeader, "close") &&
                              (http11 || hasToken(connectionHeader, "keep-alive"));
            std::unique_ptr<HttpConnection> displaced;
            {
                std::lock_guard lock(mutex);
                cookies.keep(url, setCookies);
                if (keep) {
                    displaced = std::move(idle);
                    idle = std::move(connection);
                }
            }
            displaced.reset();
            connection.reset();

            if (status < 200 || status > 299) {
                const auto& body = message.body();
                const auto type = message[http::field::content_type];
                const auto location = message[http::field::location];
                throw HttpError("answer: status " + std::to_string(status), HttpError::Kind::Status)
                    .setAnswer(status,
                               QByteArray(body.data(), static_cast<qsizetype>(
                                                           std::min<std::size_t>(body.size(), kKeptBodyOfFailure))),
                               QByteArray(type.data(), static_cast<qsizetype>(type.size())),
                               QByteArray(location.data(), static_cast<qsizetype>(location.size())));
            }
            HttpResponse response;
            response.status = status;
            const auto type = message[http::field::content_type];
            response.contentType = QByteArray(type.data(), static_cast<qsizetype>(type.size()));
            response.body = QByteArray(message.body().data(), static_cast<qsizetype>(message.body().size()));
            return response;
        }
    }
};

HttpClient::HttpClient(HttpLimits limits, const QString& extraCaFile)
    : m_impl(std::make_unique<Impl>(limits, extraCaFile)) {}

HttpClient::~HttpClient() = default;

void HttpClient::setContentType(const QByteArray& mediaType, const QByteArray& charset) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->contentType = QString::fromLatin1(mediaType);
    if (!charset.isEmpty())
        m_impl->contentType += QStringLiteral("; charset=") + QString::fromLatin1(charset);
}

HttpResponse HttpClient::post(const QString& url, const QByteArray& body) {
    return m_impl->exchange(Impl::Method::Post, url, body, m_impl->limits.body);
}

HttpResponse HttpClient::postKept(const QString& url, const QByteArray& body) {
    return m_impl->exchange(Impl::Method::PostKept, url, body, m_impl->limits.body);
}

HttpResponse HttpClient::get(const QString& url, std::size_t maxBody) {
    return m_impl->exchange(Impl::Method::Get, url, {}, std::min(maxBody, m_impl->limits.body));
}

void HttpClient::abandonRequests() {
    m_impl->loops.abandonAll();
}

void HttpClient::reopen() {
    m_impl->loops.reopen();
}

QString HttpClient::decodeBody(const HttpResponse& response) {
    const auto type = HttpContentType::parse(response.contentType);
    // An XML document names its own encoding, and one that names none is read
    // byte for byte: the header's charset counts only for other types.
    const QByteArray encoding = type.isXml() ? xmlDeclaredEncoding(response.body) : type.charset;
    if (!encoding.isEmpty()) {
        QStringDecoder decoder(encoding.constData());
        if (decoder.isValid())
            return decoder.decode(response.body);
    }
    return QString::fromLatin1(response.body);
}

} // namespace mvkl
