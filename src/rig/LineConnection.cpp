#include "rig/LineConnection.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace mvkl {

namespace asio = boost::asio;
using boost::system::error_code;

LineConnection::LineConnection() : m_stream(m_context) {}

LineConnection::~LineConnection() {
    close();
}

// Starts one asynchronous step and runs the loop until it ends; the stream's
// deadline makes sure it does.
template <class Start> error_code LineConnection::run(Start start) {
    m_context.restart();
    error_code result = asio::error::operation_aborted;
    start([&result](error_code ec, auto&&...) { result = ec; });
    m_context.run();
    if (result)
        close();
    return result;
}

error_code LineConnection::connect(const std::vector<asio::ip::tcp::endpoint>& endpoints, Clock::time_point deadline) {
    close();
    m_buffer.clear();
    m_stream.expires_at(deadline);
    return run([&](auto handler) { m_stream.async_connect(endpoints, std::move(handler)); });
}

error_code LineConnection::send(const QByteArray& bytes, Clock::time_point deadline) {
    m_stream.expires_at(deadline);
    return run([&](auto handler) {
        asio::async_write(m_stream, asio::buffer(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                          std::move(handler));
    });
}

error_code LineConnection::readLine(QByteArray& line, Clock::time_point deadline) {
    std::size_t length = 0;
    if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
        length = end + 1;
    } else {
        m_stream.expires_at(deadline);
        const error_code ec = run([&](auto handler) {
            asio::async_read_until(m_stream, asio::dynamic_buffer(m_buffer, kMaxLine), '\n',
                                   [&length, handler = std::move(handler)](error_code e, std::size_t n) mutable {
                                       length = n;
                                       handler(e);
                                   });
        });
        if (ec)
            return ec;
    }
    std::size_t used = length - 1;
    if (used > 0 && m_buffer[used - 1] == '\r')
        --used;
    line = QByteArray(m_buffer.data(), static_cast<qsizetype>(used));
    m_buffer.erase(0, length);
    return {};
}

void LineConnection::close() {
    error_code ignored;
    m_stream.socket().close(ignored);
}

} // namespace mvkl
