#include "support/LoopbackHttpServer.h"

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace mvkl::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

const char* reasonFor(int status) {
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return reason.empty() ? "Status" : reason.data();
}

} // namespace

std::string httpAnswer(int status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) + "\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct LoopbackHttpServer::Io {
    asio::io_context context;
    tcp::acceptor acceptor{context};
    std::optional<ssl::context> tls;
    std::vector<std::shared_ptr<Session>> sessions; // server thread only (or after it ended)
};

// One connection: parse a request, record it, answer it, repeat. Server thread only.
class LoopbackHttpServer::Session : public std::enable_shared_from_this<Session> {
public:
    Session(LoopbackHttpServer& server, tcp::socket socket, std::size_t number)
        : m_server(server), m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_number(number) {}

    void start() {
        newParser();
        if (!m_server.m_io->tls)
            return read();
        m_tls.emplace(m_socket, *m_server.m_io->tls);
        m_tls->async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
            if (ec)
                return self->finish();
            SSL* native = self->m_tls->native_handle();
            self->m_resumed = SSL_session_reused(native) == 1;
            if (const char* name = SSL_get_servername(native, TLSEXT_NAMETYPE_host_name))
                self->m_serverName = name;
            self->read();
        });
    }

    void closeSocket() {
        error_code ignored;
        m_timer.cancel();
        m_socket.close(ignored);
    }

private:
    void newParser() {
        m_parser.emplace();
        m_parser->header_limit(1u << 20);
        m_parser->body_limit(64u << 20);
        m_parser->eager(true);
        m_raw.clear();
    }

    // Calls op with the stream that carries HTTP: the TLS one or the socket.
    template <class Op> void onStream(Op op) {
        if (m_tls)
            op(*m_tls);
        else
            op(m_socket);
    }

    void read() {
        onStream([this](auto& stream) {
            stream.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](error_code ec, std::size_t n) {
                if (ec)
                    return self->finish();
                self->m_pending.append(self->m_chunk.data(), n);
                self->parse();
            });
        });
    }

    void parse() {
        while (!m_pending.empty() && !m_parser->is_done()) {
            error_code ec;
            std::size_t used = m_parser->put(asio::buffer(m_pending), ec);
            m_raw.append(m_pending, 0, used);
            m_pending.erase(0, used);
            if (ec == http::error::need_more && used > 0)
                continue;
            if (ec == http::error::need_more)
                break;
            if (ec)
                return finish();
        }
        if (!m_parser->is_done())
            return read();

        RecordedRequest request;
        request.raw = m_raw;
        auto headEnd = m_raw.find("\r\n\r\n");
        request.head = m_raw.substr(0, headEnd == std::string::npos ? m_raw.size() : headEnd + 4);
        request.body = m_raw.substr(request.head.size());
        const auto& message = m_parser->get();
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.version = static_cast<int>(message.version());
        request.connection = m_number;
        request.resumedSession = m_resumed;
        request.serverName = m_serverName;
        m_server.record(request);
        m_answer = m_server.nextAnswer(request);
        m_sent = 0;
        if (m_answer.never)
            return; // the session stays in the server's list, its socket open
        waitThen(m_answer.delay, [this] { write(); });
    }

    template <class Then> void waitThen(std::chrono::milliseconds pause, Then then) {
        if (pause.count() <= 0)
            return then();
        m_timer.expires_after(pause);
        m_timer.async_wait([self = shared_from_this(), then](error_code ec) {
            if (ec)
                return self->finish();
            then();
        });
    }

    void write() {
        std::size_t left = m_answer.bytes.size() - m_sent;
        std::size_t piece =
            m_answer.trickle.count() > 0 ? std::min(std::max<std::size_t>(m_answer.trickleSize, 1), left) : left;
        onStream([this, piece](auto& stream) {
            asio::async_write(stream, asio::buffer(m_answer.bytes.data() + m_sent, piece),
                              [self = shared_from_this()](error_code ec, std::size_t n) {
                                  if (ec)
                                      return self->finish();
                                  self->m_sent += n;
                                  self->afterWrite();
                              });
        });
    }

    void afterWrite() {
        if (m_sent < m_answer.bytes.size())
            return waitThen(m_answer.trickle, [this] { write(); });
        if (!m_answer.repeat.empty()) {
            m_answer.bytes = m_answer.repeat;
            m_sent = 0;
            return waitThen(m_answer.trickle, [this] { write(); });
        }
        if (m_answer.closeAfter) {
            // Shut down our side, then read until the client closes, so the
            // client never sees a reset in place of the end of the answer.
            // Over TLS this is an end without a goodbye, as many servers do.
            error_code ignored;
            m_socket.shutdown(tcp::socket::shutdown_send, ignored);
            return drain();
        }
        newParser();
        parse(); // a pipelined request may already be waiting
    }

    void drain() {
        m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec)
                return self->finish();
            self->drain();
        });
    }

    void finish() {
        closeSocket();
        auto& sessions = m_server.m_io->sessions;
        sessions.erase(std::remove(sessions.begin(), sessions.end(), shared_from_this()), sessions.end());
    }

    LoopbackHttpServer& m_server;
    tcp::socket m_socket;
    std::optional<ssl::stream<tcp::socket&>> m_tls; // over m_socket
    bool m_resumed = false;
    std::string m_serverName;
    asio::steady_timer m_timer;
    std::size_t m_number;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::array<char, 16384> m_chunk{};
    std::string m_pending; // received, not yet given to the parser
    std::string m_raw;     // bytes of the request being parsed
    ScriptedAnswer m_answer;
    std::size_t m_sent = 0;
};

