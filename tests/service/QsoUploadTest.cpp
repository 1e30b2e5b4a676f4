#include "service/QsoUpload.h"
#include "support/Utf8Text.h"

#include "service/BodyCopySink.h"
#include "service/HttpClient.h"
#include "support/LoopbackHttpServer.h"
#include "support/UploadFakes.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

using namespace std::chrono_literals;
using test::httpAnswer;
using test::LoopbackHttpServer;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
using mvkl::test::u;

class MemoCopy : public BodyCopySink {
public:
    void setBodyCopy(const QString& body) override { text = body; }
    QString text = QStringLiteral("Memo1");
};

class QsoUploadTest : public ::testing::Test {
protected:
    LoopbackHttpServer server;
    HttpClient http{HttpLimits{5s, 10s}};
    test::TestUploadSettings settings{{.operador = QStringLiteral("OPR")}};
    MemoCopy memo;
    QsoUpload upload{http, settings, memo};

    QString servidor() const { return q(server.hostPort()); }
};

TEST_F(QsoUploadTest, SendsTheEditedRecordAsJson) {
    server.enqueue(httpAnswer(201, R"({"status":"created"})", "Content-Type: application/json; charset=utf-8\r\n"));
    QString bodyCopy;
    const QString answer = upload.JOSN(u("<mode:4>MFSK<submode:3>FT4<comment:4>test<eor>\n"), u("k3y"), u("7"),
                                       servidor(), u("EA4ABC"), &bodyCopy);
    EXPECT_EQ(answer, u(R"({"status":"created"})"));

    const std::string body = R"({"key": "k3y","station_profile_id": "7","type": "adif",)"
                             R"("string": "<mode:4>MFSK<mode:3>FT4<notes:4>test<operator:3>OPR<eor>\n"})";
    EXPECT_EQ(bodyCopy, q(body));
    EXPECT_EQ(memo.text, q(body));

    ASSERT_TRUE(server.waitForRequests(1, 5s));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].raw, "POST /EA4ABC/index.php/api/qso HTTP/1.0\r\n"
                           "Connection: keep-alive\r\n"
                           "Content-Type: application/json; charset=utf-8\r\n"
                           "Content-Length: " +
                               std::to_string(body.size()) +
                               "\r\n"
                               "Host: " +
                               server.hostPort() +
                               "\r\n"
                               "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                               "Accept-Encoding: identity\r\n"
                               "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                               "\r\n" +
                               body);
}

TEST_F(QsoUploadTest, BodyIsUtf8WithoutByteOrderMark) {
    server.enqueue(httpAnswer(201, "created"));
    server.enqueue(httpAnswer(201, "created"));
    upload.JOSN(u("<name:4>Pepe<eor>"), u("k"), u("1"), servidor(), u("EA4ABC"));
    // Each U+FFFD (a byte the datagram could not decode) adds three bytes.
    upload.JOSN(u("<name:4>Pe\xef\xbf\xbdpe<eor>"), u("k"), u("1"), servidor(), u("EA4ABC"));
    ASSERT_TRUE(server.waitForRequests(2, 5s));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body.size(), sent[0].body.size() + 3);
    EXPECT_NE(sent[1].head.find("\r\nContent-Length: " + std::to_string(sent[1].body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(sent[1].body.find("Pe\xef\xbf\xbdpe"), std::string::npos);
    EXPECT_TRUE(sent[1].body.starts_with("{\"key\": "));
}

TEST_F(QsoUploadTest, AnswerIsReturnedOnlyFor2xx) {
    const struct {
        std::string answer;
        const char* expected;
    } cases[] = {
        {httpAnswer(201, "created"), "created"},
        {httpAnswer(200, "QSO created", "Content-Type: text/plain; charset=windows-1252\r\n"), "QSO created"},
        {httpAnswer(200,
                    "cr\xe9"
                    "ated",
                    "Content-Type: text/plain; charset=windows-1252\r\n"),
         "cr\xc3\xa9"
         "ated"},
        {httpAnswer(400, "created"), ""},
        {httpAnswer(500, "created"), ""},
        {httpAnswer(302, "created", "Location: http://127.0.0.1:1/elsewhere\r\n"), ""},
    };
    for (const auto& c : cases) {
        server.enqueue(c.answer);
        EXPECT_EQ(upload.JOSN(u("<call:3>ABC<eor>"), u("k"), u("1"), servidor(), u("EA4ABC")), u(c.expected))
            << c.answer;
    }
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(QsoUploadTest, FailedRequestGivesEmptyTextAndKeepsTheBodyCopy) {
    QString bodyCopy;
    // An empty servidor: no host, so no request at all.
    EXPECT_EQ(upload.JOSN(u("<call:3>ABC<eor>"), u("k"), u("1"), QString(), u("EA4ABC"), &bodyCopy), QString());
    EXPECT_TRUE(bodyCopy.contains(u("<operator:3>OPR<eor>")));
    EXPECT_EQ(memo.text, bodyCopy);
    EXPECT_EQ(server.connectionCount(), 0u);

    server.stop();
    EXPECT_EQ(upload.JOSN(u("<call:3>ABC<eor>"), u("k"), u("1"), servidor(), u("EA4ABC")), QString());
}

TEST_F(QsoUploadTest, ServidorCarriesPortAndPath) {
    server.enqueue(httpAnswer(201, "created"));
    const QString withPath = u("localhost:") + QString::number(server.port()) + u("/logbook");
    EXPECT_EQ(upload.JOSN(u("<call:3>ABC<eor>"), u("k"), u("1"), withPath, u("EA4ABC")), u("created"));
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    const auto sent = server.requests();
    EXPECT_EQ(sent[0].target, "/logbook/EA4ABC/index.php/api/qso");
    EXPECT_NE(sent[0].head.find("\r\nHost: localhost:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
}

} // namespace
} // namespace mvkl
