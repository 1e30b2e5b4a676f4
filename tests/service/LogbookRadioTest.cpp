#include "service/LogbookRadio.h"

#include "service/HttpClient.h"
#include "support/Eventually.h"
#include "support/FakeRadioLogbook.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace mvkl {

void PrintTo(const RadioCommand& c, std::ostream* os) {
    *os << "{id=" << c.id.toStdString() << " type=" << c.type.toStdString()
        << " freq=" << (c.frequencyHz ? std::to_string(*c.frequencyHz) : "-") << " mode=" << c.mode.toStdString()
        << " vfo=" << c.vfo.toStdString() << " power=" << (c.powerWatts ? std::to_string(*c.powerWatts) : "-") << "}";
}

namespace {

using namespace std::chrono_literals;
using test::FakeRadioLogbook;
using test::httpAnswer;
using test::LoopbackHttpServer;
using test::RadioLogbookAccount;
using test::RecordedRequest;

constexpr auto kWait = 5s;

RadioAccount accountOf(const FakeRadioLogbook& logbook) {
    return {logbook.servidor(), logbook.account().indicativo, logbook.account().claveApi, logbook.account().radioName};
}

std::vector<RecordedRequest> requestsTo(const FakeRadioLogbook& logbook, const std::string& route) {
    std::vector<RecordedRequest> found;
    for (const auto& request : logbook.requests()) {
        if (request.target.find("/index.php/api/" + route) != std::string::npos)
            found.push_back(request);
    }
    return found;
}

class LogbookRadioTest : public ::testing::Test {
protected:
    FakeRadioLogbook logbook;
    HttpClient http{HttpLimits{5s, 10s}};
    LogbookRadio radio{http};
    RadioAccount account = accountOf(logbook);
};

TEST_F(LogbookRadioTest, StatusGoesAsExactJson) {
    const auto watts = [](double w) { return std::optional<double>(w); };
    const struct {
        const char* name;
        RadioStatus status;
        std::string body;
    } cases[] = {
        {"whole watts",
         {14074000, "USB", watts(100), {}, {}},
         R"({"frequency":14074000,"key":"k3y-Secret","mode":"USB","power":100,"radio":"Radio 1"})"},
        {"power unknown",
         {7074000, "LSB", {}, {}, {}},
         R"({"frequency":7074000,"key":"k3y-Secret","mode":"LSB","radio":"Radio 1"})"},
        {"tenths of a watt",
         {3573000, "USB", watts(37.46), {}, {}},
         R"({"frequency":3573000,"key":"k3y-Secret","mode":"USB","power":37.5,"radio":"Radio 1"})"},
        {"under 0.05 W",
         {3573000, "CW", watts(0.04), {}, {}},
         R"({"frequency":3573000,"key":"k3y-Secret","mode":"CW","power":0,"radio":"Radio 1"})"},
        {"not a power",
         {3573000, "CW", watts(-1), {}, {}},
         R"({"frequency":3573000,"key":"k3y-Secret","mode":"CW","radio":"Radio 1"})"},
        {"beyond 32 bits",
         {10368100000, "USB", watts(2.5), {}, {}},
         R"({"frequency":10368100000,"key":"k3y-Secret","mode":"USB","power":2.5,"radio":"Radio 1"})"},
        {"split",
         {14195000, "USB", watts(50), 14200000, "LSB"},
         R"({"frequency":14195000,"frequency_rx":14200000,"key":"k3y-Secret","mode":"USB","mode_rx":"LSB",)"
         R"("power":50,"radio":"Radio 1"})"},
        {"split, receive mode unknown",
         {14195000, "USB", {}, 14200000, {}},
         R"({"frequency":14195000,"frequency_rx":14200000,"key":"k3y-Secret","mode":"USB","radio":"Radio 1"})"},
    };
    for (const auto& c : cases)
        EXPECT_NO_THROW(radio.postStatus(account, c.status)) << c.name;

    ASSERT_TRUE(logbook.waitForStatuses(std::size(cases), kWait));
    const auto sent = requestsTo(logbook, "radio");
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].body, cases[i].body) << cases[i].name;
        EXPECT_NE(sent[i].head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << sent[i].head;
    }
}

