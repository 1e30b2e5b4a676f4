#pragma once

#include "support/TestPki.h"

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mvkl::test {

// One request as it arrived, byte for byte.
struct RecordedRequest {
    std::string raw;             // head and body exactly as received
    std::string head;            // request line and headers, through the empty line
    std::string body;            // the body bytes as received (still chunked if sent chunked)
    std::string method;          // "POST", "GET", ...
    std::string target;          // the request target as sent, e.g. "/W1AW/index.php/api/qso"
    int version = 0;             // 10 or 11
    std::size_t connection{0};   // 0-based number of the connection it came on, in accept order
    bool resumedSession = false; // over TLS: its connection resumed an earlier session
    std::string serverName;      // over TLS: the name the client sent (SNI), empty when none
};

// How to answer one request. Designated initializers read well:
//   server.enqueue({.bytes = httpAnswer(200, "created"), .closeAfter = true});
// (GCC 12 warns about members left out before a designated one: write .bytes = {}.)
struct ScriptedAnswer {
    std::string bytes;                    // the raw response bytes, sent unchanged
    bool closeAfter = false;              // close the connection after sending (else keep it open)
    bool never = false;                   // send nothing; hold the connection open until the server stops
    std::chrono::milliseconds delay{0};   // wait this long before the first byte
    std::chrono::milliseconds trickle{0}; // when > 0: send trickleSize bytes, wait this long, and so on
    std::size_t trickleSize = 1;
    // When set: after bytes, send this again and again, paced like bytes,
    // until the client closes or the server stops.
    std::string repeat = {};
};

// "HTTP/1.1 <status> <reason>\r\n" + extraHeaders (each ending in "\r\n") +
// "Content-Length: <n>\r\n\r\n" + body.
std::string httpAnswer(int status, const std::string& body = {}, const std::string& extraHeaders = {});

// A scripted HTTP/1.x server on a loopback address for tests; given an
// identity, it speaks TLS with that certificate (any version from 1.2 on) and
// resumes sessions.
//
// It listens on 127.0.0.1 (or ::1) on a port the system picks, runs on its own
// thread, serves any number of connections at once and several requests per
// connection (keep-alive, pipelining). Every request is recorded raw; Beast's
// request parser only finds where one request ends. Each request is answered
// by the first queued ScriptedAnswer, else by the responder, else by an empty
// "200 OK" after which the connection is closed. A request the parser rejects
// closes its connection unanswered and is not recorded.
//
// Every public member is thread-safe. The destructor (or stop()) closes every
// connection and returns promptly, whatever answers are still pending.
class LoopbackHttpServer {
public:
    enum class Family { V4, V6 };
    using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;

    // Throws std::system_error when the loopback address can't be bound.
    // port 0: one the system picks; another: that one, e.g. to come back on
    // the port of a server stopped before.
    // responder and queued: set before the first connection is accepted, for
    // a client that may come at once (one retrying on that port).
    explicit LoopbackHttpServer(Family family = Family::V4, std::optional<TestIdentity> tls = std::nullopt,
                                unsigned short port = 0, Responder responder = {},
                                std::vector<ScriptedAnswer> queued = {});
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Whether this machine can bind ::1 (for skipping IPv6 tests).
    static bool ipv6Available();

    unsigned short port() const { return m_port; }
    // "127.0.0.1:port" or "[::1]:port".
    std::string hostPort() const;
    // "http://" (or "https://") + hostPort() + path.
    std::string url(const std::string& path = "/") const;

    void enqueue(ScriptedAnswer answer);
    // Raw bytes, connection kept open. A template so that enqueue({.bytes = ...}) stays unambiguous.
    template <class Raw>
    requires std::convertible_to<Raw, std::string>
    void enqueue(Raw&& rawBytes) { enqueue(ScriptedAnswer{.bytes = std::string(std::forward<Raw>(rawBytes))}); }
    // Used once the queue is empty.
    void setResponder(Responder responder);

    std::vector<RecordedRequest> requests() const;
    std::size_t connectionCount() const; // connections accepted so far
    // True once at least n requests have been recorded; false when the timeout passes first.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

    // Closes the listening socket and every connection; idempotent.
    void stop();

private:
    class Session;
    struct Io;

    ScriptedAnswer nextAnswer(const RecordedRequest& request);
    void record(const RecordedRequest& request);
    void accept();

    std::unique_ptr<Io> m_io;
    unsigned short m_port = 0;
    Family m_family;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<ScriptedAnswer> m_queue;
    Responder m_responder;
    std::vector<RecordedRequest> m_requests;
    std::size_t m_connections = 0;
    bool m_stopped = false;
};

} // namespace mvkl::test
