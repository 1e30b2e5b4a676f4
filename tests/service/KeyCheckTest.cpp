/*
 * Tests conecta, which sends GET /<indicativo>/index.php/api/auth/<clave> through a shared
 * HttpClient and parses the answer into an XmlDocument. It returns the status text if that is
 * usable, otherwise the message, and otherwise throws XmlError. The fixture pairs a loopback
 * server that plays queued answers with a client on short limits and a document opened in SetUp.
 * check turns an XmlError into "error: " + what(), so every outcome compares as one string. The
 * tests cover text decoding, parse errors that close the document, failed requests that return
 * fixed text and leave the document alone, the 64 KiB and nesting limits, the unreachable flag,
 * request targets, and a client shared with upload threads.
 */
#include "service/KeyCheck.h"

#include "service/FailureReason.h"
#include "service/HttpClient.h"
#include "service/XmlDocument.h"
#include "support/LoopbackHttpServer.h"
#include "text/CodePage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

namespace mvkl {
namespace {

using namespace std::chrono_literals;
using test::httpAnswer;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const std::string kFailure = "No ha sido posible conectarse al servidor, revise los datos de conexi\xF3n...";
// The result when neither status nor message yields text; it comes from an XmlError through check.
const std::string kNull = "error: Could not convert variant of type (Null) into type (String)";

// Short limits: a silent server must not hold a test for long.
HttpLimits shortLimits() {
    // With a 500ms answer limit, a server that never answers ends each test quickly.
    return HttpLimits{.connect = 2'000ms, .answer = 500ms};
}

class KeyCheck : public ::testing::Test {
protected:
    // Opened before each test because parse errors close the document and failed requests leave it
    // as it was.
    void SetUp() override { m_xml.open(); }

    // The key check against `servidor`; an XmlError comes back as "error: " + what().
    std::string check(const QString& servidor, const QString& indicativo = "EA1ABC", const QString& clave = "abc123") {
        try {
            return conecta(m_http, m_xml, servidor, indicativo, clave).toStdString();
        } catch (const XmlError& e) {
            return std::string("error: ") + e.what();
        }
    }

    // The key check with the server answering `answer`.
    std::string checkAnswer(ScriptedAnswer answer) {
        // Queued answers are used in order, one per request.
        m_server.enqueue(std::move(answer));
        return check(QString::fromStdString(m_server.hostPort()));
    }

    std::string checkBody(const std::string& body, const std::string& headers = {}) {
        return checkAnswer({.bytes = httpAnswer(200, body, headers)});
    }

    LoopbackHttpServer m_server;
    HttpClient m_http{shortLimits()};
    XmlDocument m_xml;
};

// Status text is returned verbatim, keeping case and spaces; CDATA counts and a namespace prefix
// is ignored. Status is used only when it is a single text node, otherwise message is used. The
// root must be a lowercase auth. The body is read as UTF-8 whatever the header or declaration
// says, then narrowed to a single-byte code page, where characters with no mapping become "?".
TEST_F(KeyCheck, WhatEachAnswerGives) {
    const std::string xmlType = "Content-Type: text/xml; charset=iso-8859-1\r\n";
    const struct {
        std::string body;
        std::string expected;
        std::string headers = {};
    } cases[] = {
        {"<auth><status>ok</status><message>Bienvenido</message></auth>", "ok"},
        {"<auth><status>OK</status></auth>", "OK"},
        {"<auth><status> ok </status></auth>", " ok "},
        {"<auth><message>m</message><status>error</status></auth>", "error"},
        {"<auth><status>error</status><message><b>bad</b></message></auth>", "error"}, // message not read
        {"<auth><status><![CDATA[ok]]></status></auth>", "ok"},
        {"<?xml version=\"1.0\"?>\n<auth>\n  <status>ok</status>\n</auth>\n", "ok"},
        {"<a:auth xmlns:a=\"urn:x\"><a:status>ok</a:status></a:auth>", "ok"},
        // No usable status: the message.
        {"<auth><message>Clave no v\xC3\xA1lida</message></auth>", "Clave no v\xE1lida"},
        {"<auth><status/><message>m</message></auth>", "m"},
        {"<auth><status>   </status><message>m</message></auth>", "m"},
        {"<auth><status>ok<!-- note --></status><message>m</message></auth>", "m"},
        {"<auth><status><code>ok</code></status><message>m</message></auth>", "m"},
        {"<auth><status>o<![CDATA[k]]></status><message>m</message></auth>", "m"},
        // Neither.
        {"<auth/>", kNull},
        {"<auth><status/><message></message></auth>", kNull},
        {"<auth><status><x/></status><message> </message></auth>", kNull},
        {"", kNull},
        {"<auth><message>a<br/>b</message></auth>", "error: Element \"message\" does not contain a single text node"},
        {"<html><body><auth><status>ok</status></auth></body></html>", "error: Node \"auth\" not found"},
        {"<Auth><status>ok</status></Auth>", "error: Node \"auth\" not found"},
        // The body's bytes are read as UTF-8, whatever the headers or the declaration say.
        {"<auth><message>Est\xC3\xA1n</message></auth>", "Est\xE1n", xmlType},
        {"<auth><message>Est\xE1n</message></auth>", "Est?n"},
        {"<auth><message>Est&#225;n</message></auth>", "Est?n"},
        {"<auth><message>Est\xE1</message></auth>", "Est?"},
        {"<auth><message>\xEF\xBB\xBF</message></auth>", "?"},
        {"<auth><message>\xE2\x82\xAC 5</message></auth>", "\x80 5"},
        {"<auth><message>\xE4\xB8\xAD</message></auth>", "?"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><auth><message>\xC3\xA1</message></auth>", "\xE1"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><auth><message>\xC3\xA1</message></auth>", "\xE1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkBody(c.body, c.headers), c.expected) << c.body;
    // A 204 with no body gives the same result as an empty 200 body.
    EXPECT_EQ(checkAnswer({.bytes = "HTTP/1.1 204 No Content\r\n\r\n"}), kNull);
}

// A parse error ends in "\nLine: N\n" plus that line's first 40 characters in UTF-8. A leading BOM
// is not skipped: each of its three bytes comes back as its own two-byte UTF-8 sequence. A DOCTYPE
// with an entity and a second root element are both refused.
TEST_F(KeyCheck, AnswersThatAreNotXmlRaiseTheParseError) {
    const struct {
        std::string body;
        std::string tail; // line number and the line's first 40 characters, in UTF-8
    } cases[] = {
        {"\xEF\xBB\xBF<auth><status>ok</status></auth>",
         "\nLine: 1\n\xC3\xAF\xC2\xBB\xC2\xBF<auth><status>ok</status></auth>"},
        {"  \r\n ", "\nLine: 2\n "},
        {"<html>\n<body>P\xE1gina no encontrada<br></body>\n</html>",
         "\nLine: 2\n<body>P\xC3\xA1gina no encontrada<br></body>"},
        {"{\"status\": \"ok\"}", "\nLine: 1\n{\"status\": \"ok\"}"},
        {"ok", "\nLine: 1\nok"},
        {"<auth><status>ok</status></auth>\n<auth/>", "\nLine: 2\n<auth/>"},
        {"<!DOCTYPE auth [<!ENTITY s 'ok'>]><auth><status>&s;</status></auth>",
         "\nLine: 1\n<!DOCTYPE auth [<!ENTITY s 'ok'>]><auth>"},
    };
    for (const auto& c : cases) {
        // Reopened because the previous case's parse error closed the document.
        m_xml.open();
        const std::string result = checkBody(c.body);
        EXPECT_THAT(result, ::testing::StartsWith("error: ")) << c.body;
        EXPECT_THAT(result, EndsWith(c.tail)) << c.body;
        EXPECT_FALSE(m_xml.isOpen()) << c.body; // closed until the connect command opens it again
    }
}

// Error statuses, redirects, cut-off bodies, empty or non-HTTP replies and silence all give
// kFailure, with exactly one request recorded each time and no redirect followed.
TEST_F(KeyCheck, FailedRequestsGiveTheFailureText) {
    const std::string accepted = "<auth><status>ok</status></auth>";
    const ScriptedAnswer answers[] = {
        {.bytes = httpAnswer(401, accepted)},
        {.bytes = httpAnswer(403, accepted)},
        {.bytes = httpAnswer(404, accepted)},
        {.bytes = httpAnswer(500, accepted)},
        {.bytes = httpAnswer(302, accepted, "Location: " + m_server.url("/EA1ABC/index.php/api/auth/abc123") + "\r\n")},
        {.bytes = httpAnswer(301, {}, "Location: /elsewhere\r\n")},
        {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<auth><status>ok", .closeAfter = true},
        {.bytes = "", .closeAfter = true},
        {.bytes = "not http at all\r\n\r\n", .closeAfter = true},
        {.bytes = {}, .never = true}, // silent: the client's answer limit ends it
    };
    for (const auto& answer : answers) {
        // Closed first, so the closed state afterwards shows that conecta never opened the
        // document.
        m_xml.close();
        const std::size_t before = m_server.requests().size();
        EXPECT_EQ(checkAnswer(answer), kFailure) << answer.bytes;
        EXPECT_EQ(m_server.requests().size(), before + 1) << "redirects are not followed: " << answer.bytes;
        EXPECT_FALSE(m_xml.isOpen()); // the document is not touched
    }
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The body cap is 65536 bytes, whether the length comes from Content-Length or from chunks. One
// byte more makes it a failed request, and 200,000 <node> tags (1.2 MB) go well past it.
TEST_F(KeyCheck, AnswerOver64KiBIsAFailedRequest) {
    // "<auth><status>ok</status><message>" + padding + "</message></auth>",
    // `size` bytes in all.
    auto answerOf = [](std::size_t size) {
        const std::string open = "<auth><status>ok</status><message>";
        const std::string close = "</message></auth>";
        // The opening is 34 bytes and the closing 17, so answerOf(65536) pads with 65485 'm'.
        return open + std::string(size - open.size() - close.size(), 'm') + close;
    };
    // Splits the body into 1000-byte chunks with hex sizes. For 65536 bytes that is 65 chunks of
    // 0x3e8 and one of 0x218 (536), then the zero-size terminator.
    auto chunked = [](const std::string& body) {
        std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < body.size(); at += 1000) {
            const std::string piece = body.substr(at, 1000);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            bytes += size + piece + "\r\n";
        }
        return bytes + "0\r\n\r\n";
    };
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"at the cap", httpAnswer(200, answerOf(65536)), "ok"},
        {"at the cap, chunked", chunked(answerOf(65536)), "ok"},
        {"one byte past", httpAnswer(200, answerOf(65537)), kFailure},
        {"one byte past, chunked", chunked(answerOf(65537)), kFailure},
        {"200,000 nested elements", httpAnswer(200, "<auth>" + repeated("<node>", 200'000)), kFailure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkAnswer({.bytes = c.bytes}), c.expected) << c.name;
}

TEST_F(KeyCheck, DeepNestingIsAParseError) {
    // auth and status plus 63 <e> make 65 levels, one more than the 64 allowed.
    const std::string result =
        checkBody("<auth><status>" + repeated("<e>", 63) + "ok" + repeated("</e>", 63) + "</status></auth>");
    EXPECT_THAT(result,
                ::testing::StartsWith("error: Elements nested deeper than 64 levels are not allowed.\nLine: 1\n"))
        << result;
    // The nesting error closes the document like any other parse error.
    EXPECT_FALSE(m_xml.isOpen());
}

TEST_F(KeyCheck, UnreachableServersGiveTheFailureText) {
    unsigned short closedPort = 0;
    {
        LoopbackHttpServer gone;
        // The server is destroyed at the end of this scope, so nothing listens on closedPort
        // afterwards.
        closedPort = gone.port();
    }
    for (const QString& servidor : {QStringLiteral("127.0.0.1:%1").arg(closedPort), QString(), QStringLiteral(":80"),
                                    QStringLiteral("no-such-host.invalid")}) {
        EXPECT_EQ(check(servidor), kFailure) << servidor.toStdString();
    }
}

// Only a logbook that was never reached is worth trying again by itself:
// one that answered, whatever it said, is not.
TEST_F(KeyCheck, UnreachableOnlyWhenTheLogbookWasNeverReached) {
    unsigned short closedPort = 0;
    {
        LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    const QString here = QString::fromStdString(m_server.hostPort());
    const struct {
        const char* name;
        QString servidor;
        std::optional<ScriptedAnswer> answer;
        bool unreachable;
    } cases[] = {
        {"nothing listens", QStringLiteral("127.0.0.1:%1").arg(closedPort), std::nullopt, true},
        {"name not resolved", QStringLiteral("no-such-host.invalid"), std::nullopt, true},
        {"silent logbook", here, ScriptedAnswer{.bytes = {}, .never = true}, true},
        {"no address", QString(), std::nullopt, false},
        {"refused key", here, ScriptedAnswer{.bytes = httpAnswer(401, "denied")}, false},
        {"server error", here, ScriptedAnswer{.bytes = httpAnswer(503, {})}, false},
        {"cut short", here,
         ScriptedAnswer{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n<a", .closeAfter = true}, false},
        {"accepted", here, ScriptedAnswer{.bytes = httpAnswer(200, "<auth><status>ok</status></auth>")}, false},
    };
    for (const auto& c : cases) {
        if (c.answer)
            m_server.enqueue(*c.answer);
        // Seeded with the opposite of the expected value, so if conecta never writes the flag the
        // test fails.
        bool unreachable = !c.unreachable;
        FailureReason failure;
        conecta(m_http, m_xml, c.servidor, "EA1ABC", "abc123", &failure, &unreachable);
        EXPECT_EQ(unreachable, c.unreachable) << c.name << ": " << failure.text.toStdString();
    }
}

TEST_F(KeyCheck, SilentServerIsGivenUpWithinTheClientsLimit) {
    const auto start = std::chrono::steady_clock::now();
    // Relies on the 500ms answer limit from shortLimits.
    EXPECT_EQ(checkAnswer({.bytes = {}, .never = true}), kFailure);
    // Generous: only shows that the wait is bounded, not how fast it is.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// The target is built from indicativo and clave exactly as given: "/", "%", "?" and "#" go out
// unescaped, and an empty key leaves the trailing slash.
TEST_F(KeyCheck, RequestGoesOutAsTyped) {
    const std::string prefix = "/EA1ABC/index.php/api/auth/";
    const struct {
        QString indicativo;
        QString clave;
        std::string target;
    } cases[] = {
        {"EA1ABC", "abc123", prefix + "abc123"},
        {"EA1ABC", "", prefix},
        {"EA1/P", "a/b//c", "/EA1/P/index.php/api/auth/a/b//c"},
        {"EA1ABC", "%41?x=1#f", prefix + "%41?x=1#f"},
        // Through the code page "ő" becomes its best fit and "中", which has
        // none, "?"; "€" survives the code page, but the request line is
        // 7-bit and carries it as "?".
        {"EA1ABC", QStringLiteral("k\u0151y"), prefix + "koy"},
        {"EA1ABC", QStringLiteral("k\u4E2Dy"), prefix + "k?y"},
        {"EA1ABC", QStringLiteral("k\u20ACy"), prefix + "k?y"},
    };
    const QString servidor = QString::fromStdString(m_server.hostPort());
    for (const auto& c : cases) {
        m_server.enqueue(httpAnswer(200, "<auth><status>ok</status></auth>"));
        EXPECT_EQ(check(servidor, c.indicativo, c.clave), "ok");
        const auto request = m_server.requests().back();
        // Compares only the request line, up to the first CRLF.
        EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")), "GET " + c.target + " HTTP/1.1");
        EXPECT_EQ(request.body, "");
        // The GET has no body and no Content-Length.
        EXPECT_THAT(request.head, ::testing::Not(HasSubstr("Content-Length"))) << request.head;
    }
}

TEST(KeyCheckFailureText, IsWindows1252) {
    // Decoded through the system code page, the failure text ends in ó.
    EXPECT_EQ(fromSystemCodePage(keyCheckFailureText()),
              QStringLiteral("No ha sido posible conectarse al servidor, revise los datos de conexi\u00F3n..."));
}

// Uploads on other threads and the key check on this one share the client;
// each must get its own answer.
TEST(KeyCheckSharing, KeyChecksRaceUploads) {
    // 3 upload threads of 15 posts each run against 15 key checks on this thread.
    constexpr int kThreads = 3;
    constexpr int kPosts = 15;
    constexpr int kChecks = 15;

    LoopbackHttpServer uploads;
    uploads.setResponder([](const test::RecordedRequest& request) {
        // The answer echoes the body, so each poster can tell its own answer from another's; the
        // 2ms delay widens the overlap.
        return ScriptedAnswer{.bytes = httpAnswer(201, "created " + request.body), .delay = 2ms};
    });
    LoopbackHttpServer service;
    service.setResponder([](const test::RecordedRequest& request) {
        // The key is taken from the last path segment and echoed in the status, tying each answer
        // to its own check.
        const std::string key = request.target.substr(request.target.rfind('/') + 1);
        return ScriptedAnswer{.bytes = httpAnswer(200, "<auth><status>ok-" + key + "</status></auth>"), .delay = 2ms};
    });

    HttpClient http(HttpLimits{.connect = 5'000ms, .answer = 5'000ms});
    const QString uploadUrl = QString::fromStdString(uploads.url("/EA1ABC/index.php/api/qso"));
    std::vector<std::future<int>> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.push_back(std::async(std::launch::async, [&http, &uploadUrl, t] {
            int good = 0;
            for (int i = 0; i < kPosts; ++i) {
                // "t-i" is unique for each thread and post.
                const QByteArray body = QByteArray::number(t) + "-" + QByteArray::number(i);
                try {
                    const HttpResponse answer = http.post(uploadUrl, body);
                    // Adds 1 only for a 201 that echoes this body; HttpErrors are caught and not
                    // counted, so any loss shows as a total below kPosts.
                    good += answer.status == 201 && answer.body == "created " + body;
                } catch (const HttpError&) {
                }
            }
            return good;
        }));
    }

    XmlDocument xml;
    xml.open();
    const QString servidor = QString::fromStdString(service.hostPort());
    for (int i = 0; i < kChecks; ++i) {
        const QString key = QStringLiteral("k%1").arg(i);
        EXPECT_EQ(conecta(http, xml, servidor, "EA1ABC", key), "ok-" + key.toLatin1());
    }
    for (auto& poster : posters) {
        // The 60s bound turns a hung thread into a failure instead of a stalled test.
        ASSERT_EQ(poster.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(poster.get(), kPosts);
    }
    // The exact counts, 45 uploads and 15 checks, show that no request was duplicated or lost.
    EXPECT_EQ(uploads.requests().size(), std::size_t{kThreads * kPosts});
    EXPECT_EQ(service.requests().size(), std::size_t{kChecks});
}

} // namespace
} // namespace mvkl
