#include "service/HttpClient.h"
#include "service/FailureReason.h"
#include "support/Utf8Text.h"

#include "service/HttpAddress.h"
#include "support/LoopbackHttpServer.h"

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <optional>

#include <fstream>
#include <future>

namespace mvkl {
namespace {

using namespace std::chrono_literals;
using test::httpAnswer;
using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::ScriptedAnswer;

const std::string kFixedTail = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                               "Accept-Encoding: identity\r\n"
                               "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
using mvkl::test::u;

std::string keepAliveAnswer(int status, const std::string& body = {}) {
    return httpAnswer(status, body, "Connection: keep-alive\r\n");
}

class HttpClientTest : public ::testing::Test {
protected:
    LoopbackHttpServer server;
    // Generous limits: only a fault makes a request wait this long.
    HttpClient client{HttpLimits{5s, 10s}};

    QString url(const std::string& path) const { return q(server.url(path)); }
    std::string host() const { return server.hostPort(); }
    std::vector<RecordedRequest> requests(std::size_t n) const {
        EXPECT_TRUE(server.waitForRequests(n, 5s));
        return server.requests();
    }
};

TEST_F(HttpClientTest, PostSendsExactBytes) {
    server.enqueue(httpAnswer(201, "created"));
    client.setContentType("application/json", "utf-8");
    const QByteArray body = "{\"string\": \"Pe\xc3\xb1"
                            "a\"}";
    const HttpResponse answer = client.post(url("/EA4/index.php/api/qso"), body);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, "created");

    const auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].raw, "POST /EA4/index.php/api/qso HTTP/1.0\r\n"
                           "Connection: keep-alive\r\n"
                           "Content-Type: application/json; charset=utf-8\r\n"
                           "Content-Length: 19\r\n"
                           "Host: " +
                               host() + "\r\n" + kFixedTail + "\r\n" + body.toStdString());
}

TEST_F(HttpClientTest, GetSendsOnlyWhatEarlierRequestsSet) {
    // A fresh client: no Connection, no Content-Type, no Content-Length.
    server.enqueue(keepAliveAnswer(200));
    client.get(url("/EA4/index.php/api/auth/k"));
    // A POST sets keep-alive and the content type for every later request.
    client.setContentType("application/json", "utf-8");
    server.enqueue(keepAliveAnswer(201));
    client.post(url("/EA4/index.php/api/qso"), "{}");
    server.enqueue(keepAliveAnswer(200));
    client.get(url("/EA4/index.php/api/auth/k"));

    const auto sent = requests(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].raw, "GET /EA4/index.php/api/auth/k HTTP/1.1\r\nHost: " + host() + "\r\n" + kFixedTail + "\r\n");
    EXPECT_EQ(sent[2].raw, "GET /EA4/index.php/api/auth/k HTTP/1.1\r\n"
                           "Connection: keep-alive\r\n"
                           "Content-Type: application/json; charset=utf-8\r\n"
                           "Host: " +
                               host() + "\r\n" + kFixedTail + "\r\n");
}

TEST_F(HttpClientTest, HeadIsSevenBit) {
    server.enqueue(httpAnswer(200));
    client.setContentType(u("application/j\xc3\xa9son").toUtf8(), "utf-8");
    client.get(q(server.url("/")) + u("Pe\xc3\xb1"
                                      "a/\xe2\x82\xac/x\r\nX-Injected:1\t"));
    const auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].head.substr(0, sent[0].head.find("Host:")),
              "GET /Pe?a/?/x??X-Injected:1? HTTP/1.1\r\nContent-Type: application/j??son; charset=utf-8\r\n");
}

TEST_F(HttpClientTest, ConnectionKeptOnlyWhereTheAnswerAllows) {
    // Each step: a request, the answer, and whether it must go out on the
    // same connection as the step before.
    const struct {
        bool post;
        std::string answer;
        bool sameConnection;
    } steps[] = {
        {false, keepAliveAnswer(200), false},
        {false, httpAnswer(200), true}, // HTTP/1.1: open unless told to close
        {false, httpAnswer(200, "", "Connection: close\r\n"), true},
        {false, keepAliveAnswer(200), false},
        {true, keepAliveAnswer(201), false}, // a POST always opens a new connection
        {false, httpAnswer(200), true},      // ...and its keep-alive answer leaves it open
        {true, httpAnswer(201), false},
        {false, keepAliveAnswer(200), false}, // HTTP/1.0: closed unless asked to stay open
        {false, "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nto the end", true},
        {false, keepAliveAnswer(200), false}, // a body read to the end of the connection ends it
    };
    for (const auto& step : steps)
        server.enqueue({.bytes = step.answer, .closeAfter = step.answer.find("Content-Length") == std::string::npos});
    for (const auto& step : steps) {
        if (step.post)
            client.post(url("/p"), "x");
        else
            client.get(url("/g"));
    }
    const auto sent = requests(std::size(steps));
    ASSERT_EQ(sent.size(), std::size(steps));
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].connection == sent[i - 1].connection, steps[i].sameConnection) << "step " << i;
}

