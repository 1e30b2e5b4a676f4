#include "relay/DelayRelay.h"

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio.hpp>

#include <array>
#include <deque>
#include <string>

namespace mvkl::bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

struct DelayRelay::Io {
    asio::io_context context;
    tcp::acceptor acceptor{context};
};

// One direction of one relayed connection: read a chunk, hold it, write it.
// Reading goes on while earlier chunks wait, so the delay is added once per
// chunk, not once per read.
class DelayRelay::Pipe : public std::enable_shared_from_this<Pipe> {
public:
    Pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to, std::chrono::milliseconds delay)
        : m_from(std::move(from)), m_to(std::move(to)), m_timer(m_to->get_executor()), m_delay(delay) {}

    void start() { read(); }

private:
    void read() {
        m_from->async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](error_code ec, std::size_t n) {
            if (ec) {
                self->m_ended = true;
                return self->maybeEnd();
            }
            self->m_held.push_back({Clock::now() + self->m_delay, std::string(self->m_chunk.data(), n)});
            if (self->m_held.size() == 1)
                self->writeNext();
            self->read();
        });
    }

    void writeNext() {
        m_timer.expires_at(m_held.front().first);
        m_timer.async_wait([self = shared_from_this()](error_code ec) {
            if (ec)
                return;
            asio::async_write(*self->m_to, asio::buffer(self->m_held.front().second),
                              [self](error_code writeError, std::size_t) {
                                  self->m_held.pop_front();
                                  if (writeError) {
                                      error_code ignored;
                                      self->m_from->close(ignored);
                                      self->m_to->close(ignored);
                                      return;
                                  }
                                  if (!self->m_held.empty())
                                      return self->writeNext();
                                  self->maybeEnd();
                              });
        });
    }

    // The end of the stream travels with the same delay as its last bytes.
    void maybeEnd() {
        if (!m_ended || !m_held.empty())
            return;
        m_timer.expires_after(m_delay);
        m_timer.async_wait([self = shared_from_this()](error_code) {
            error_code ignored;
            self->m_to->shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    std::shared_ptr<tcp::socket> m_from;
    std::shared_ptr<tcp::socket> m_to;
    asio::steady_timer m_timer;
    std::chrono::milliseconds m_delay;
    std::array<char, 16384> m_chunk{};
    std::deque<std::pair<Clock::time_point, std::string>> m_held;
    bool m_ended = false;
};

DelayRelay::DelayRelay(unsigned short targetPort, std::chrono::milliseconds oneWay)
    : m_io(std::make_unique<Io>()), m_targetPort(targetPort), m_delay(oneWay) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    m_io->acceptor.open(endpoint.protocol());
    m_io->acceptor.bind(endpoint);
    m_io->acceptor.listen();
    m_port = m_io->acceptor.local_endpoint().port();
    accept();
    m_thread = std::thread([this] { m_io->context.run(); });
}

DelayRelay::~DelayRelay() {
    m_io->context.stop();
    m_thread.join();
}

void DelayRelay::accept() {
    m_io->acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec)
            return;
        auto client = std::make_shared<tcp::socket>(std::move(socket));
        auto server = std::make_shared<tcp::socket>(m_io->context);
        error_code connectError;
        server->connect(tcp::endpoint(asio::ip::address_v4::loopback(), m_targetPort), connectError);
        if (!connectError) {
            client->set_option(tcp::no_delay(true));
            server->set_option(tcp::no_delay(true));
            std::make_shared<Pipe>(client, server, m_delay)->start();
            std::make_shared<Pipe>(server, client, m_delay)->start();
        }
        accept();
    });
}

} // namespace mvkl::bench
