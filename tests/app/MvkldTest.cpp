// mvkld as the service manager runs it: no display, settings written by
// `mvkld set`, a loopback logbook, records from a logger over UDP.

#include "service/BodyCopySink.h"
#include "service/HttpClient.h"
#include "service/QsoUpload.h"
#include "service/UploadSettings.h"
#include "settings/RegistryFile.h"
#include "settings/SettingsStore.h"
#include "support/HeadlessProgram.h"
#include "support/LoopbackHttpServer.h"
#include "support/ReadFile.h"
#include "support/UdpSender.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <map>

namespace mvkl {
namespace {

using namespace std::chrono_literals;
using test::HeadlessProgram;
using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::ScriptedAnswer;

constexpr auto kStep = 20s; // bound of each wait on the program
const QString kKey = QStringLiteral("k3y-Secret-77");

void answerAsLogbook(LoopbackHttpServer& server) {
    server.setResponder([](const RecordedRequest& request) {
        if (request.method == "GET")
            return ScriptedAnswer{.bytes = test::httpAnswer(200, "<auth><status>ok</status></auth>",
                                                            "Content-Type: text/xml; charset=utf-8\r\n"),
                                  .closeAfter = true};
        return ScriptedAnswer{.bytes = test::httpAnswer(201, R"({"status":"created"})"), .closeAfter = true};
    });
}

unsigned short freeUdpPort() {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, {boost::asio::ip::udp::v4(), 0});
    return socket.local_endpoint().port();
}

bool udpPortFree(unsigned short port) {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::v4());
    boost::system::error_code error;
    socket.bind({boost::asio::ip::udp::v4(), port}, error);
    return !error;
}

std::vector<RecordedRequest> posts(const LoopbackHttpServer& server) {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server.requests())
        if (request.method == "POST")
            found.push_back(request);
    return found;
}

bool waitForPosts(const LoopbackHttpServer& server, std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + kStep;
    while (posts(server).size() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    return posts(server).size() >= n;
}

class Mvkld : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_root = m_home.path().toStdString();
    }

    std::unique_ptr<HeadlessProgram> program() { return std::make_unique<HeadlessProgram>(MVKLD_PROGRAM, m_root); }

    // Every setting a run needs, as a user would write them.
    void setUp(const std::string& servidor, unsigned short port) {
        HeadlessProgram mvkld(MVKLD_PROGRAM, m_root);
        const std::map<QString, QString> values = {
            {"servidor", QString::fromStdString(servidor)},
            {"indicativo", "EA4TEST"},
            {"operador", "ea4op"},
            {"profile", "7"},
            {"puerto", QString::number(port)},
        };
        for (const auto& [name, value] : values)
            ASSERT_EQ(mvkld.command({"set", name, value}).status, 0) << name.toStdString();
        ASSERT_EQ(mvkld.command({"set", "claveapi", "-"}, kKey.toUtf8() + "\n").status, 0);
    }

    std::filesystem::path outboxPath() const { return m_root / "state" / "Telvanor" / "outbox.jsonl"; }

    QTemporaryDir m_home;
    std::filesystem::path m_root;
};

// The bytes the window's upload sends for a record with these settings.
std::string windowPost(LoopbackHttpServer& logbook, const QString& record) {
    struct Settings : UploadSettingsSource {
        UploadSettings uploadSettings() const override {
            UploadSettings settings;
            settings.operador = QStringLiteral("EA4OP");
            return settings;
        }
    } settings;
    struct : BodyCopySink {
        void setBodyCopy(const QString&) override {}
    } memo;
    HttpClient http;
    QsoUpload upload(http, settings, memo);
    const std::size_t before = logbook.requests().size();
    upload.JOSN(record, kKey, "7", QString::fromStdString(logbook.hostPort()), "EA4TEST");
    if (!logbook.waitForRequests(before + 1, kStep))
        return {};
    return logbook.requests().back().raw;
}