TEST_F(LogbookRadioTest, CallsShareOneHttp11Connection) {
    const QString id = logbook.queueCommand("SET_MODE", {{"mode", "CW"}});
    radio.postStatus(account, {14074000, "USB", {}, {}, {}});
    ASSERT_EQ(radio.pendingCommands(account).size(), 1u);
    radio.reportCommand(account, id, CommandProgress::Completed);
    radio.postStatus(account, {7030000, "CW", {}, {}, {}});

    const auto sent = logbook.requests();
    ASSERT_EQ(sent.size(), 4u);
    const char* const targets[] = {
        "POST /EA4TEST/index.php/api/radio HTTP/1.1\r\n",
        "GET /EA4TEST/index.php/api/radio_commands_pending_by_name/k3y-Secret/Radio%201 HTTP/1.1\r\n",
        "POST /EA4TEST/index.php/api/radio_commands/update_status/k3y-Secret HTTP/1.1\r\n",
        "POST /EA4TEST/index.php/api/radio HTTP/1.1\r\n",
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(sent[i].head.starts_with(targets[i])) << sent[i].head;
        EXPECT_EQ(sent[i].connection, 0u) << i;
    }
    EXPECT_EQ(logbook.connectionCount(), 1u);
}

TEST(LogbookRadio, NameAndKeyGoAsPathSegments) {
    const struct {
        QString key;
        QString radioName;
        std::string path; // after .../radio_commands_pending_by_name/
    } cases[] = {
        {"k3y", "Radio 1", "k3y/Radio%201"}, {"k3y", "IC/7300", "k3y/IC%2F7300"},
        {"k3y", "50%?#", "k3y/50%25%3F%23"}, {"k3y", "Estaci\u00f3n", "k3y/Estaci%C3%B3n"},
        {"a/b c", "..", "a%2Fb%20c/%2E%2E"}, {".", "v1.2", "%2E/v1.2"},
    };
    for (const auto& c : cases) {
        FakeRadioLogbook logbook(
            RadioLogbookAccount{.indicativo = "EA4TEST", .claveApi = c.key, .radioName = c.radioName});
        const QString id = logbook.queueCommand("SET_VFO", {{"vfo", "VFOB"}});
        HttpClient http{HttpLimits{5s, 10s}};
        LogbookRadio radio(http);
        const RadioAccount account = accountOf(logbook);

        // The logbook finds the radio by the name it decodes: the command comes back.
        const auto commands = radio.pendingCommands(account);
        ASSERT_EQ(commands.size(), 1u) << c.path;
        EXPECT_EQ(commands[0].id, id);
        radio.reportCommand(account, id, CommandProgress::Processing);
        EXPECT_EQ(logbook.commandStatus(id), "PROCESSING") << c.path;

        const auto sent = logbook.requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].target, "/EA4TEST/index.php/api/radio_commands_pending_by_name/" + c.path);
        EXPECT_EQ(sent[1].target,
                  "/EA4TEST/index.php/api/radio_commands/update_status/" + c.path.substr(0, c.path.find('/')));
    }
}

