#include "service/HttpConnection.h"

#include "service/HttpClient.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

namespace mvkl {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Starts one asynchronous operation and runs it to completion; the stream's
// deadline guarantees that it completes.
template <class Start> error_code HttpConnection::run(Start start) {
    error_code result = asio::error::operation_aborted;
    start([&result](error_code ec, auto&&...) { result = ec; });
    m_context.restart();
    m_context.run();
    return result;
}

HttpConnection::HttpConnection(const HttpAddress& address, const std::vector<asio::ip::tcp::endpoint>& endpoints,
                               Clock::time_point deadline)
    : m_address(address), m_stream(m_context) {
    m_stream.expires_at(deadline);
    const error_code ec = run([&](auto handler) { m_stream.async_connect(endpoints, std::move(handler)); });
    if (ec)
        throw HttpError("connect: " + address.hostHeader().toStdString() + ": " + ec.message());
}

HttpConnection::~HttpConnection() {
    // close() alone: it sends the FIN, and a shutdown() first only costs
    // another trip through the kernel per request.
    m_stream.close();
}

bool HttpConnection::reaches(const HttpAddress& address) const {
    return m_address.host == address.host && m_address.ipv6 == address.ipv6 && m_address.port == address.port;
}

error_code HttpConnection::send(const QByteArray& bytes, Clock::time_point deadline) {
    m_stream.expires_at(deadline);
    return run([&](auto handler) {
        asio::async_write(m_stream, asio::buffer(bytes.constData(), bytes.size()), std::move(handler));
    });
}

error_code HttpConnection::read(Parser& parser, Clock::time_point deadline) {
    m_stream.expires_at(deadline);
    return run([&](auto handler) { http::async_read(m_stream, m_buffer, parser, std::move(handler)); });
}

} // namespace mvkl