TEST_F(Mvkld, ForwardsEachRecordAsTheWindowDoesWithALineEach) {
    LoopbackHttpServer logbook;
    answerAsLogbook(logbook);
    const unsigned short port = freeUdpPort();
    setUp(logbook.hostPort(), port);

    auto mvkld = program();
    ASSERT_TRUE(mvkld->start());
    ASSERT_TRUE(mvkld->waitForText(QStringLiteral("<6>Escuchando en el puerto UDP %1").arg(port), kStep))
        << mvkld->errorText().toStdString();
    ASSERT_TRUE(mvkld->waitForText(QString::fromUtf8("<6>Conexión realizada al Morvek..."), kStep))
        << mvkld->errorText().toStdString();
    ASSERT_TRUE(logbook.waitForRequests(1, kStep));
    EXPECT_EQ(logbook.requests().front().target, "/EA4TEST/index.php/api/auth/" + kKey.toStdString());

    const QString records[] = {
        "<CALL:5>EA1AA <BAND:3>20m <MODE:3>SSB <eor>",
        QString::fromUtf8("<call:4>F5XY <band:3>40m <name:5>Ram\xc3\xb3n <comment:4>tnx! <EOR>"),
    };
    test::UdpSender logger(boost::asio::ip::address_v4::loopback(), port);
    for (std::size_t i = 0; i < std::size(records); ++i) {
        logger.send(records[i].toUtf8());
        ASSERT_TRUE(waitForPosts(logbook, i + 1)) << mvkld->errorText().toStdString();
    }
    const std::vector<RecordedRequest> sent = posts(logbook);
    for (std::size_t i = 0; i < std::size(records); ++i)
        EXPECT_EQ(sent[i].raw, windowPost(logbook, records[i])) << "record " << i;

    const QString sender = QStringLiteral("127.0.0.1:%1").arg(logger.localEndpoint().port());
    EXPECT_TRUE(mvkld->waitForText(QStringLiteral("<6>QSO EA1AA 20M de %1: Enviado\n").arg(sender), kStep))
        << mvkld->errorText().toStdString();
    EXPECT_TRUE(mvkld->waitForText(QStringLiteral("<6>QSO F5XY 40M de %1: Enviado\n").arg(sender), kStep))
        << mvkld->errorText().toStdString();

    mvkld->signal(SIGTERM);
    EXPECT_EQ(mvkld->waitForExit(kStep), 0);
    const QString journal = mvkld->errorText();
    for (const QString& line : journal.split(u'\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.size() > 3 && line[0] == u'<' && line[1].isDigit() && line[2] == u'>') << line.toStdString();
    EXPECT_FALSE(journal.contains(kKey)) << journal.toStdString();
    EXPECT_FALSE(journal.contains("SSB")) << "the record's text stays out of the journal";
    EXPECT_FALSE(journal.contains("\x1b"));
}

TEST_F(Mvkld, StopsCleanlyDuringAnOutageAndTheNextRunDelivers) {
    auto down = std::make_unique<LoopbackHttpServer>();
    const unsigned short logbookPort = down->port();
    const std::string servidor = down->hostPort();
    down.reset(); // nothing answers there now
    const unsigned short port = freeUdpPort();
    setUp(servidor, port);

    auto mvkld = program();
    ASSERT_TRUE(mvkld->start());
    ASSERT_TRUE(mvkld->waitForText("Nuevo intento de conexión en 5 s", kStep)) << mvkld->errorText().toStdString();
    test::UdpSender logger(boost::asio::ip::address_v4::loopback(), port);
    logger.send("<call:5>EA1AA<band:3>20m<eor>");
    logger.send("<call:5>EA2BB<band:3>40m<eor>");
    ASSERT_TRUE(mvkld->waitForText("QSO EA1AA 20M", kStep)) << mvkld->errorText().toStdString();
    ASSERT_TRUE(mvkld->waitForText("QSO EA2BB 40M", kStep)) << mvkld->errorText().toStdString();
    EXPECT_TRUE(mvkld->errorText().contains("<4>QSO EA1AA 20M de 127.0.0.1:")) << mvkld->errorText().toStdString();

    mvkld->signal(SIGTERM);
    ASSERT_EQ(mvkld->waitForExit(kStep), 0) << mvkld->errorText().toStdString();
    EXPECT_TRUE(mvkld->errorText().contains("<6>Parado; 2 QSO pendientes guardados"))
        << mvkld->errorText().toStdString();
    const std::string outbox = test::readFile(outboxPath());
    EXPECT_NE(outbox.find("EA1AA"), std::string::npos);
    EXPECT_NE(outbox.find("EA2BB"), std::string::npos);
    EXPECT_EQ(outbox.find(kKey.toStdString()), std::string::npos);

    LoopbackHttpServer logbook(LoopbackHttpServer::Family::V4, std::nullopt, logbookPort);
    answerAsLogbook(logbook);
    auto next = program();
    ASSERT_TRUE(next->start());
    ASSERT_TRUE(waitForPosts(logbook, 2)) << next->errorText().toStdString();
    const std::vector<RecordedRequest> sent = posts(logbook);
    EXPECT_NE(sent[0].body.find("EA1AA"), std::string::npos) << "oldest first";
    EXPECT_NE(sent[1].body.find("EA2BB"), std::string::npos);
    EXPECT_TRUE(next->waitForText(": Enviado\n", kStep, 2)) << next->errorText().toStdString();
    EXPECT_TRUE(next->errorText().contains("<6>2 QSO pendientes de una sesión anterior"))
        << next->errorText().toStdString();
}

TEST_F(Mvkld, KeyCheckRetriedUntilTheLogbookAnswers) {
    auto down = std::make_unique<LoopbackHttpServer>();
    const unsigned short logbookPort = down->port();
    setUp(down->hostPort(), freeUdpPort());
    down.reset();

    auto mvkld = program();
    ASSERT_TRUE(mvkld->start());
    ASSERT_TRUE(mvkld->waitForText("<6>Nuevo intento de conexión en 5 s", kStep)) << mvkld->errorText().toStdString();
    LoopbackHttpServer logbook(LoopbackHttpServer::Family::V4, std::nullopt, logbookPort);
    answerAsLogbook(logbook);
    EXPECT_TRUE(mvkld->waitForText(QString::fromUtf8("<6>Conexión realizada al Morvek..."), kStep))
        << mvkld->errorText().toStdString();
}

TEST_F(Mvkld, RefusedKeyIsLoggedAndTheListenerGoesOn) {
    LoopbackHttpServer logbook;
    logbook.setResponder([](const RecordedRequest& request) {
        if (request.method == "GET")
            return ScriptedAnswer{.bytes = test::httpAnswer(200, "<auth><status>invalid</status></auth>"),
                                  .closeAfter = true};
        return ScriptedAnswer{.bytes = test::httpAnswer(201, "created"), .closeAfter = true};
    });
    const unsigned short port = freeUdpPort();
    setUp(logbook.hostPort(), port);
    auto mvkld = program();
    ASSERT_TRUE(mvkld->start());
    ASSERT_TRUE(mvkld->waitForText("<3>Error al conectar: invalid\n", kStep)) << mvkld->errorText().toStdString();
    test::UdpSender(boost::asio::ip::address_v4::loopback(), port).send("<call:5>EA1AA<band:3>20m<eor>");
    EXPECT_TRUE(waitForPosts(logbook, 1));
    EXPECT_FALSE(mvkld->errorText().contains("Nuevo intento")) << "a refusal is not retried";
}

TEST_F(Mvkld, SighupListensOnTheNewPort) {
    LoopbackHttpServer logbook;
    answerAsLogbook(logbook);
    const unsigned short first = freeUdpPort();
    setUp(logbook.hostPort(), first);
    auto mvkld = program();
    ASSERT_TRUE(mvkld->start());
    ASSERT_TRUE(mvkld->waitForText(QString::fromUtf8("Conexión realizada"), kStep)) << mvkld->errorText().toStdString();
    EXPECT_FALSE(udpPortFree(first));

    unsigned short second = freeUdpPort();
    while (second == first)
        second = freeUdpPort();
    ASSERT_EQ(program()->command({"set", "puerto", QString::number(second)}).status, 0);
    mvkld->signal(SIGHUP);
    ASSERT_TRUE(mvkld->waitForText(QStringLiteral("<6>Escuchando en el puerto UDP %1").arg(second), kStep))
        << mvkld->errorText().toStdString();
    EXPECT_TRUE(mvkld->waitForText(QString::fromUtf8("Conexión realizada"), kStep, 2));
    EXPECT_TRUE(udpPortFree(first)) << "the old port is freed";
    test::UdpSender(boost::asio::ip::address_v4::loopback(), second).send("<call:5>EA1AA<band:3>20m<eor>");
    EXPECT_TRUE(waitForPosts(logbook, 1)) << mvkld->errorText().toStdString();

    // A port that can't be used leaves it where it was.
    ASSERT_EQ(program()->command({"set", "puerto", ""}).status, 0);
    mvkld->signal(SIGHUP);
    EXPECT_TRUE(mvkld->waitForText("<4>Ajustes nuevos no aplicados", kStep)) << mvkld->errorText().toStdString();
    test::UdpSender(boost::asio::ip::address_v4::loopback(), second).send("<call:5>EA2BB<band:3>40m<eor>");
    EXPECT_TRUE(waitForPosts(logbook, 2)) << mvkld->errorText().toStdString();
}

TEST_F(Mvkld, SecondStartIsRefusedNamingTheRunningCopy) {
    LoopbackHttpServer logbook;
    answerAsLogbook(logbook);
    setUp(logbook.hostPort(), freeUdpPort());
    auto first = program();
    ASSERT_TRUE(first->start());
    ASSERT_TRUE(first->waitForText("Escuchando", kStep)) << first->errorText().toStdString();

    const HeadlessProgram::Outcome second = program()->command({"run"});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.err.contains(QStringLiteral("<3>mvkld ya está en marcha (proceso %1)").arg(first->pid())))
        << second.err.toStdString();
    EXPECT_FALSE(first->waitForExit(200ms)) << "the first goes on";
    first->signal(SIGINT);
    EXPECT_EQ(first->waitForExit(kStep), 0);

    // Free again once it has gone.
    auto third = program();
    ASSERT_TRUE(third->start());
    EXPECT_TRUE(third->waitForText("Escuchando", kStep)) << third->errorText().toStdString();
}

TEST_F(Mvkld, MissingSettingsEndTheRunWithStatusTwo) {
    const HeadlessProgram::Outcome outcome = program()->command({"run"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.err.contains("<3>Faltan ajustes: servidor, indicativo, claveapi, operador, profile, puerto"))
        << outcome.err.toStdString();
}

TEST_F(Mvkld, SetShowCheckHelpAndVersion) {
    LoopbackHttpServer logbook;
    answerAsLogbook(logbook);
    auto mvkld = program();
    const QString reg = QString::fromStdString((m_root / "config" / "Telvanor" / "MVKLink.reg").string());
    const struct {
        QStringList arguments;
        int status;
        QString inOutput; // in standard output, or standard error when the status is not 0
    } steps[] = {
        {{"--version"}, 0, "mvkld 2.1"},
        {{"--help"}, 0, "set NOMBRE VALOR"},
        {{"set", "servidor", QString::fromStdString(logbook.hostPort())}, 0, "servidor="},
        {{"set", "indicativo", "EA4TEST"}, 0, "indicativo=EA4TEST"},
        {{"set", "operador", " ea4op "}, 0, "operador=EA4OP"},
        {{"set", "puerto", "0x91D"}, 0, "puerto=2333"},
        {{"set", "profile", "7"}, 0, "profile=7"},
        {{"set", "claveapi", kKey}, 0, "claveapi=********"},
        {{"set", "reintentar", "0"}, 0, "reintentar=0"},
        {{"set", "puerto", "65536"}, 2, "El puerto debe ser un número entre 1 y 65535..."},
        {{"set", "puerto", "dos"}, 2, "El puerto debe ser"},
        {{"set", "profile", "siete"}, 2, "Profile ID"},
        {{"set", "reintentar", "2"}, 2, "reintentar"},
        {{"set", "color", "rojo"}, 2, "Ajuste desconocido"},
        {{"set", "puerto"}, 2, "uso: mvkld set"},
        {{"start"}, 2, "orden desconocida"},
        {{"show"}, 0, "Ajustes: " + reg + "\nservidor="},
        {{"check"}, 0, QString::fromUtf8("Conexión realizada al Morvek...")},
    };
    for (const auto& step : steps) {
        const QByteArray before = QByteArray::fromStdString(test::readFile(reg.toStdString()));
        const HeadlessProgram::Outcome outcome = mvkld->command(step.arguments);
        const std::string what = step.arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.status, step.status) << what << "\n" << outcome.err.toStdString();
        EXPECT_TRUE((step.status == 0 ? outcome.out : outcome.err).contains(step.inOutput))
            << what << "\nout: " << outcome.out.toStdString() << "\nerr: " << outcome.err.toStdString();
        if (step.status != 0) {
            EXPECT_EQ(QByteArray::fromStdString(test::readFile(reg.toStdString())), before) << what;
        }
        EXPECT_FALSE(outcome.out.contains(kKey) || outcome.err.contains(kKey)) << what;
    }

    // The window's settings load reads what set wrote.
    std::map<SettingField, QString> loaded;
    RegistryFile registry(reg);
    SettingsStore store(registry);
    store.load([&loaded](SettingField field, const QString& text) { loaded[field] = text; });
    const std::map<SettingField, QString> expected = {
        {SettingField::Servidor, QString::fromStdString(logbook.hostPort())},
        {SettingField::Indicativo, "EA4TEST"},
        {SettingField::ClaveApi, kKey},
        {SettingField::Server, ""},
        {SettingField::Puerto, "2333"},
        {SettingField::Profile, "7"},
        {SettingField::Operador, "EA4OP"},
    };
    EXPECT_EQ(loaded, expected);
    EXPECT_FALSE(store.loadRetry());

    // Refused by the logbook: status 1.
    logbook.setResponder([](const RecordedRequest&) {
        return ScriptedAnswer{.bytes = test::httpAnswer(200, "<auth><status>invalid</status></auth>"),
                              .closeAfter = true};
    });
    const HeadlessProgram::Outcome refused = mvkld->command({"check"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "Error al conectar: invalid\n");
}

} // namespace
} // namespace mvkl
