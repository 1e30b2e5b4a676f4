/*
 * Drives HttpClient over TLS end to end against a loopback server whose certificates come from a
 * test CA. It covers a QSO upload and key check sharing kept connections, SNI and session
 * resumption, address and name checks against the certificate, refusal for each certificate
 * failure, the connect limit on a stalled handshake, a retry after a closed kept connection,
 * per-scheme cookies, and plain-HTTP requests compared byte for byte. The Https fixture builds the
 * PKI, then a server with a leaf from it, then a client trusting its CA file, then a Logbook
 * around that client. Members initialise in declaration order, so each relies on the ones above
 * it. postBytes and getBytes rebuild the exact request bytes from kBody and kFixedTail for
 * comparison with what the server recorded.
 */
#include "service/HttpClient.h"

#include "service/HttpAddress.h"
#include "service/KeyCheck.h"
#include "service/QsoUpload.h"
#include "service/XmlDocument.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestPki.h"
#include "support/UploadFakes.h"

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mvkl {
namespace {

using namespace std::chrono_literals;
using test::CertificateRequest;
using test::httpAnswer;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;
using test::TestPki;
using ::testing::HasSubstr;

// Headers that follow Host on every request, in this order, each ending in CRLF; the blank line
// that ends the head is added by postBytes and getBytes.
const std::string kFixedTail = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                               "Accept-Encoding: identity\r\n"
                               "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
// The exact text the key check returns when its request fails; the last accented letter is one
// single-byte character, not UTF-8.
const std::string kFailure = "No ha sido posible conectarse al servidor, revise los datos de conexi\xF3n...";
// The smallest answer whose status element makes the key check return "ok".
const std::string kAccepted = "<auth><status>ok</status></auth>";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The QSO upload and the key check against one logbook, as the program runs them.
struct Logbook {
    // The document is opened up front, as KeyCheckTest's SetUp does before each check.
    explicit Logbook(HttpClient& client) : http(client) { xml.open(); }

    // Returns the server's body, or "" when the request fails. The operator "OPR" from settings is
    // inserted before <eor>, which is why kBody carries <operator:3>OPR.
    QString upload(const QString& servidor) { return qso.JOSN("<call:4>EA4X<eor>", "key1", "7", servidor, "EA4ABC"); }
    // Returns the status text, or kFailure when the request fails.
    std::string check(const QString& servidor) { return conecta(http, xml, servidor, "EA4ABC", "key1").toStdString(); }

    HttpClient& http;
    // Supplies the operator that upload adds to each record.
    test::TestUploadSettings settings{{.operador = QStringLiteral("OPR")}};
    test::NoMemo memo;
    // Declared after http, settings and memo because it is built from them.
    QsoUpload qso{http, settings, memo};
    XmlDocument xml;
};

// The JSON the upload sends for the record in Logbook::upload; its size goes into Content-Length.
const std::string kBody = "{\"key\": \"key1\",\"station_profile_id\": \"7\",\"type\": \"adif\","
                          "\"string\": \"<call:4>EA4X<operator:3>OPR<eor>\"}";

// The QSO POST and the key check GET, byte for byte. version: "1.0" or "1.1";
// the GET carries Connection and Content-Type because the POST set them.
std::string postBytes(const std::string& version, const std::string& host) {
    // The plain-HTTP tests expect "1.0" and the TLS tests "1.1"; everything else is identical.
    return "POST /EA4ABC/index.php/api/qso HTTP/" + version +
           "\r\nConnection: keep-alive\r\n"
           "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(kBody.size()) + "\r\nHost: " + host + "\r\n" + kFixedTail + "\r\n" + kBody;
}
// No Content-Length, because the GET has no body.
std::string getBytes(const std::string& host) {
    return "GET /EA4ABC/index.php/api/auth/key1 HTTP/1.1\r\nConnection: keep-alive\r\n"
           "Content-Type: application/json; charset=utf-8\r\nHost: " +
           host + "\r\n" + kFixedTail + "\r\n";
}

class Https : public ::testing::Test {
protected:
    TestPki pki;
    LoopbackHttpServer server{LoopbackHttpServer::Family::V4, pki.issue()};
    // Connect and answer limits, in that order. It trusts pki.caFile(), so the server's leaf
    // verifies.
    HttpClient client{HttpLimits{5s, 10s}, pki.caFile()};
    Logbook logbook{client};

    // The default host is the address; passing "localhost" makes the client send SNI and check the
    // name against the certificate.
    QString servidor(const std::string& host = "127.0.0.1") const {
        return q("https://" + host + ":" + std::to_string(server.port()));
    }
};

TEST_F(Https, UploadAndKeyCheckGoOverOneKeptConnection) {
    // POSTs get 201 "created" and GETs get 200 with kAccepted, so each call's result shows which
    // method reached the server.
    server.setResponder([](const test::RecordedRequest& request) {
        return ScriptedAnswer{.bytes = httpAnswer(request.method == "POST" ? 201 : 200,
                                                  request.method == "POST" ? "created" : kAccepted)};
    });
    // By address and by name: the name goes out as SNI and must be in the certificate.
    for (const std::string host : {"127.0.0.1", "localhost", "127.0.0.1"}) {
        // Three requests per host, so in the checks below i / 3 picks the host and i % 3 == 1
        // marks the GET.
        EXPECT_EQ(logbook.upload(servidor(host)), "created") << host;
        EXPECT_EQ(logbook.check(servidor(host)), "ok") << host;
        EXPECT_EQ(logbook.upload(servidor(host)), "created") << host;
    }
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 9u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // For example, i = 4 gives i / 3 = 1, so localhost, and i % 3 = 1, so the GET.
        const std::string host = (i / 3 == 1 ? "localhost:" : "127.0.0.1:") + std::to_string(server.port());
        EXPECT_EQ(sent[i].raw, i % 3 == 1 ? getBytes(host) : postBytes("1.1", host)) << i;
        EXPECT_EQ(sent[i].connection, i / 3) << i; // one connection per host as written
    }
    // A name goes out as SNI, an address does not.
    EXPECT_EQ(sent[0].serverName, "");
    EXPECT_EQ(sent[3].serverName, "localhost");
    // Back to the first host: its session is resumed, with no full handshake.
    EXPECT_FALSE(sent[0].resumedSession);
    EXPECT_FALSE(sent[3].resumedSession);
    // sent[6] is the first request on the third connection; it reuses the TLS session of
    // connection 0.
    EXPECT_TRUE(sent[6].resumedSession);
}

// One client meets two IPv6 servers, one whose certificate lists ::1 and one that lists only
// 127.0.0.1. Only the first is accepted. The test is skipped where the host has no IPv6 loopback.
TEST(HttpsIPv6, LiteralIsCheckedAgainstTheCertificatesAddresses) {
    if (!LoopbackHttpServer::ipv6Available())
        GTEST_SKIP() << "no IPv6 loopback";
    TestPki pki;
    HttpClient client(HttpLimits{5s, 10s}, pki.caFile());
    for (const bool listed : {true, false}) {
        LoopbackHttpServer server(LoopbackHttpServer::Family::V6,
                                  pki.issue({.ipAddresses = listed ? std::vector<std::string>{"::1"}
                                                                   : std::vector<std::string>{"127.0.0.1"}}));
        // The failing case throws during the handshake, so its queued answer is never consumed.
        server.enqueue(httpAnswer(200, "six"));
        const QString url = q(server.url("/x"));
        if (listed) {
            EXPECT_EQ(client.get(url).body, "six");
        } else {
            EXPECT_THROW(client.get(url), HttpError);
        }
    }
}

// Host omits the port only for https on 443. The scheme is matched in any case, http keeps an
// explicit 443, plain http defaults to 80, and an IPv6 literal keeps its brackets.
TEST_F(Https, PortIsLeftOutOfHostOnlyWhenItIs443) {
    const struct {
        const char* url;
        const char* hostHeader;
        bool tls;
        unsigned short port;
    } cases[] = {
        {"https://example.org/x", "example.org", true, 443},
        {"HTTPS://example.org:443/x", "example.org", true, 443},
        {"hTTps://example.org:80/x", "example.org:80", true, 80},
        {"https://example.org:8443", "example.org:8443", true, 8443},
        {"https://[::1]/x", "[::1]", true, 443},
        {"Http://example.org:443/x", "example.org:443", false, 443},
        {"http://example.org/x", "example.org", false, 80},
    };
    for (const auto& c : cases) {
        const HttpAddress address = HttpAddress::parse(QString::fromLatin1(c.url));
        EXPECT_EQ(address.hostHeader(), QString::fromLatin1(c.hostHeader)) << c.url;
        EXPECT_EQ(address.tls, c.tls) << c.url;
        EXPECT_EQ(address.port, c.port) << c.url;
    }
}

TEST(HttpsAddress, ServidorKeepsItsSchemeOrGetsHttp) {
    const struct {
        const char* servidor;
        const char* base;
    } cases[] = {
        {"example.org", "http://example.org"},
        {"example.org:8080/log", "http://example.org:8080/log"},
        {"https://example.org", "https://example.org"},
        {"HTTPS://example.org:8443/log", "HTTPS://example.org:8443/log"},
        {"Http://example.org", "Http://example.org"},
        {"ftp://example.org", "http://ftp://example.org"},
        {"https:/example.org", "http://https:/example.org"},
        {"", "http://"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpAddress::withScheme(QString::fromLatin1(c.servidor)), QString::fromLatin1(c.base)) << c.servidor;
}

// Every way the server can fail to prove who it is: no request goes out (the
// API key stays home), the upload fails, the key check gives its fixed text,
// and the error keeps the reason.
TEST(HttpsRefused, ServersThatCannotProveTheirName) {
    // The client trusts only pki; otherPki signs a chain the client has never seen.
    TestPki pki;
    TestPki otherPki;
    using std::chrono::hours;
    const struct {
        const char* name;
        std::optional<test::TestIdentity> identity; // none: a plain HTTP server
        std::string host;
        // A substring that HttpError::what() must contain.
        std::string reason;
    } cases[] = {
        {"name not in the certificate", pki.issue({.dnsNames = {"logbook.example"}, .ipAddresses = {}}), "localhost",
         "certificate not valid for this host"},
        {"address not in the certificate", pki.issue({.dnsNames = {"localhost"}, .ipAddresses = {"127.0.0.2"}}),
         "127.0.0.1", "certificate not valid for this host"},
        {"expired", pki.issue({.validFrom = hours(-48), .validFor = hours(24)}), "127.0.0.1", "certificate expired"},
        {"not yet valid", pki.issue({.validFrom = hours(24), .validFor = hours(24)}), "127.0.0.1",
         "certificate not yet valid"},
        {"self-signed", TestPki::selfSigned(), "127.0.0.1", "certificate not trusted: self-signed certificate"},
        {"unknown CA", otherPki.issue(), "localhost",
         "certificate not trusted: unable to get local issuer certificate"},
        {"plain HTTP on the TLS port", std::nullopt, "127.0.0.1", "handshake: "},
    };
    for (const auto& c : cases) {
        // std::nullopt gives a plain HTTP server on a port the client treats as TLS.
        LoopbackHttpServer server(LoopbackHttpServer::Family::V4, c.identity);
        // This responder would accept any request, so an empty record at the end proves nothing
        // was sent.
        server.setResponder([](const test::RecordedRequest&) {
            return ScriptedAnswer{.bytes = httpAnswer(200, "created " + kAccepted)};
        });
        // A fresh client for each case, so no kept connection or cached session carries over
        // between cases.
        HttpClient client(HttpLimits{5s, 10s}, pki.caFile());
        const QString servidor = q("https://" + c.host + ":" + std::to_string(server.port()));
        try {
            // The body carries a key; the throw must come before any of it reaches the server.
            client.post(servidor + "/EA4ABC/index.php/api/qso", "{\"key\": \"secret\"}");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const HttpError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.name;
        }
        Logbook logbook(client);
        // The upload fails with an empty result, while the key check gives its fixed failure text.
        EXPECT_EQ(logbook.upload(servidor), "") << c.name;
        EXPECT_EQ(logbook.check(servidor), kFailure) << c.name;
        EXPECT_TRUE(server.requests().empty()) << c.name;
    }
}

// The acceptor listens but never accepts, so the operating system completes the TCP handshake from
// its backlog and no TLS reply ever comes.
TEST(HttpsLimits, StalledHandshakeEndsAtTheConnectLimit) {
    // Listening, never accepting: the TCP connection opens, the handshake never ends.
    boost::asio::io_context context;
    // Port 0 lets the system choose a free port, which is read back through local_endpoint().
    boost::asio::ip::tcp::acceptor silent(context,
                                          boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const HttpLimits limits{.connect = 500ms, .answer = 20s};
    // No CA file is given, since the handshake never gets as far as verification.
    HttpClient client(limits);
    const auto start = std::chrono::steady_clock::now();
    try {
        client.get(q("https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/x"));
        ADD_FAILURE() << "accepted";
    } catch (const HttpError& e) {
        EXPECT_THAT(e.what(), HasSubstr("handshake"));
    }
    // Far below the answer limit: the connect limit ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, limits.answer / 2);
}

TEST_F(Https, ClosedKeptConnectionIsRetriedOnceOnANewOne) {
    // The first answer closes its connection, so the second GET finds the kept connection dead.
    server.enqueue({.bytes = httpAnswer(200, "one"), .closeAfter = true});
    server.enqueue(httpAnswer(200, "two"));
    EXPECT_EQ(client.get(servidor() + "/a").body, "one");
    EXPECT_EQ(client.get(servidor() + "/b").body, "two");
    const auto sent = server.requests();
    // Only two requests are recorded, one per GET, although the second went out after a dead
    // connection.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].target, "/b");
    EXPECT_NE(sent[0].connection, sent[1].connection);
    // The retry runs on a new connection that resumes the earlier TLS session.
    EXPECT_TRUE(sent[1].resumedSession);
}

TEST_F(Https, CookiesAreKeptPerSchemeAndSecureOnesOnlyGoOverTls) {
    LoopbackHttpServer plain; // same host, 127.0.0.1
    // Over TLS the server sets s (Secure) and t; over plain HTTP it sets h and hs (Secure).
    server.enqueue(httpAnswer(200, "", "Set-Cookie: s=1; Secure; Path=/\r\nSet-Cookie: t=2; Path=/\r\n"));
    plain.enqueue(httpAnswer(200, "", "Set-Cookie: h=3; Path=/\r\nSet-Cookie: hs=4; Secure; Path=/\r\n"));
    client.get(servidor() + "/set");
    client.get(q(plain.url("/set")));
    server.enqueue(httpAnswer(200));
    plain.enqueue(httpAnswer(200));
    client.get(servidor() + "/again");
    client.get(q(plain.url("/again")));

    const auto overTls = server.requests();
    const auto overPlain = plain.requests();
    ASSERT_EQ(overTls.size(), 2u);
    ASSERT_EQ(overPlain.size(), 2u);
    // Both cookies set over TLS return over TLS, in the order they were set.
    EXPECT_THAT(overTls[1].head, HasSubstr("\r\nCookie: s=1; t=2\r\n"));
    // Nothing set over https reaches http, and a Secure cookie never goes over http.
    EXPECT_THAT(overPlain[1].head, HasSubstr("\r\nCookie: h=3\r\n"));
    EXPECT_THAT(overPlain[1].head, ::testing::Not(HasSubstr("s=1")));
}

// An address without a scheme, or with http:// in any case, sends exactly
// what the program always sent: HTTP/1.0 POST, HTTP/1.1 GET, no TLS.
TEST(HttpsPlain, AddressWithoutSchemeSendsTheSameBytes) {
    // No scheme, lower case and upper case must all produce the same bytes.
    for (const std::string scheme : {"", "http://", "HTTP://"}) {
        LoopbackHttpServer server;
        server.setResponder([](const test::RecordedRequest& request) {
            return ScriptedAnswer{.bytes = httpAnswer(request.method == "POST" ? 201 : 200,
                                                      request.method == "POST" ? "created" : kAccepted)};
        });
        // No CA file is given, since nothing here uses TLS.
        HttpClient client(HttpLimits{5s, 10s});
        Logbook logbook(client);
        const QString servidor = q(scheme + server.hostPort());
        EXPECT_EQ(logbook.upload(servidor), "created") << scheme;
        EXPECT_EQ(logbook.check(servidor), "ok") << scheme;
        const auto sent = server.requests();
        ASSERT_EQ(sent.size(), 2u) << scheme;
        // Over plain HTTP the POST goes out as HTTP/1.0 while the GET stays HTTP/1.1.
        EXPECT_EQ(sent[0].raw, postBytes("1.0", server.hostPort())) << scheme;
        EXPECT_EQ(sent[1].raw, getBytes(server.hostPort())) << scheme;
    }
}

} // namespace
} // namespace mvkl
