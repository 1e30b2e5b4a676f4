#include "service/HttpConnection.h"

#include "service/HttpClient.h"
#include "service/TlsContext.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include <algorithm>
#include <cstdint>

namespace mvkl {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadSize = 16 * 1024;

} // namespace

std::string systemErrorText(const error_code& ec) {
    if (ec == asio::error::connection_refused)
        return "conexión rechazada";
    if (ec == asio::error::host_unreachable)
        return "servidor inalcanzable";
    if (ec == asio::error::network_unreachable)
        return "red inalcanzable";
    if (ec == asio::error::connection_reset)
        return "conexión cortada por el servidor";
    if (ec == asio::error::broken_pipe)
        return "conexión cortada";
    if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == ssl::error::stream_truncated)
        return "el servidor cerró la conexión";
    if (ec == beast::error::timeout)
        return "tiempo agotado";
    if (ec == asio::error::operation_aborted)
        return "programa cerrándose";
    return ec.message();
}

// Starts one asynchronous operation and runs it to completion; the stream's
// deadline guarantees that it completes.
template <class Start> error_code HttpConnection::run(Start start) {
    // An abandoned loop is never run again: the step it stopped stays
    // pending, and goes with the loop, its handler never called.
    if (!m_loop->restart())
        return asio::error::operation_aborted;
    error_code result = asio::error::operation_aborted;
    start([&result](error_code ec, auto&&...) { result = ec; });
    m_context.run();
    return result;
}

template <class Op> error_code HttpConnection::onStream(Op op) {
    if (m_tls)
        return op(*m_tls);
    return op(m_stream);
}

HttpConnection::HttpConnection(const HttpAddress& address, const std::vector<asio::ip::tcp::endpoint>& endpoints,
                               Clock::time_point deadline, TlsContext* tls, std::unique_ptr<EventLoopLease> loop)
    : m_address(address), m_serverKey(address.host.toStdString() + ':' + std::to_string(address.port)),
      m_loop(std::move(loop)), m_context(m_loop->loop()), m_stream(m_context) {
    m_stream.expires_at(deadline);
    error_code ec = run([&](auto handler) { m_stream.async_connect(endpoints, std::move(handler)); });
    if (ec)
        throw HttpError("connect: " + address.hostHeader().toStdString() + ": " + ec.message(),
                        ec == beast::error::timeout ? HttpError::Kind::TimeLimit : HttpError::Kind::NoConnection)
            .setDetail(systemErrorText(ec));
    if (!address.tls)
        return;

    // The handshake counts as connecting: same deadline.
    m_tls.emplace(m_stream, tls->context());
    error_code notV4;
    asio::ip::make_address_v4(address.host.toStdString(), notV4);
    tls->prepare(m_tls->native_handle(), address.host.toStdString(), address.ipv6 || !notV4, &m_serverKey);
    ec = run([&](auto handler) { m_tls->async_handshake(ssl::stream_base::client, std::move(handler)); });
    if (ec) {
        const std::string reason = TlsContext::failureReason(m_tls->native_handle(), ec);
        const std::string certificate = TlsContext::certificateProblem(m_tls->native_handle());
        m_stream.close();
        HttpError error("handshake: " + address.hostHeader().toStdString() + ": " + reason,
                        ec == beast::error::timeout            ? HttpError::Kind::TimeLimit
                        : ec == asio::error::operation_aborted ? HttpError::Kind::NoConnection
                        : certificate.empty()                  ? HttpError::Kind::TlsOther
                                                               : HttpError::Kind::TlsCertificate);
        error.setDetail(certificate.empty() ? systemErrorText(ec) : certificate);
        throw error;
    }
}

HttpConnection::~HttpConnection() {
    // close() alone: it sends the FIN, and a shutdown() first only costs
    // another trip through the kernel per request. Over TLS no goodbye is
    // sent either: the answer was read whole, and nothing more will come.
    m_stream.close();
}

bool HttpConnection::reaches(const HttpAddress& address) const {
    return m_address.tls == address.tls && m_address.host == address.host && m_address.ipv6 == address.ipv6 &&
           m_address.port == address.port;
}

error_code HttpConnection::send(const QByteArray& bytes, Clock::time_point deadline) {
    m_stream.expires_at(deadline);
    return onStream([&](auto& stream) {
        return run([&](auto handler) {
            asio::async_write(stream, asio::buffer(bytes.constData(), bytes.size()), std::move(handler));
        });
    });
}

error_code HttpConnection::read(Parser& parser, Clock::time_point deadline, std::size_t headerLimit) {
    // Room for one read beyond a full head, so that the head limit is what
    // stops a head that never ends.
    const std::size_t room = std::max<std::size_t>(headerLimit, kReadSize) + kReadSize;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(headerLimit, UINT32_MAX)));
    std::size_t consumed = 0;
    for (;;) {
        while (m_buffer.size() > 0) {
            // The head on its own first: Beast drops a body-limit error found
            // at the end of the head when it goes straight on into the body.
            parser.eager(parser.is_header_done());
            error_code ec;
            const std::size_t used = parser.put(m_buffer.data(), ec);
            m_buffer.consume(used);
            consumed += used;
            if (consumed - parser.get().body().size() > headerLimit)
                return http::error::header_limit;
            if (ec && ec != http::error::need_more)
                return ec;
            if (parser.is_done())
                return {};
            if (ec || used == 0)
                break; // wants more than is buffered
        }
        // A line that doesn't end (a chunk extension, say) would otherwise
        // grow the buffer without bound.
        if (m_buffer.size() + kReadSize > room)
            return http::error::header_limit;
        if (Clock::now() >= deadline)
            return beast::error::timeout;

        m_stream.expires_at(deadline);
        std::size_t received = 0;
        const error_code ec = onStream([&](auto& stream) {
            return run([&](auto handler) {
                stream.async_read_some(m_buffer.prepare(kReadSize),
                                       [&received, handler = std::move(handler)](error_code e, std::size_t n) mutable {
                                           received = n;
                                           handler(e);
                                       });
            });
        });
        m_buffer.commit(received);
        // Many servers end TLS without a goodbye; a length or the chunking
        // still tells a whole answer from a cut one.
        if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
            if (!parser.got_some() && m_buffer.size() == 0)
                return http::error::end_of_stream;
            // The end of the connection ends a body without a length.
            error_code end;
            parser.put_eof(end);
            return end;
        }
        if (ec)
            return ec;
    }
}

} // namespace mvkl