LoopbackHttpServer::LoopbackHttpServer(Family family, std::optional<TestIdentity> tls, unsigned short port,
                                       Responder responder, std::vector<ScriptedAnswer> queued)
    : m_io(std::make_unique<Io>()), m_family(family), m_queue(queued.begin(), queued.end()),
      m_responder(std::move(responder)) {
    if (tls) {
        auto& context = m_io->tls.emplace(ssl::context::tls_server);
        SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
        context.use_certificate_chain(asio::buffer(tls->certificatePem));
        context.use_private_key(asio::buffer(tls->keyPem), ssl::context::pem);
    }
    tcp::endpoint endpoint(family == Family::V4 ? asio::ip::address(asio::ip::address_v4::loopback())
                                                : asio::ip::address(asio::ip::address_v6::loopback()),
                           port);
    auto& acceptor = m_io->acceptor;
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (family == Family::V6)
        acceptor.set_option(asio::ip::v6_only(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    m_port = acceptor.local_endpoint().port();
    accept();
    m_thread = std::thread([this] { m_io->context.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

bool LoopbackHttpServer::ipv6Available() {
    try {
        asio::io_context context;
        tcp::acceptor acceptor(context);
        acceptor.open(tcp::v6());
        acceptor.set_option(asio::ip::v6_only(true));
        acceptor.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string LoopbackHttpServer::hostPort() const {
    return (m_family == Family::V4 ? "127.0.0.1:" : "[::1]:") + std::to_string(m_port);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return (m_io->tls ? "https://" : "http://") + hostPort() + path;
}

void LoopbackHttpServer::enqueue(ScriptedAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(answer));
}

void LoopbackHttpServer::setResponder(Responder responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t LoopbackHttpServer::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

bool LoopbackHttpServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
}

void LoopbackHttpServer::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
    }
    m_io->context.stop();
    if (m_thread.joinable())
        m_thread.join();
    // The server thread has ended: its objects are ours now.
    error_code ignored;
    m_io->acceptor.close(ignored);
    for (auto& session : m_io->sessions)
        session->closeSocket();
    m_io->sessions.clear();
}

ScriptedAnswer LoopbackHttpServer::nextAnswer(const RecordedRequest& request) {
    Responder responder;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty()) {
            ScriptedAnswer answer = std::move(m_queue.front());
            m_queue.pop_front();
            return answer;
        }
        responder = m_responder;
    }
    if (responder)
        return responder(request);
    return ScriptedAnswer{.bytes = httpAnswer(200), .closeAfter = true};
}

void LoopbackHttpServer::record(const RecordedRequest& request) {
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    m_changed.notify_all();
}

void LoopbackHttpServer::accept() {
    m_io->acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_io->acceptor.is_open())
            return;
        if (!ec) {
            std::size_t number;
            {
                std::lock_guard lock(m_mutex);
                number = m_connections++;
            }
            auto session = std::make_shared<Session>(*this, std::move(socket), number);
            m_io->sessions.push_back(session);
            session->start();
        }
        accept();
    });
}

} // namespace mvkl::test
