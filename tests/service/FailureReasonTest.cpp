#include "service/FailureReason.h"

#include "service/HttpClient.h"
#include "service/HttpError.h"
#include "service/QsoRequest.h"
#include "service/QsoUpload.h"
#include "service/TlsContext.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestPki.h"
#include "support/UploadFakes.h"
#include "support/Utf8Text.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

namespace mvkl {
namespace {

using namespace std::chrono_literals;
using Kind = HttpError::Kind;
using test::httpAnswer;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;
using test::TestPki;
using test::u;

HttpError statusError(int status, const QByteArray& body, const QByteArray& type = {},
                      const QByteArray& location = {}) {
    HttpError error("answer: status " + std::to_string(status), Kind::Status);
    error.setAnswer(status, body, type, location);
    return error;
}

HttpError withDetail(Kind kind, const std::string& detail) {
    HttpError error("x", kind);
    error.setDetail(detail);
    return error;
}

TEST(FailureReason, EveryFailureTheClientCanGive) {
    const struct {
        const char* name;
        HttpError error;
        bool overHttps;
        QString text;
        bool retryable;
    } cases[] = {
        {"bad address", HttpError("address: no host in http://", Kind::Address), false,
         u("dirección no válida: revise Servidor e Indicativo"), false},
        {"refused", withDetail(Kind::NoConnection, "conexión rechazada"), false, u("sin conexión: conexión rechazada"),
         true},
        {"unreachable", withDetail(Kind::NoConnection, "red inalcanzable"), false, u("sin conexión: red inalcanzable"),
         true},
        {"name", HttpError("resolve: x: Host not found", Kind::NameNotResolved), false,
         u("sin conexión: nombre no resuelto"), true},
        {"answer limit", HttpError("answer: timeout", Kind::TimeLimit).setLimit(30s), false,
         u("tiempo agotado: sin respuesta en 30 s"), true},
        {"connect limit", HttpError("connect: timeout", Kind::TimeLimit).setLimit(10s), false,
         u("tiempo agotado: sin respuesta en 10 s"), true},
        {"limit below a second", HttpError("answer: timeout", Kind::TimeLimit).setLimit(300ms), false,
         u("tiempo agotado: sin respuesta en 1 s"), true},
        {"broken before the answer", HttpError("answer: end of stream", Kind::BrokenBeforeAnswer), false,
         u("sin conexión: conexión cortada antes de la respuesta"), true},
        {"self-signed", withDetail(Kind::TlsCertificate, "autofirmado"), true, u("certificado no válido: autofirmado"),
         false},
        {"tls", withDetail(Kind::TlsOther, "wrong version number"), true, u("error TLS: wrong version number"), false},
        {"cut answer", withDetail(Kind::BadAnswer, "partial message"), false, u("respuesta no válida: partial message"),
         false},
        {"401 JSON reason",
         statusError(401, R"({"status":"error","reason":"station id does not belong to the API key owner."})",
                     "application/json"),
         false, u("HTTP 401: station id does not belong to the API key owner."), false},
        {"403 JSON message", statusError(403, R"({"message":"forbidden"})"), false, u("HTTP 403: forbidden"), false},
        {"400 XML message",
         statusError(400, "<auth><status>failed</status><message>clave no válida</message></auth>",
                     "text/xml; charset=utf-8"),
         false, u("HTTP 400: clave no válida"), false},
        {"404 text with control characters", statusError(404, "Not\r\nfound\x01 here\t!"), false,
         u("HTTP 404: Not found here !"), false},
        {"long body cut to 200", statusError(422, QByteArray(500, 'x')), false,
         u("HTTP 422: ") + QString(200, QLatin1Char('x')), false},
        {"empty body", statusError(400, {}), false, u("HTTP 400"), false},
        {"408", statusError(408, {}), false, u("HTTP 408"), true},
        {"429", statusError(429, "slow down"), false, u("HTTP 429: slow down"), true},
        {"500", statusError(500, {}), false, u("HTTP 500"), true},
        {"503 JSON", statusError(503, R"({"reason":"maintenance"})"), false, u("HTTP 503: maintenance"), true},
        {"599", statusError(599, {}), false, u("HTTP 599"), true},
        {"600", statusError(600, {}), false, u("HTTP 600"), false},
        {"redirect to https", statusError(301, {}, {}, "https://logbook.example/EA4ABC/index.php/api/qso"), false,
         u("redirección a https://logbook.example/EA4ABC/index.php/api/qso: escriba https:// en Servidor"), false},
        {"redirect from https", statusError(302, {}, {}, "https://other.example/"), true,
         u("redirección a https://other.example/"), false},
        {"redirect without Location", statusError(302, "moved"), false, u("HTTP 302: moved"), false},
    };
    for (const auto& c : cases) {
        const FailureReason why = failureReason(c.error, c.overHttps);
        EXPECT_EQ(why.text, c.text) << c.name;
        EXPECT_EQ(why.retryable, c.retryable) << c.name;
    }
}

// An error page from a web server or framework reads as its title or first
// heading, not as its markup.
TEST(FailureReason, HtmlAnswersGiveTheirTitleOrFirstHeading) {
    const struct {
        const char* name;
        QByteArray body;
        QByteArray type;
        QString text;
    } cases[] = {
        {"title",
         "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>"
         "<body><div style=\"font-family:sans\"><h1>Internal Server Error</h1></div></body></html>",
         "text/html; charset=UTF-8", u("HTTP 500: 500 Internal Server Error")},
        {"first heading, tags and spaces",
         "<html><body><div style=\"color:red\">\n<h2 class=\"e\">Error   de <b>base</b>\r\n de datos</h2>"
         "<h1>otro</h1><p>detalles</p></div></body></html>",
         "text/html", u("HTTP 500: Error de base de datos")},
        {"empty title, then the heading", "<html><head><title> </title></head><body><h1>Fallo</h1></body></html>",
         "text/html", u("HTTP 500: Fallo")},
        {"references", "<title>Fallo &amp; ca&#237;da &lt;grave&gt;&nbsp;&#x21;</title>", "text/html",
         u("HTTP 500: Fallo & caída <grave> !")},
        {"neither: its text, without scripts and styles",
         "<html><head><style>body { color: red }</style><script>var a = '<b>';</script></head>"
         "<body><div style=\"x\">Algo <span>se rompió</span><!-- nota --></div></body></html>",
         "text/html; charset=utf-8", u("HTTP 500: Algo se rompió")},
        {"no content type, but a page", "<!doctype html><html><title>Bad Gateway</title></html>", "",
         u("HTTP 500: Bad Gateway")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureReason(statusError(500, c.body, c.type)).text, c.text);
    }
}

TEST(FailureReason, AnswerWithoutCreatedIsRefused) {
    EXPECT_EQ(notCreatedReason(200, R"({"status":"failed","reason":"duplicate"})", "application/json").text,
              u("HTTP 200: duplicate"));
    EXPECT_EQ(notCreatedReason(201, "", "").text, u("HTTP 201: respuesta sin \"created\""));
    EXPECT_FALSE(notCreatedReason(200, "ok", "").retryable);
}

// "created" that stored nothing new: a duplicate, a record without a call.
TEST(FailureReason, CreatedButNothingStored) {
    const struct {
        const char* answer;
        QString reason;
    } cases[] = {
        {R"({"status":"created","type":"adif","imported_count":0,"adif_errors":1,)"
         R"("messages":["Duplicate for <b>EA1A</b> on 20m","second"]})",
         u("el logbook no guardó un QSO nuevo: Duplicate for EA1A on 20m")},
        {R"({"status":"created","imported_count":"0","messages":[]})", u("el logbook no guardó un QSO nuevo")},
        {R"({"status":"created","imported_count":0})", u("el logbook no guardó un QSO nuevo")},
        {R"({"status":"created","imported_count":1,"messages":["ok"]})", u("")},
        {R"({"status":"created"})", u("")},
        {"created", u("")},
        {"", u("")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(notStoredReason(QString::fromUtf8(c.answer)), c.reason) << c.answer;
}

TEST(FailureReason, CertificateVerdicts) {
    EXPECT_EQ(TlsContext::certificateProblemText(X509_V_OK), "");
    EXPECT_EQ(TlsContext::certificateProblemText(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), "autofirmado");
    EXPECT_EQ(TlsContext::certificateProblemText(X509_V_ERR_HOSTNAME_MISMATCH), "no es de este servidor");
    EXPECT_EQ(TlsContext::certificateProblemText(X509_V_ERR_CERT_HAS_EXPIRED), "caducado");
}

using test::NoMemo;
using test::TestUploadSettings;

const QString kRecord = u("<CALL:4>EA1A<BAND:3>20M<EOR>");

// What the real client gives for each way a logbook can fail, through the upload.
TEST(FailureReason, UploadOutcomesOverLoopback) {
    TestPki pki;
    const struct {
        const char* name;
        std::optional<ScriptedAnswer> answer; // none: nobody listens on the port
        bool selfSignedTls;
        bool delivered;
        bool retryable;
        QString reason;
    } cases[] = {
        {"created", ScriptedAnswer{.bytes = httpAnswer(201, R"({"status":"created"})"), .closeAfter = true}, false,
         true, false, u("")},
        {"refused", std::nullopt, false, false, true, u("sin conexión: conexión rechazada")},
        {"503", ScriptedAnswer{.bytes = httpAnswer(503, "down"), .closeAfter = true}, false, false, true,
         u("HTTP 503: down")},
        {"401 JSON",
         ScriptedAnswer{.bytes = httpAnswer(401, R"({"reason":"bad key"})", "Content-Type: application/json\r\n"),
                        .closeAfter = true},
         false, false, false, u("HTTP 401: bad key")},
        {"moved to https",
         ScriptedAnswer{.bytes = httpAnswer(301, "", "Location: https://127.0.0.1/EA4ABC/index.php/api/qso\r\n"),
                        .closeAfter = true},
         false, false, false,
         u("redirección a https://127.0.0.1/EA4ABC/index.php/api/qso: escriba https:// en Servidor")},
        {"200 without created", ScriptedAnswer{.bytes = httpAnswer(200, "nope"), .closeAfter = true}, false, false,
         false, u("HTTP 200: nope")},
        {"hangs past the limit", ScriptedAnswer{.bytes = {}, .never = true}, false, false, true,
         u("tiempo agotado: sin respuesta en 1 s")},
        {"closed before the answer", ScriptedAnswer{.bytes = {}, .closeAfter = true}, false, false, true,
         u("sin conexión: conexión cortada antes de la respuesta")},
        {"cut in the body",
         ScriptedAnswer{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\ncrea", .closeAfter = true}, false, false,
         false, u("respuesta no válida: partial message")},
        {"not HTTP", ScriptedAnswer{.bytes = "hello\r\n\r\n", .closeAfter = true}, false, false, false,
         u("respuesta no válida: bad version")},
        {"self-signed", ScriptedAnswer{.bytes = httpAnswer(201, "created")}, true, false, false,
         u("certificado no válido: autofirmado")},
    };
    for (const auto& c : cases) {
        std::optional<LoopbackHttpServer> server;
        unsigned short port = 0;
        if (c.answer) {
            server.emplace(LoopbackHttpServer::Family::V4,
                           c.selfSignedTls ? std::optional(TestPki::selfSigned()) : std::nullopt);
            server->enqueue(*c.answer);
            port = server->port();
        } else {
            boost::asio::io_context context;
            boost::asio::ip::tcp::acceptor closed(
                context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
            port = closed.local_endpoint().port();
        }
        HttpClient http(HttpLimits{.connect = 5s, .answer = 300ms}, pki.caFile());
        TestUploadSettings settings;
        NoMemo memo;
        QsoUpload upload(http, settings, memo);
        const QString servidor = (c.selfSignedTls ? u("https://") : u("")) + u("127.0.0.1:") + QString::number(port);
        const UploadOutcome outcome =
            upload.post(upload.editedRecord(kRecord, {}), u("key"), u("1"), servidor, u("EA4ABC"));
        EXPECT_EQ(outcome.delivered, c.delivered) << c.name;
        EXPECT_EQ(outcome.retryable, c.retryable) << c.name;
        EXPECT_EQ(outcome.reason, c.reason) << c.name;
        EXPECT_EQ(outcome.record, editQsoRecord(kRecord, {})) << c.name;
    }
}

} // namespace
} // namespace mvkl
