#pragma once

#include <QByteArray>

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace mvkl {

// A TCP connection that carries lines of text, on an event loop of its own.
// Every step runs to completion or to its deadline; a step that fails leaves
// the connection closed. The steps only move bytes: what they mean is the
// caller's. One thread at a time; the object may move between threads
// between steps.
class LineConnection {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxLine = 4096;

    LineConnection();
    ~LineConnection();
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    // To the first endpoint that takes the connection.
    boost::system::error_code connect(const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
                                      Clock::time_point deadline);
    boost::system::error_code send(const QByteArray& bytes, Clock::time_point deadline);
    // The next line, without its "\n" (nor a "\r" before it). A line longer
    // than kMaxLine is an error (not_found).
    boost::system::error_code readLine(QByteArray& line, Clock::time_point deadline);
    void close();

private:
    template <class Start> boost::system::error_code run(Start start);

    boost::asio::io_context m_context{1};
    boost::beast::tcp_stream m_stream;
    std::string m_buffer; // received and not yet taken as a line
};

} // namespace mvkl