TEST(LogbookRadio, CommandsAreReadFromStringsOrNumbers) {
    const auto hz = [](std::int64_t f) { return std::optional<std::int64_t>(f); };
    const auto watts = [](double w) { return std::optional<double>(w); };
    const struct {
        const char* name;
        std::string answer;
        std::vector<RadioCommand> commands;
    } cases[] = {
        {"numbers",
         R"({"status":"success","count":2,"radio_name":"R","commands":[)"
         R"({"id":7,"command_type":"SET_FREQ","frequency":14074000,"status":"PENDING",)"
         R"("created_at":"2026-12-13 10:00:00","expires_at":"2026-12-13 10:05:00","radio_id":3},)"
         R"({"id":8,"command_type":"SET_POWER","power":50.5,"frequency":null}]})",
         {{"7", "SET_FREQ", hz(14074000), {}, {}, {}}, {"8", "SET_POWER", {}, {}, {}, watts(50.5)}}},
        {"strings",
         R"({"status":"success","commands":[)"
         R"({"id":"12","command_type":"SET_FREQ","frequency":"7074000","mode":"","power":""},)"
         R"({"id":"13","command_type":"SET_MODE","mode":"FT8","frequency":" 7074000.4 "},)"
         R"({"id":"14","command_type":"SET_POWER","power":" 25 "},)"
         R"({"id":"15","command_type":"SET_VFO","vfo":"VFOB","note":"extra"}],"count":"4"})",
         {{"12", "SET_FREQ", hz(7074000), {}, {}, {}},
          {"13", "SET_MODE", hz(7074000), "FT8", {}, {}},
          {"14", "SET_POWER", {}, {}, {}, watts(25)},
          {"15", "SET_VFO", {}, {}, "VFOB", {}}}},
        {"unreadable values left empty",
         R"({"status":"success","commands":[)"
         R"({"id":"a-1","command_type":"SET_FREQ","frequency":"fourteen","power":true,"mode":{"x":1}}]})",
         {{"a-1", "SET_FREQ", {}, {}, {}, {}}}},
        {"malformed commands skipped",
         R"({"status":"success","commands":[{"command_type":"SET_FREQ","frequency":1},)"
         R"({"id":null,"command_type":"SET_MODE"},{"id":"","command_type":"SET_MODE"},5,"x",)"
         R"({"id":9,"command_type":"SET_VFO","vfo":"VFOA"}]})",
         {{"9", "SET_VFO", {}, {}, "VFOA", {}}}},
        {"none", R"({"status":"success","commands":[],"count":0})", {}},
    };
    LoopbackHttpServer server;
    HttpClient http{HttpLimits{5s, 10s}};
    LogbookRadio radio(http);
    const RadioAccount account{QString::fromStdString(server.hostPort()), "EA4TEST", "k", "R"};
    for (const auto& c : cases) {
        server.enqueue(httpAnswer(200, c.answer, "Content-Type: application/json\r\n"));
        try {
            EXPECT_EQ(radio.pendingCommands(account), c.commands) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST(LogbookRadio, AnswersThatAreNotTheJsonExpectedAreErrors) {
    LoopbackHttpServer server;
    HttpClient http{HttpLimits{5s, 10s}};
    LogbookRadio radio(http);
    const RadioAccount account{QString::fromStdString(server.hostPort()), "EA4TEST", "k", "R"};
    const std::function<void()> status = [&] { radio.postStatus(account, {14074000, "USB", {}, {}, {}}); };
    const std::function<void()> pending = [&] { radio.pendingCommands(account); };
    const std::function<void()> report = [&] { radio.reportCommand(account, "1", CommandProgress::Completed); };
    const struct {
        const char* name;
        const std::function<void()>& call;
        std::string answer;
    } cases[] = {
        {"status: html", status, "<html><body>OK</body></html>"},
        {"status: empty", status, ""},
        {"status: failed", status, R"({"status":"failed","reason":"radio unknown"})"},
        {"pending: html", pending, "<html><body>OK</body></html>"},
        {"pending: array", pending, R"([{"id":1}])"},
        {"pending: no status", pending, R"({"commands":[]})"},
        {"pending: failed", pending, R"({"status":"failed","commands":[]})"},
        {"pending: no list", pending, R"({"status":"success","count":0})"},
        {"pending: list not an array", pending, R"({"status":"success","commands":{"0":{"id":1}}})"},
        {"pending: cut short", pending, R"({"status":"success","commands":[{"id":1})"},
        {"report: text", report, "updated"},
        {"report: failed", report, R"({"status":"failed","reason":"command not found"})"},
    };
    for (const auto& c : cases) {
        server.enqueue(httpAnswer(200, c.answer));
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const HttpError& e) {
            ADD_FAILURE() << c.name << ": an HTTP error: " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(std::string(e.what()).empty()) << c.name;
        }
    }
    // A failed status carries the logbook's reason.
    server.enqueue(httpAnswer(200, R"({"status":"failed","reason":"radio unknown"})"));
    try {
        status();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "el servidor no aceptó la petición: radio unknown");
    }
}

TEST_F(LogbookRadioTest, WrongKeyIsAnHttpError401) {
    const QString id = logbook.queueCommand("SET_FREQ", {{"frequency", 14074000}});
    RadioAccount wrong = account;
    wrong.claveApi = "not-the-key";
    const std::function<void()> calls[] = {
        [&] {
            radio.postStatus(wrong, {14074000, "USB", {}, {}, {}});
        },
        [&] { radio.pendingCommands(wrong); },
        [&] { radio.reportCommand(wrong, id, CommandProgress::Completed); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        try {
            calls[i]();
            ADD_FAILURE() << "call " << i << ": no error";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::Status) << i;
            EXPECT_EQ(e.status(), 401) << i;
            EXPECT_EQ(e.body(), R"({"reason":"missing api key","status":"failed"})") << i;
        }
    }
    EXPECT_TRUE(logbook.statuses().empty());
    EXPECT_TRUE(logbook.reports().empty());
    EXPECT_EQ(logbook.commandStatus(id), "PENDING");
}

TEST_F(LogbookRadioTest, ReportsCarryAMessageOnlyWhenFailed) {
    const QString first = logbook.queueCommand("SET_FREQ", {{"frequency", "14074000"}});
    const QString second = logbook.queueCommand("SET_MODE", {{"mode", "FT8"}});
    const QString third = logbook.queueCommand("SET_POWER", {{"id", "pw-3"}, {"power", 10}});
    const QString fourth = logbook.queueCommand("SET_VFO", {{"id", "007"}, {"vfo", "VFOB"}});
    ASSERT_EQ(radio.pendingCommands(account).size(), 4u);

    const struct {
        QString id;
        CommandProgress progress;
        QString message;
        std::string body;
    } cases[] = {
        {first, CommandProgress::Processing, "ignored", R"({"command_id":1,"status":"PROCESSING"})"},
        {first, CommandProgress::Completed, "", R"({"command_id":1,"status":"COMPLETED"})"},
        {second, CommandProgress::Failed, "la radio rechazó la orden",
         R"({"command_id":2,"error_message":"la radio rechazó la orden","status":"FAILED"})"},
        {third, CommandProgress::Completed, "", R"({"command_id":"pw-3","status":"COMPLETED"})"},
        {fourth, CommandProgress::Failed, "", R"({"command_id":"007","error_message":"","status":"FAILED"})"},
    };
    for (const auto& c : cases)
        EXPECT_NO_THROW(radio.reportCommand(account, c.id, c.progress, c.message)) << c.body;

    ASSERT_TRUE(logbook.waitForReports(std::size(cases), kWait));
    const auto sent = requestsTo(logbook, "radio_commands/update_status/");
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].body, cases[i].body);
    const auto reports = logbook.reports();
    EXPECT_EQ(reports[2].errorMessage, QString("la radio rechazó la orden"));
    EXPECT_FALSE(reports[1].errorMessage.has_value());

    // Reported commands leave the pending list, whatever the outcome.
    EXPECT_TRUE(radio.pendingCommands(account).empty());
    logbook.queueCommand("SET_MODE", {{"mode", "CW"}});
    ASSERT_EQ(radio.pendingCommands(account).size(), 1u);
}

TEST_F(LogbookRadioTest, LogbookFailingForAWhile) {
    logbook.fail(503);
    try {
        radio.pendingCommands(account);
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 503);
    }
    logbook.recover();
    EXPECT_NO_THROW(radio.pendingCommands(account));

    logbook.failFor(300ms);
    EXPECT_THROW(radio.postStatus(account, {14074000, "USB", {}, {}, {}}), HttpError);
    EXPECT_TRUE(logbook.statuses().empty());
    bool posted = false;
    EXPECT_TRUE(test::eventually(
        [&] {
            try {
                if (!posted)
                    radio.postStatus(account, {14074000, "USB", {}, {}, {}});
                posted = true;
            } catch (const HttpError&) {
            }
            return posted;
        },
        kWait));
    EXPECT_EQ(logbook.statuses().size(), 1u);
}

} // namespace
} // namespace mvkl