TEST_F(HttpClientTest, ReconnectsOnceWhenKeptConnectionWasClosed) {
    // The server says keep-alive but closes anyway: the next GET finds the
    // connection dead before any answer byte and goes out again on a new one.
    server.enqueue({.bytes = keepAliveAnswer(200, "one"), .closeAfter = true});
    server.enqueue(keepAliveAnswer(200, "two"));
    EXPECT_EQ(client.get(url("/a")).body, "one");
    EXPECT_EQ(client.get(url("/b")).body, "two");
    const auto sent = requests(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].target, "/b");
    EXPECT_NE(sent[0].connection, sent[1].connection);
}

TEST_F(HttpClientTest, RetryOnAClosedConnectionFitsInTheLimitsLeft) {
    // The kept connection is held for most of the answer limit, then closed
    // without an answer; the retry on a new connection meets a silent server
    // and has only what is left of the limit.
    const HttpLimits limits{.connect = 2'000ms, .answer = 3'000ms};
    HttpClient impatient(limits);
    server.enqueue(keepAliveAnswer(200, "one"));
    server.enqueue({.bytes = {}, .closeAfter = true, .delay = 2'500ms});
    server.enqueue({.bytes = {}, .never = true});
    EXPECT_EQ(impatient.get(url("/a")).body, "one");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(impatient.get(url("/b")), HttpError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, limits.connect + limits.answer);
    const auto sent = requests(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].target, "/b");
    EXPECT_NE(sent[1].connection, sent[2].connection);
}

TEST_F(HttpClientTest, KeptPostIsNotSentAgainOnceItWentOutWhole) {
    // The kept connection ends after the whole request reached the server,
    // without a byte of answer: the server may have acted on it, so unlike a
    // GET it is not sent again. The next one goes on a new connection.
    server.enqueue(httpAnswer(200, "one"));
    server.enqueue({.bytes = {}, .closeAfter = true});
    server.enqueue(httpAnswer(200, "three"));
    EXPECT_EQ(client.postKept(url("/a"), "1").body, "one");
    try {
        client.postKept(url("/b"), "2");
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::BrokenBeforeAnswer) << e.what();
    }
    EXPECT_EQ(client.postKept(url("/c"), "3").body, "three");

    const auto sent = requests(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].target, "/b");
    EXPECT_EQ(sent[2].target, "/c");
    EXPECT_EQ(sent[0].connection, sent[1].connection);
    EXPECT_NE(sent[1].connection, sent[2].connection);
    for (const auto& request : sent)
        EXPECT_EQ(request.version, 11);
}

// Answers every request with "200 OK" on a kept connection, and resets
// (RST, not FIN) the connections it holds when told to: a client's next write
// on one fails.
class ResettingServer {
public:
    ResettingServer() : m_acceptor(m_io, {boost::asio::ip::address_v4::loopback(), 0}) {
        accept();
        m_thread = std::thread([this] { m_io.run_for(30s); });
    }
    ~ResettingServer() {
        m_io.stop();
        m_thread.join();
    }

