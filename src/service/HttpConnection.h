#pragma once

#include "service/HttpAddress.h"

#include <QByteArray>

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mvkl {

class TlsContext;

// A network error in a few Spanish words for the user ("conexión rechazada");
// the system's own text for the rarer ones.
std::string systemErrorText(const boost::system::error_code& ec);

// An event loop lent to one connection for its whole life, and given back to
// its pool when the connection goes, so that a request on a new connection
// doesn't pay for a new loop (an epoll set, an event and a timer descriptor).
// The pool can also abandon every loop it lent: each step under way ends at
// once, and every later one fails.
class EventLoopLease {
public:
    virtual ~EventLoopLease() = default;
    virtual boost::asio::io_context& loop() = 0;
    // Readies the loop for the next step; false when the client abandoned it.
    virtual bool restart() = 0;
};

// One connection of the HTTP client to one server. It runs an event loop of
// its own, lent to it alone, so requests on different threads never share
// anything here; the client hands a kept-alive connection from one request to
// the next. For an https://
// address it speaks TLS, checked by the client's TlsContext. Every step runs
// to completion or to its deadline. One thread at a time.
class HttpConnection {
public:
    using Clock = std::chrono::steady_clock;
    using Parser = boost::beast::http::response_parser<boost::beast::http::string_body>;

    // Connects to the first endpoint that answers and, over TLS, completes the
    // handshake, all by the deadline. tls is needed for an https:// address
    // only; null otherwise. Throws HttpError.
    HttpConnection(const HttpAddress& address, const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
                   Clock::time_point deadline, TlsContext* tls, std::unique_ptr<EventLoopLease> loop);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Same scheme, same host as written, same family and port.
    bool reaches(const HttpAddress& address) const;

    boost::system::error_code send(const QByteArray& bytes, Clock::time_point deadline);

    // Reads one answer (head and body) into `parser`, which limits the body.
    // Gives up at the deadline, checked between reads as well as during each,
    // so an answer that never ends is cut off too. Everything but the body
    // (status line, headers, chunk lines, trailer) counts against headerLimit,
    // which also caps what is held unparsed.
    boost::system::error_code read(Parser& parser, Clock::time_point deadline, std::size_t headerLimit);

    // Bytes received and not yet taken by an answer.
    std::size_t buffered() const { return m_buffer.size(); }

private:
    // Runs one step to its end; operation_aborted when the client abandoned
    // its requests.
    template <class Start> boost::system::error_code run(Start start);
    // Calls op with the stream that carries HTTP: the TLS one or the TCP one.
    template <class Op> boost::system::error_code onStream(Op op);

    HttpAddress m_address;
    std::string m_serverKey;                // "host:port", under which TLS sessions are kept
    std::unique_ptr<EventLoopLease> m_loop; // before the streams: outlives them
    boost::asio::io_context& m_context;
    boost::beast::tcp_stream m_stream;
    std::optional<boost::asio::ssl::stream<boost::beast::tcp_stream&>> m_tls; // over m_stream
    boost::beast::flat_buffer m_buffer;
};

} // namespace mvkl