    std::string url(const std::string& path) const {
        return "http://" + std::string("127.0.0.1:") + std::to_string(m_acceptor.local_endpoint().port()) + path;
    }
    void resetAll() {
        std::promise<void> done;
        boost::asio::post(m_io, [&] {
            for (auto& connection : m_connections) {
                boost::system::error_code ignored;
                connection->socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
                connection->socket.close(ignored);
            }
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    }
    // Each request's connection number and request line.
    std::vector<std::pair<int, std::string>> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    struct Connection {
        boost::asio::ip::tcp::socket socket;
        int number;
        std::string in;
    };

    void accept() {
        m_acceptor.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec)
                return;
            const int number = static_cast<int>(m_connections.size());
            m_connections.push_back(std::make_shared<Connection>(Connection{std::move(socket), number, {}}));
            read(m_connections.back());
            accept();
        });
    }
    void read(std::shared_ptr<Connection> c) {
        boost::asio::async_read_until(
            c->socket, boost::asio::dynamic_buffer(c->in), "\r\n\r\n",
            [this, c](boost::system::error_code ec, std::size_t headSize) {
                if (ec)
                    return;
                const auto length = c->in.find("Content-Length: ");
                const std::size_t need = headSize + (length < headSize ? std::stoul(c->in.substr(length + 16)) : 0);
                boost::asio::async_read(c->socket, boost::asio::dynamic_buffer(c->in),
                                        boost::asio::transfer_exactly(need > c->in.size() ? need - c->in.size() : 0),
                                        [this, c, need](boost::system::error_code ec, std::size_t) {
                                            if (ec)
                                                return;
                                            {
                                                std::lock_guard lock(m_mutex);
                                                m_requests.emplace_back(c->number, c->in.substr(0, c->in.find("\r\n")));
                                            }
                                            c->in.erase(0, need);
                                            boost::asio::async_write(
                                                c->socket, boost::asio::buffer(m_answer),
                                                [this, c](boost::system::error_code ec, std::size_t) {
                                                    if (!ec)
                                                        read(c);
                                                });
                                        });
            });
    }

    const std::string m_answer = httpAnswer(200, "ok");
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::vector<std::shared_ptr<Connection>> m_connections; // the server thread's
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_requests;
    std::thread m_thread;
};

TEST(HttpClientKeptPost, KeptConnectionFoundResetWhileSendingGoesOnANewOne) {
    ResettingServer server;
    HttpClient client{HttpLimits{5s, 10s}};
    EXPECT_EQ(client.postKept(q(server.url("/a")), "1").body, "ok");
    server.resetAll();
    // The reset crosses loopback at once; a moment more to be sure it has
    // landed before the next write.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(client.postKept(q(server.url("/b")), "2").body, "ok");
    EXPECT_EQ(client.postKept(q(server.url("/c")), "3").body, "ok");

    const std::vector<std::pair<int, std::string>> expected = {
        {0, "POST /a HTTP/1.1"}, {1, "POST /b HTTP/1.1"}, {1, "POST /c HTTP/1.1"}};
    EXPECT_EQ(server.requests(), expected);
}

TEST_F(HttpClientTest, CookiesAreSentBackLast) {
    server.enqueue(httpAnswer(200, "", "Connection: keep-alive\r\nSet-Cookie: sid=abc; Path=/\r\n"));
    server.enqueue(httpAnswer(404, "gone", "Set-Cookie: lang=es; Path=/\r\n")); // error answers set cookies too
    server.enqueue(httpAnswer(201));
    server.enqueue(httpAnswer(200));
    client.get(url("/auth"));
    EXPECT_THROW(client.get(url("/missing")), HttpError);
    client.post(url("/qso"), "{}");
    // Another host name: none of the cookies match.
    client.get(q("http://localhost:" + std::to_string(server.port()) + "/other"));

    const auto sent = requests(4);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].head.find("Cookie"), std::string::npos);
    EXPECT_TRUE(sent[1].head.ends_with(kFixedTail + "Cookie: sid=abc\r\n\r\n")) << sent[1].head;
    const std::string& post = sent[2].head;
    EXPECT_TRUE(post.ends_with(kFixedTail + "Cookie: sid=abc; lang=es\r\n\r\n") ||
                post.ends_with(kFixedTail + "Cookie: lang=es; sid=abc\r\n\r\n"))
        << post;
    EXPECT_EQ(sent[3].head.find("Cookie"), std::string::npos);
}

TEST_F(HttpClientTest, ReadsEveryAnswerFraming) {
    const std::string big(1 << 20, 'b');
    const struct {
        const char* name;
        ScriptedAnswer answer;
        int status;
        std::string body;
    } cases[] = {
        {"content-length", {.bytes = httpAnswer(200, "hello", "Content-Type: text/plain\r\n")}, 200, "hello"},
        {"100 first", {.bytes = "HTTP/1.1 100 Continue\r\n\r\n" + httpAnswer(200, "after")}, 200, "after"},
        {"102 first", {.bytes = "HTTP/1.1 102 Processing\r\n\r\n" + httpAnswer(202, "later")}, 202, "later"},
        {"chunked",
         {.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
         200,
         "hello world"},
        {"close-delimited",
         {.bytes = "HTTP/1.0 200 OK\r\n\r\nuntil the end", .closeAfter = true},
         200,
         "until the end"},
        {"204", {.bytes = "HTTP/1.1 204 No Content\r\n\r\n"}, 204, ""},
        {"trickled", {.bytes = httpAnswer(200, "slowly"), .trickle = 2ms, .trickleSize = 7}, 200, "slowly"},
        {"delayed", {.bytes = httpAnswer(200, "late"), .delay = 50ms}, 200, "late"},
        {"1 MiB", {.bytes = httpAnswer(200, big)}, 200, big},
    };
    for (const auto& c : cases) {
        server.enqueue(c.answer);
        try {
            const HttpResponse answer = client.get(url("/"));
            EXPECT_EQ(answer.status, c.status) << c.name;
            EXPECT_EQ(answer.body.toStdString(), c.body) << c.name;
        } catch (const HttpError& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
    server.enqueue(httpAnswer(200, "x", "Content-Type: text/xml; charset=utf-8\r\n"));
    EXPECT_EQ(client.get(url("/")).contentType, "text/xml; charset=utf-8");
}

TEST_F(HttpClientTest, StatusOutside2xxIsAnErrorAndNoRedirectIsFollowed) {
    const std::string location = "Location: " + server.url("/elsewhere") + "\r\n";
    const int statuses[] = {101, 301, 302, 304, 307, 400, 401, 404, 407, 500, 503};
    for (int status : statuses) {
        server.enqueue(httpAnswer(status, "created", location));
        EXPECT_THROW(client.get(url("/start")), HttpError) << status;
        server.enqueue(httpAnswer(status, "created", location));
        EXPECT_THROW(client.post(url("/start"), "{}"), HttpError) << status;
    }
    // Only the requests we made went out: no redirect was tried.
    for (const auto& request : requests(2 * std::size(statuses)))
        EXPECT_EQ(request.target, "/start");
}

TEST_F(HttpClientTest, BrokenAnswersAreErrors) {
    const struct {
        const char* name;
        ScriptedAnswer answer;
    } cases[] = {
        {"not HTTP", {.bytes = "hello there\r\n\r\n", .closeAfter = true}},
        {"closed without answer", {.bytes = {}, .closeAfter = true}},
        {"closed mid-body", {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", .closeAfter = true}},
        {"closed mid-chunk",
         {.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", .closeAfter = true}},
        {"bad chunk size",
         {.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", .closeAfter = true}},
    };
    for (const auto& c : cases) {
        server.enqueue(c.answer);
        EXPECT_THROW(client.get(url("/")), HttpError) << c.name;
    }
    // The client is still usable afterwards.
    server.enqueue(httpAnswer(200, "fine"));
    EXPECT_EQ(client.get(url("/")).body, "fine");
}

TEST_F(HttpClientTest, AnswerTimeLimitCoversTheWholeAnswer) {
    HttpClient impatient(HttpLimits{5s, 300ms});
    server.enqueue({.bytes = {}, .never = true});
    // Each byte comes well within the limit, the whole answer does not.
    server.enqueue({.bytes = httpAnswer(200, std::string(100, 'x')), .trickle = 100ms, .trickleSize = 1});
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(impatient.post(url("/qso"), "{}"), HttpError) << i;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << i;
    }
}

// At the program's end a request stuck on a silent logbook ends at once, as
// a lost connection (worth a try in the next run), and so does every later
// one until the client is opened again.
TEST_F(HttpClientTest, AbandonedRequestsEndAtOnceAsALostConnection) {
    server.enqueue({.bytes = {}, .never = true});
    std::optional<HttpError> failure;
    std::thread stuck([&] {
        try {
            client.post(url("/qso"), "{}");
        } catch (const HttpError& e) {
            failure = e;
        }
    });
    // Bounded wait for the request to reach the server.
    for (int i = 0; i < 500 && server.requests().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    const auto start = std::chrono::steady_clock::now();
    client.abandonRequests();
    stuck.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), HttpError::Kind::NoConnection);
    EXPECT_TRUE(failureReason(*failure, false).retryable);

    try {
        client.post(url("/qso"), "{}");
        ADD_FAILURE() << "a request after abandoning went out";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::NoConnection);
    }
    EXPECT_EQ(server.requests().size(), 1u);

    client.reopen();
    server.enqueue(httpAnswer(201, "created"));
    EXPECT_EQ(client.post(url("/qso"), "{}").body, "created");
}

// Peak resident memory of this process in KiB since the last reset, or 0
// where the kernel does not tell.
std::size_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoul(line.substr(6));
    return 0;
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// Answers that never end: each is cut off by the answer limit or by a size
// limit, and memory stays bounded meanwhile.
TEST(HttpClientLimits, AnswersThatNeverEndAreCutOff) {
    const HttpLimits limits{.connect = 2'000ms, .answer = 1'000ms, .header = 16 * 1024, .body = 1 << 20};
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* name;
        ScriptedAnswer answer;
    } cases[] = {
        // Every read finds data waiting: only the deadline can end these.
        {"endless chunks",
         {.bytes = chunked, .trickle = 1ms, .trickleSize = 107, .repeat = "64\r\n" + std::string(100, 'c') + "\r\n"}},
        {"slow drip", {.bytes = httpAnswer(200, std::string(1000, 'd')), .trickle = 20ms}},
        // Sent without pause: a size limit ends them first.
        {"endless chunks without pause", {.bytes = chunked, .repeat = "4000\r\n" + std::string(0x4000, 'c') + "\r\n"}},
        {"endless tiny chunks", {.bytes = chunked, .repeat = repeated("1\r\nc\r\n", 1000)}},
        {"endless chunk extension", {.bytes = chunked + "1;", .repeat = std::string(4096, 'a')}},
        {"endless trailer", {.bytes = chunked + "1\r\nc\r\n0\r\n", .repeat = repeated("X-Trailer: yes\r\n", 256)}},
        {"endless headers", {.bytes = "HTTP/1.1 200 OK\r\n", .repeat = repeated("X-Header: yes\r\n", 256)}},
        {"endless status line", {.bytes = "HTTP/1.1 200 ", .repeat = std::string(4096, 'O')}},
        {"endless body to the end", {.bytes = "HTTP/1.1 200 OK\r\n\r\n", .repeat = std::string(0x4000, 'b')}},
    };
    const bool measureMemory = resetPeakResident() && peakResidentKiB() > 0;
    for (const auto& c : cases) {
        LoopbackHttpServer server;
        server.enqueue(c.answer);
        HttpClient client(limits);
        if (measureMemory)
            resetPeakResident();
        const std::size_t before = peakResidentKiB();
        auto request = std::async(std::launch::async, [&] { return client.get(q(server.url("/"))); });
        // Bounded: a client that never gives up is stopped by closing the server.
        if (request.wait_for(limits.answer + 10s) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": still reading after the answer limit";
            server.stop();
        }
        EXPECT_THROW(request.get(), HttpError) << c.name;
        if (measureMemory) {
            EXPECT_LT(peakResidentKiB() - before, 32u * 1024) << c.name;
        }
    }
}

TEST_F(HttpClientTest, FailsToConnect) {
    unsigned short freePort;
    {
        boost::asio::io_context context;
        boost::asio::ip::tcp::acceptor acceptor(
            context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        freePort = acceptor.local_endpoint().port();
    }
    const QString urls[] = {
        q("http://127.0.0.1:" + std::to_string(freePort) + "/refused"),
        u("http://no-such-host.invalid/x"),
        u("http:///EA4/index.php/api/qso"), // empty servidor
        u("http://:8080/x"),
        u("http://example.invalid:99999/x"),
        u("http://example.invalid:0/x"),
        u("http://example.invalid:80a/x"),
        u("http://[::1/x"),
        u("http://[not-v6]:8080/x"),
        u("ftp://example.invalid/x"),
    };
    for (const QString& address : urls) {
        EXPECT_THROW(client.post(address, "{}"), HttpError) << address.toStdString();
        EXPECT_THROW(client.get(address), HttpError) << address.toStdString();
    }
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(HttpClientTest, HostNameGoesOverIPv4WithPortInHost) {
    server.enqueue(httpAnswer(200, "ok"));
    const std::string hostPort = "localhost:" + std::to_string(server.port());
    EXPECT_EQ(client.get(q("http://" + hostPort + "/x")).body, "ok");
    const auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].head.find("\r\nHost: " + hostPort + "\r\n"), std::string::npos);
}

TEST(HttpClient, IPv6LiteralKeepsItsBrackets) {
    if (!LoopbackHttpServer::ipv6Available())
        GTEST_SKIP() << "no IPv6 loopback";
    LoopbackHttpServer server(LoopbackHttpServer::Family::V6);
    HttpClient client(HttpLimits{5s, 10s});
    server.enqueue(httpAnswer(200, "six"));
    EXPECT_EQ(client.post(q(server.url("/x")), "{}").body, "six");
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    EXPECT_NE(server.requests()[0].head.find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"),
              std::string::npos);
}

TEST_F(HttpClientTest, RequestsOnTwoThreadsGetTheirOwnAnswers) {
    server.setResponder([](const RecordedRequest& request) {
        return ScriptedAnswer{.bytes = httpAnswer(200, request.target, "Connection: keep-alive\r\n")};
    });
    auto run = [this](bool post, char tag) {
        for (int i = 0; i < 20; ++i) {
            const std::string path = "/" + std::string(1, tag) + std::to_string(i);
            const HttpResponse answer = post ? client.post(url(path), "{}") : client.get(url(path));
            if (answer.body.toStdString() != path)
                return false;
        }
        return true;
    };
    auto posts = std::async(std::launch::async, run, true, 'p');
    auto gets = std::async(std::launch::async, run, false, 'g');
    EXPECT_TRUE(posts.get());
    EXPECT_TRUE(gets.get());
    EXPECT_EQ(server.requests().size(), 40u);
}

// Uploads to a slow logbook on several threads while a GET goes to another
// server: the GET is not held up behind the uploads (it ends well within its
// own limits), and every request still goes out whole and gets its own answer.
TEST(HttpClientSharing, GetIsNotHeldUpByUploadsInFlight) {
    constexpr int kThreads = 4;
    constexpr int kPosts = 2;
    // The uploads take nearly their whole answer limit; the GET's own answer
    // takes longer than its connect limit, so a GET that waited for even one
    // upload would pass connect + answer.
    const HttpLimits limits{.connect = 500ms, .answer = 4'000ms};
    LoopbackHttpServer logbook;
    logbook.setResponder([](const RecordedRequest& request) {
        return ScriptedAnswer{.bytes = httpAnswer(201, "created " + request.body), .delay = 3'000ms};
    });
    LoopbackHttpServer other;
    other.setResponder([](const RecordedRequest& request) {
        return ScriptedAnswer{.bytes = httpAnswer(200, "auth " + request.target), .delay = 2'000ms};
    });

    HttpClient client(limits);
    client.setContentType("application/json", "utf-8");
    const QString uploadUrl = q(logbook.url("/EA4/index.php/api/qso"));
    std::vector<std::future<int>> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.push_back(std::async(std::launch::async, [&client, &uploadUrl, t] {
            int good = 0;
            for (int i = 0; i < kPosts; ++i) {
                const QByteArray body = "{\"n\": \"" + QByteArray::number(t) + "-" + QByteArray::number(i) + "\"}";
                try {
                    const HttpResponse answer = client.post(uploadUrl, body);
                    good += answer.status == 201 && answer.body == "created " + body;
                } catch (const HttpError&) {
                }
            }
            return good;
        }));
    }
    ASSERT_TRUE(logbook.waitForRequests(1, 5s)); // an upload is in flight

    const auto start = std::chrono::steady_clock::now();
    const HttpResponse answer = client.get(q(other.url("/EA4/index.php/api/auth/k")));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.body, "auth /EA4/index.php/api/auth/k");
    EXPECT_LT(elapsed, limits.connect + limits.answer);

    for (auto& poster : posters) {
        ASSERT_EQ(poster.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(poster.get(), kPosts);
    }
    const auto posts = logbook.requests();
    ASSERT_EQ(posts.size(), std::size_t{kThreads * kPosts});
    for (const auto& post : posts) {
        EXPECT_TRUE(post.head.starts_with("POST /EA4/index.php/api/qso HTTP/1.0\r\nConnection: keep-alive\r\n"
                                          "Content-Type: application/json; charset=utf-8\r\nContent-Length: "))
            << post.head;
        EXPECT_TRUE(post.body.starts_with("{\"n\": \"")) << post.body;
    }
    const auto gets = other.requests();
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].raw, "GET /EA4/index.php/api/auth/k HTTP/1.1\r\nConnection: keep-alive\r\n"
                           "Content-Type: application/json; charset=utf-8\r\nHost: " +
                               other.hostPort() + "\r\n" + kFixedTail + "\r\n");
}

TEST(HttpAddress, SplitsWithoutEncoding) {
    const struct {
        const char* url;
        const char* host;
        bool ipv6;
        unsigned short port;
        const char* path;
        const char* hostHeader;
    } cases[] = {
        {"http://example.org", "example.org", false, 80, "/", "example.org"},
        {"http://example.org:80/a", "example.org", false, 80, "/a", "example.org"},
        {"http://Example.org:8080/a b/c?d", "Example.org", false, 8080, "/a b/c?d", "Example.org:8080"},
        {"http://h:/x", "h", false, 80, "/x", "h"},
        {"http://10.0.0.1:65535//x", "10.0.0.1", false, 65535, "//x", "10.0.0.1:65535"},
        {"http://[::1]:8080/x", "::1", true, 8080, "/x", "[::1]:8080"},
        {"http://[::1]/x", "::1", true, 80, "/x", "[::1]"},
    };
    for (const auto& c : cases) {
        const HttpAddress address = HttpAddress::parse(u(c.url));
        EXPECT_EQ(address.host, u(c.host)) << c.url;
        EXPECT_EQ(address.ipv6, c.ipv6) << c.url;
        EXPECT_EQ(address.port, c.port) << c.url;
        EXPECT_EQ(address.path, u(c.path)) << c.url;
        EXPECT_EQ(address.hostHeader(), u(c.hostHeader)) << c.url;
    }
}

TEST(HttpClient, DecodesBodyByCharsetOrXmlDeclaration) {
    const struct {
        const char* contentType;
        const char* body;
        const char* expected; // UTF-8
    } cases[] = {
        {"text/plain; charset=utf-8",
         "Pe\xc3\xb1"
         "a",
         "Pe\xc3\xb1"
         "a"},
        {"text/plain;charset=\"UTF-8\"", "\xc3\xb1", "\xc3\xb1"},
        {"text/html; charset=windows-1252", "\x80", "\xe2\x82\xac"},
        {"text/html; charset=ISO-8859-1", "\xe9", "\xc3\xa9"},
        {"text/plain; charset=no-such-charset", "\xc3\xb1", "\xc3\x83\xc2\xb1"},
        {"text/plain", "\xc3\xb1", "\xc3\x83\xc2\xb1"},
        {"", "\xc3\xb1", "\xc3\x83\xc2\xb1"},
        {"application/xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xc3\xb1</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xc3\xb1</a>"},
        {"text/xml", "<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>",
         "<?xml version='1.0' encoding='windows-1252'?><a>\xe2\x82\xac</a>"},
        {"application/atom+xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\xc3\xb1",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\xc3\xb1"},
        // An XML type whose document names no encoding: one character per
        // byte, whatever charset the header names.
        {"text/xml", "<?xml version=\"1.0\"?>\xc3\xb1", "<?xml version=\"1.0\"?>\xc3\x83\xc2\xb1"},
        {"text/xml; charset=utf-8", "<a>\xc3\xb1</a>", "<a>\xc3\x83\xc2\xb1</a>"},
        {"application/xml; charset=utf-8", "<?xml version=\"1.0\"?><a>\xc3\xb1</a>",
         "<?xml version=\"1.0\"?><a>\xc3\x83\xc2\xb1</a>"},
        {"text/xml; charset=utf-8", "<?xml version=\"1.0\" encoding=\"no-such\"?>\xc3\xb1",
         "<?xml version=\"1.0\" encoding=\"no-such\"?>\xc3\x83\xc2\xb1"},
        // The document's own declaration wins over the header.
        {"TEXT/XML; CHARSET=utf-8", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\xc3\xb1",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\xc3\x83\xc2\xb1"},
        // Not an XML type: its declaration means nothing.
        {"text/plain", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\xc3\xb1",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\xc3\x83\xc2\xb1"},
    };
    for (const auto& c : cases) {
        HttpResponse response;
        response.status = 200;
        response.contentType = c.contentType;
        response.body = c.body;
        EXPECT_EQ(HttpClient::decodeBody(response), u(c.expected)) << c.contentType << " / " << c.body;
    }
}

} // namespace
} // namespace mvkl
