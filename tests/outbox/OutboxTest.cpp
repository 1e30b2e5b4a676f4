#include "outbox/Outbox.h"

#include "link/RecordHandler.h"
#include "link/SenderFilter.h"
#include "outbox/OutboxFile.h"
#include "outbox/OutboxJournal.h"
#include "service/BalloonSink.h"
#include "service/HttpClient.h"
#include "service/QsoUpload.h"
#include "support/Eventually.h"
#include "support/FaultyDisk.h"
#include "support/LoopbackHttpServer.h"
#include "support/OutboxWatch.h"
#include "support/ReadFile.h"
#include "support/TestClock.h"
#include "support/UploadFakes.h"
#include "support/Utf8Text.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

// Readable test output.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace mvkl {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::httpAnswer;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;
using test::u;
using State = OutboxEntry::State;

const QString kFailure = u("No se ha podido enviar el QSO...");
const QString kKey = u("key-secret-123");

// The window's settings, with a logbook address a test may move.
class Settings : public test::TestUploadSettings {
public:
    Settings() : TestUploadSettings({.indicativo = u("EA4ABC"), .claveApi = kKey, .profile = u("7")}) {}
    QString servidor() const { return uploadSettings().servidor; }
    void setServidor(const QString& servidor) {
        change([&](UploadSettings& settings) { settings.servidor = servidor; });
    }
};

using Balloons = test::RecordedBalloons;
using test::NoMemo;

QByteArray datagram(int n) {
    const QByteArray call = "EA" + QByteArray::number(n);
    return "<CALL:" + QByteArray::number(call.size()) + ">" + call + "<BAND:3>20M<EOR>";
}

QString callIn(const std::string& body) {
    static const QRegularExpression call(u("<CALL:\\d+>([A-Z0-9]+)"));
    return call.match(QString::fromStdString(body)).captured(1);
}

OutboxEntry entryIn(const test::OutboxWatch& watch, const QString& call) {
    return watch.entryFor(call);
}

// The records a load of the file would give, read without taking it from its owner.
std::vector<OutboxEntry> keptIn(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? journal::replay(file.readAll()).entries : std::vector<OutboxEntry>{};
}

std::string created() {
    return httpAnswer(201, R"({"status":"created"})");
}

ScriptedAnswer answerCreated(const test::RecordedRequest&) {
    return {.bytes = created(), .closeAfter = true};
}

// A port nobody listens on, for a logbook that is down, and the server that
// comes up on it later.
unsigned short freePort() {
    LoopbackHttpServer probe;
    return probe.port();
}

class OutboxTest : public ::testing::Test {
protected:
    OutboxTest() { settings.setServidor(u("127.0.0.1:") + QString::number(port)); }
    ~OutboxTest() override { outbox.disconnect(); }

    void receive(int from, int to) {
        const boost::asio::ip::udp::endpoint sender(boost::asio::ip::address_v4::loopback(), 2237);
        for (int n = from; n <= to; ++n)
            handler.IdUDPServer1UDPRead(datagram(n), sender);
    }
    // Bounded wait for the outbox to empty, its clock going on meanwhile.
    bool drained(std::chrono::milliseconds limit = 10s) {
        return eventually(
            [&] {
                clock.advance(80ms);
                return outbox.waitingCount() == 0;
            },
            limit);
    }
    // Calls of the requests the server answered "created", in order.
public:
    static QStringList deliveredCalls(const LoopbackHttpServer& server) { return delivered(server); }

protected:
    static QStringList delivered(const LoopbackHttpServer& server, std::size_t skip = 0) {
        QStringList calls;
        const auto requests = server.requests();
        for (std::size_t i = skip; i < requests.size(); ++i)
            calls << callIn(requests[i].body);
        return calls;
    }
    static QStringList calls(int from, int to) {
        QStringList list;
        for (int n = from; n <= to; ++n)
            list << u("EA") + QString::number(n);
        return list;
    }
    // A second outbox file in the test's folder.
    OutboxFile& file2() {
        if (!m_file2)
            m_file2.emplace(dir.path() + u("/second/outbox.jsonl"));
        return *m_file2;
    }
    std::optional<OutboxEntry> entryFor(const QString& call) const {
        for (const auto& e : watch.entries())
            if (e.call == call)
                return e;
        return std::nullopt;
    }

    QTemporaryDir dir;
    std::optional<OutboxFile> m_file2;
    unsigned short port = freePort();
    Settings settings;
    HttpClient http{HttpLimits{.connect = 2s, .answer = 300ms}};
    NoMemo memo;
    QsoUpload upload{http, settings, memo};
    Balloons balloons;
    SenderFilter senders;
    OutboxFile file{dir.path() + u("/Telvanor/outbox.jsonl")};
    test::TestClock clock; // drained() moves it 80 ms a step: the balloon window spans many retries
    Outbox outbox{file,
                  upload,
                  settings,
                  balloons,
                  OutboxTiming{.firstWait = 20ms, .longestWait = 80ms, .jitter = 0.2, .balloonWindow = 10s},
                  clock};
    test::OutboxWatch watch{outbox};
    RecordHandler handler{settings, upload, balloons, senders};
};

TEST_F(OutboxTest, LogbookModes) {
    const struct {
        const char* name;
        bool downFirst;                        // nobody listening for the first record
        std::vector<std::string> firstAnswers; // then these, then "created" for good
        std::string always;                    // instead of "created" for good
        QStringList requests;                  // calls as the logbook received them
        State state;                           // of every record in the end
        QString reason;
    } cases[] = {
        {"refused, then accepted", true, {}, {}, {u("EA1"), u("EA2"), u("EA3")}, State::Sent, u("")},
        {"503, then 201",
         false,
         {httpAnswer(503, "busy")},
         {},
         {u("EA1"), u("EA1"), u("EA2"), u("EA3")},
         State::Sent,
         u("")},
        {"hangs past the limit, then answers",
         false,
         {"never"},
         {},
         {u("EA1"), u("EA1"), u("EA2"), u("EA3")},
         State::Sent,
         u("")},
        {"401 with a reason",
         false,
         {},
         httpAnswer(401, R"({"reason":"bad key"})", "Content-Type: application/json\r\n"),
         {u("EA1"), u("EA2"), u("EA3")},
         State::Rejected,
         u("HTTP 401: bad key")},
        {"201 created, nothing new stored",
         false,
         {},
         httpAnswer(201, R"({"status":"created","imported_count":0,"messages":["Duplicate: <b>EA1</b>"]})"),
         {u("EA1"), u("EA2"), u("EA3")},
         State::Sent,
         u("el logbook no guardó un QSO nuevo: Duplicate: EA1")},
        {"201 without created",
         false,
         {},
         httpAnswer(201, R"({"status":"ok"})"),
         {u("EA1"), u("EA2"), u("EA3")},
         State::Rejected,
         u("HTTP 201: {\"status\":\"ok\"}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const unsigned short casePort = freePort();
        Settings caseSettings;
        caseSettings.setServidor(u("127.0.0.1:") + QString::number(casePort));
        Balloons caseBalloons;
        OutboxFile caseFile(caseDir.path() + u("/outbox.jsonl"));
        test::TestClock caseClock;
        Outbox box(caseFile, upload, caseSettings, caseBalloons,
                   OutboxTiming{.firstWait = 20ms, .longestWait = 80ms, .jitter = 0.2, .balloonWindow = 200ms},
                   caseClock);
        test::OutboxWatch watched(box);
        RecordHandler caseHandler(caseSettings, upload, caseBalloons, senders);
        caseHandler.setOutbox(&box);
        box.connect();

        std::optional<LoopbackHttpServer> server;
        auto startServer = [&] {
            std::vector<ScriptedAnswer> first;
            for (const auto& answer : c.firstAnswers)
                first.push_back(answer == "never" ? ScriptedAnswer{.bytes = {}, .never = true}
                                                  : ScriptedAnswer{.bytes = answer, .closeAfter = true});
            const std::string always = c.always.empty() ? created() : c.always;
            // Answers set before it accepts: the outbox may be retrying on this port.
            server.emplace(
                LoopbackHttpServer::Family::V4, std::nullopt, casePort,
                [always](const test::RecordedRequest&) { return ScriptedAnswer{.bytes = always, .closeAfter = true}; },
                first);
        };
        if (!c.downFirst)
            startServer();
        const boost::asio::ip::udp::endpoint sender(boost::asio::ip::address_v4::loopback(), 2237);
        for (int n = 1; n <= 3; ++n)
            caseHandler.IdUDPServer1UDPRead(datagram(n), sender);
        if (c.downFirst) {
            // Each tried, or queued behind, and failed.
            ASSERT_TRUE(eventually([&] { return caseBalloons.shown().size() >= 3; }));
            EXPECT_EQ(box.waitingCount(), 3u);
            startServer();
        }
        const auto settled = [&] {
            const auto entries = watched.entries();
            return entries.size() == 3 && std::all_of(entries.begin(), entries.end(),
                                                      [&](const OutboxEntry& e) { return e.state == c.state; });
        };
        ASSERT_TRUE(eventually([&] {
            caseClock.advance(80ms);
            return settled();
        }));
        EXPECT_EQ(box.waitingCount(), 0u);
        // Several backoff periods: nothing is tried again.
        caseClock.advance(800ms);
        ASSERT_TRUE(caseClock.settle());
        EXPECT_EQ(delivered(*server), c.requests);
        const std::size_t balloonsWanted = c.state == State::Sent && (!c.firstAnswers.empty() || c.downFirst) ? 6 : 3;
        ASSERT_TRUE(eventually([&] { return caseBalloons.shown().size() >= balloonsWanted; }));
        const auto entries = watched.entries();
        ASSERT_EQ(entries.size(), 3u);
        for (const auto& e : entries) {
            EXPECT_EQ(e.state, c.state) << e.call.toStdString();
            EXPECT_EQ(e.reason, c.reason) << e.call.toStdString();
            EXPECT_EQ(e.sender, u("127.0.0.1:2237"));
        }
        EXPECT_EQ(entries.front().call, u("EA3")); // newest first
        const QStringList shown = caseBalloons.shown();
        ASSERT_GE(shown.size(), 3);
        if (c.state == State::Sent && c.firstAnswers.empty() && !c.downFirst) {
            EXPECT_EQ(shown.size(), 3);
        } else if (c.state == State::Sent) {
            // The failure as before for each record, then each delivery.
            EXPECT_EQ(shown.mid(0, 3), QStringList(3, kFailure));
            ASSERT_EQ(shown.size(), 6);
            EXPECT_EQ(shown.last(), u("QSO enviado correctamente...\r\nIndicativo: EA3\r\nBanda: 20M"));
        } else {
            EXPECT_EQ(shown, QStringList(3, kFailure));
        }
        box.disconnect();
    }
}

TEST_F(OutboxTest, TwoHundredDuringAnOutageArriveInOrderOnce) {
    handler.setOutbox(&outbox);
    outbox.connect();
    receive(1, 200);
    // The first tried and failed, the others queued behind it.
    ASSERT_TRUE(eventually([&] { return balloons.shown().size() >= 200; }));
    EXPECT_EQ(outbox.waitingCount(), 200u);
    // The key is never kept.
    QFile kept(file.path());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_FALSE(kept.readAll().contains(kKey.toUtf8()));

    LoopbackHttpServer server(LoopbackHttpServer::Family::V4, std::nullopt, port, answerCreated);
    ASSERT_TRUE(drained());
    EXPECT_EQ(delivered(server), calls(1, 200));
    for (const auto& request : server.requests())
        EXPECT_NE(request.body.find(kKey.toStdString()), std::string::npos);
    // Not a flood: the deliveries are cut to the last few.
    const QString last = u("QSO enviado correctamente...\r\nIndicativo: EA200\r\nBanda: 20M");
    ASSERT_TRUE(eventually([&] { return balloons.shown().last() == last; }));
    const QStringList shown = balloons.shown();
    EXPECT_EQ(shown.mid(0, 200), QStringList(200, kFailure));
    EXPECT_LE(shown.size() - 200, 200 / 5);
    EXPECT_EQ(shown.last(), u("QSO enviado correctamente...\r\nIndicativo: EA200\r\nBanda: 20M"));
    EXPECT_TRUE(keptIn(file.path()).empty());
}

TEST_F(OutboxTest, RestartAfterAnOutageDeliversWhatWasKept) {
    const QString path = dir.path() + u("/restarted/outbox.jsonl");
    {
        OutboxFile first(path);
        Outbox box(first, upload, settings, balloons, OutboxTiming{.firstWait = 20ms, .longestWait = 80ms});
        test::OutboxWatch watched(box);
        RecordHandler firstHandler(settings, upload, balloons, senders);
        firstHandler.setOutbox(&box);
        box.connect();
        const boost::asio::ip::udp::endpoint sender(boost::asio::ip::address_v4::loopback(), 2237);
        for (int n = 1; n <= 5; ++n)
            firstHandler.IdUDPServer1UDPRead(datagram(n), sender);
        box.disconnect();
    }

    // The next run reads the same file.
    OutboxFile again(path);
    Balloons quiet;
    test::TestClock restartClock;
    Outbox restarted(again, upload, settings, quiet, OutboxTiming{.firstWait = 20ms, .longestWait = 80ms},
                     restartClock);
    EXPECT_EQ(restarted.waitingCount(), 5u);
    LoopbackHttpServer server(LoopbackHttpServer::Family::V4, std::nullopt, port, answerCreated);
    restartClock.advance(1h);
    ASSERT_TRUE(restartClock.settle());
    EXPECT_TRUE(server.requests().empty()); // not before the connect
    restarted.connect();
    EXPECT_TRUE(eventually([&] {
        restartClock.advance(80ms);
        return restarted.waitingCount() == 0;
    }));
    EXPECT_EQ(delivered(server), calls(1, 5));
    restarted.disconnect();
}

TEST_F(OutboxTest, OtherAddressWaitsForTheUserAndRejectedNeverHoldsBack) {
    handler.setOutbox(&outbox);
    outbox.connect();
    receive(1, 2); // logbook down: both wait
    const QString oldServidor = settings.servidor();
    LoopbackHttpServer server;
    server.setResponder([](const test::RecordedRequest& r) {
        return ScriptedAnswer{.bytes = callIn(r.body) == u("EA3") ? httpAnswer(400, "bad record") : created(),
                              .closeAfter = true};
    });
    settings.setServidor(u("127.0.0.1:") + QString::number(server.port()));
    receive(3, 4); // rejected, then sent: the two for the old address don't hold them back
    ASSERT_TRUE(eventually([&] { return entryFor(u("EA4"))->state == State::Sent; }));
    EXPECT_EQ(delivered(server), (QStringList{u("EA3"), u("EA4")}));
    EXPECT_EQ(entryFor(u("EA3"))->state, State::Rejected);
    EXPECT_EQ(entryFor(u("EA4"))->state, State::Sent);
    EXPECT_EQ(outbox.waitingCount(), 2u);

    // "Reintentar ahora" sends them to the address they were kept for.
    LoopbackHttpServer old(LoopbackHttpServer::Family::V4, std::nullopt, port, answerCreated);
    outbox.retryNow({entryFor(u("EA1"))->id, entryFor(u("EA2"))->id});
    ASSERT_TRUE(drained());
    EXPECT_EQ(delivered(old), calls(1, 2));

    // A rejected record stays, to be saved as ADIF or discarded.
    const QStringList records = outbox.recordsOf({});
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records.front().contains(u("<CALL:3>EA3"))) << records.front().toStdString();
    const QString refusal = entryFor(u("EA3"))->reason;
    outbox.discard({entryFor(u("EA3"))->id});
    EXPECT_EQ(entryFor(u("EA3"))->state, State::Discarded);
    EXPECT_EQ(entryFor(u("EA3"))->reason, u("descartado por el usuario; antes: ") + refusal);
    EXPECT_TRUE(keptIn(file.path()).empty());
}

TEST_F(OutboxTest, OffGivesTheOldBehaviour) {
    handler.setOutbox(&outbox);
    outbox.setEnabled(false);
    outbox.connect();
    receive(1, 2);
    EXPECT_EQ(outbox.waitingCount(), 0u);
    EXPECT_EQ(entryFor(u("EA1"))->state, State::Discarded);
    EXPECT_EQ(entryFor(u("EA1"))->reason, u("sin conexión: conexión rechazada"));
    EXPECT_FALSE(QFile::exists(file.path()));
    EXPECT_EQ(balloons.shown(), QStringList(2, kFailure));
}

// An outbox another copy of the program works: records go live only, and
// the user is told why, once.
TEST_F(OutboxTest, OutboxOfAnotherCopyIsLeftAloneAndSaysWhy) {
    handler.setOutbox(&outbox);
    outbox.connect();
    receive(1, 1); // logbook down: kept
    const std::string before = test::readFile(file.path().toStdString());

    OutboxFile second(file.path());
    Balloons secondBalloons;
    Outbox secondBox(second, upload, settings, secondBalloons);
    RecordHandler secondHandler(settings, upload, secondBalloons, senders);
    secondHandler.setOutbox(&secondBox);
    const QString why =
        u("No se pueden guardar los QSO pendientes: otra copia de MVKLink ya los usa (") + file.path() + u(")");
    EXPECT_EQ(secondBox.notices(), QStringList{why});
    EXPECT_EQ(secondBox.waitingCount(), 0u);
    secondBox.connect();
    secondBox.connect();
    secondHandler.IdUDPServer1UDPRead(datagram(2),
                                      boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 2237));
    ASSERT_TRUE(eventually([&] { return secondBalloons.shown().size() == 2; }));
    EXPECT_EQ(secondBalloons.shown(), (QStringList{why, kFailure}));
    EXPECT_EQ(secondBox.waitingCount(), 0u); // tried once, not kept
    EXPECT_EQ(test::readFile(file.path().toStdString()), before);
    secondBox.disconnect();
}

// The state folder full at start-up: the records kept stay, are shown and
// not posted (their delivery could not be recorded), new records go live with
// ids of their own, and the next run that can write delivers the kept ones.
TEST_F(OutboxTest, FullStateFolderAtStartKeepsWhatWasKept) {
    LoopbackHttpServer server(LoopbackHttpServer::Family::V4, std::nullopt, 0, answerCreated);
    settings.setServidor(u("127.0.0.1:") + QString::number(server.port()));
    const QString path = dir.path() + u("/full/outbox.jsonl");
    QDir().mkpath(dir.path() + u("/full"));
    {
        QFile raw(path);
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        OutboxEntry kept;
        kept.servidor = settings.servidor();
        kept.indicativo = u("EA4ABC");
        kept.profile = u("7");
        for (int n = 1; n <= 3; ++n) {
            kept.id = static_cast<std::uint64_t>(n);
            kept.call = u("EA") + QString::number(n);
            kept.record = QString::fromLatin1(datagram(n));
            raw.write(journal::addLine(kept));
        }
        raw.write(journal::removeLine(3)); // a line the load would compact away
    }
    const std::string before = test::readFile(path.toStdString());
    {
        test::FaultyDisk full([](const QString&) { return true; });
        OutboxFile fullFile(path, &full);
        Balloons shown;
        test::TestClock fullClock;
        Outbox box(fullFile, upload, settings, shown, OutboxTiming{.firstWait = 20ms, .longestWait = 80ms}, fullClock);
        test::OutboxWatch watched(box);
        RecordHandler fullHandler(settings, upload, shown, senders);
        fullHandler.setOutbox(&box);
        EXPECT_EQ(box.waitingCount(), 2u);
        ASSERT_EQ(box.notices().size(), 1);
        EXPECT_TRUE(
            box.notices().front().startsWith(u("No se pueden guardar los QSO pendientes: no se puede escribir ")))
            << box.notices().front().toStdString();
        box.connect();
        fullHandler.IdUDPServer1UDPRead(datagram(4), boost::asio::ip::udp::endpoint({}, 2237));
        ASSERT_TRUE(eventually([&] { return watched.entryFor(u("EA4")).state == State::Sent; }));
        fullClock.advance(1h); // many retry periods
        ASSERT_TRUE(fullClock.settle());
        EXPECT_EQ(delivered(server), QStringList{u("EA4")}); // the live one only
        std::set<std::uint64_t> ids;
        for (const auto& e : watched.entries())
            ids.insert(e.id);
        EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2, 4}));
        box.disconnect();
    }
    EXPECT_EQ(test::readFile(path.toStdString()), before);
    EXPECT_FALSE(QFile::exists(path + u(".new")));

    OutboxFile healthy(path);
    Balloons quiet;
    Outbox next(healthy, upload, settings, quiet, OutboxTiming{.firstWait = 20ms, .longestWait = 80ms});
    next.connect();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (next.waitingCount() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(delivered(server), (QStringList{u("EA4"), u("EA1"), u("EA2")}));
    next.disconnect();
}

// A balloon sink that runs a test's step inside the first balloon that
// starts with a given text, as the tray may take its time.
class BalloonWithAStep : public BalloonSink {
public:
    BalloonWithAStep(QString prefix, std::function<void()> step)
        : m_prefix(std::move(prefix)), m_step(std::move(step)) {}
    void showBalloon(const QString& text) override {
        std::function<void()> step;
        {
            std::lock_guard lock(m_mutex);
            if (text.startsWith(m_prefix))
                step.swap(m_step);
        }
        if (step)
            step();
    }

private:
    std::mutex m_mutex;
    QString m_prefix;
    std::function<void()> m_step;
};

// A change made while the outbox shows a balloon is not missed: "Reintentar
// ahora" pressed meanwhile sends the record at once.
TEST_F(OutboxTest, ChangeWhileABalloonShowsIsNotMissed) {
    const unsigned short otherPort = freePort();
    std::atomic<std::uint64_t> other{0};
    Outbox* box = nullptr;
    BalloonWithAStep stepping(u("QSO enviado"), [&] { box->retryNow({other.load()}); });
    Outbox outbox2(file2(), upload, settings, stepping,
                   OutboxTiming{.firstWait = 20ms, .longestWait = 80ms, .jitter = 0.2, .balloonWindow = 200ms});
    test::OutboxWatch watched2(outbox2);
    box = &outbox2;
    RecordHandler handler2(settings, upload, balloons, senders);
    handler2.setOutbox(&outbox2);
    outbox2.connect();
    const boost::asio::ip::udp::endpoint sender({}, 2237);

    // EA1 kept for a logbook that is down, and then no longer the one in the window.
    settings.setServidor(u("127.0.0.1:") + QString::number(otherPort));
    handler2.IdUDPServer1UDPRead(datagram(1), sender);
    ASSERT_EQ(outbox2.waitingCount(), 1u);
    other = watched2.entries().front().id;
    LoopbackHttpServer otherLogbook(LoopbackHttpServer::Family::V4, std::nullopt, otherPort, answerCreated);

    // EA2 refused once by the logbook in the window, then delivered: its balloon.
    LoopbackHttpServer logbook(LoopbackHttpServer::Family::V4, std::nullopt, 0, answerCreated,
                               {{.bytes = httpAnswer(503, "busy"), .closeAfter = true}});
    settings.setServidor(u("127.0.0.1:") + QString::number(logbook.port()));
    handler2.IdUDPServer1UDPRead(datagram(2), sender);

    EXPECT_TRUE(otherLogbook.waitForRequests(1, 3s));
    EXPECT_EQ(delivered(otherLogbook), QStringList{u("EA1")});
    outbox2.disconnect();
}

// "Descartar" and "Reintentar ahora" act at once, not when the retry timer of
// the record in front runs out.
TEST_F(OutboxTest, DiscardAndRetryNowWakeTheOutboxAtOnce) {
    const struct {
        const char* name;
        bool discardFirst; // else "Reintentar ahora" on it
        QStringList after; // requests after the first refusal
    } cases[] = {
        {"discard", true, {u("EA2")}},
        {"retry now", false, {u("EA1"), u("EA2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        OutboxFile caseFile(caseDir.path() + u("/outbox.jsonl"));
        LoopbackHttpServer logbook(LoopbackHttpServer::Family::V4, std::nullopt, 0, answerCreated,
                                   {{.bytes = httpAnswer(503, "busy"), .closeAfter = true}});
        Settings caseSettings;
        caseSettings.setServidor(u("127.0.0.1:") + QString::number(logbook.port()));
        Balloons quiet;
        Outbox box(caseFile, upload, caseSettings, quiet, OutboxTiming{.firstWait = 60s, .longestWait = 60s});
        test::OutboxWatch watched(box);
        RecordHandler caseHandler(caseSettings, upload, quiet, senders);
        caseHandler.setOutbox(&box);
        box.connect();
        const boost::asio::ip::udp::endpoint sender({}, 2237);
        caseHandler.IdUDPServer1UDPRead(datagram(1), sender); // refused: next try in a minute
        const auto firstEntry = [&] {
            for (const auto& e : watched.entries())
                if (e.call == u("EA1"))
                    return e;
            return OutboxEntry{};
        };
        ASSERT_TRUE(eventually([&] { return firstEntry().state == State::Retrying; }));
        caseHandler.IdUDPServer1UDPRead(datagram(2), sender); // behind it
        ASSERT_EQ(box.waitingCount(), 2u);
        const std::uint64_t first = firstEntry().id;
        if (c.discardFirst)
            box.discard({first});
        else
            box.retryNow({first});
        EXPECT_TRUE(logbook.waitForRequests(1 + static_cast<std::size_t>(c.after.size()), 3s));
        EXPECT_EQ(delivered(logbook, 1), c.after);
        box.disconnect();
    }
}

// A state folder that can't be written at start: records kept are shown and
// never posted (their delivery could not be recorded), however clean the
// file; new records go live; the user is told once.
TEST_F(OutboxTest, UnwritableStateFolderAtStartPostsNoKeptRecord) {
    LoopbackHttpServer server(LoopbackHttpServer::Family::V4, std::nullopt, 0, answerCreated);
    settings.setServidor(u("127.0.0.1:") + QString::number(server.port()));
    const QString path = dir.path() + u("/readonly/outbox.jsonl");
    {
        OutboxFile earlier(path);
        earlier.load();
        OutboxEntry kept;
        kept.servidor = settings.servidor();
        kept.indicativo = u("EA4ABC");
        kept.id = 1;
        kept.call = u("EA1");
        kept.record = QString::fromLatin1(datagram(1));
        earlier.add(kept);
    }
    const std::string before = test::readFile(path.toStdString());
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        test::FaultyDisk readOnly([](const QString&) { return true; });
        OutboxFile file(path, &readOnly);
        Balloons shown;
        test::TestClock runClock;
        Outbox box(file, upload, settings, shown, OutboxTiming{.firstWait = 20ms, .longestWait = 80ms}, runClock);
        test::OutboxWatch watched(box);
        RecordHandler runHandler(settings, upload, shown, senders);
        runHandler.setOutbox(&box);
        box.connect();
        runClock.advance(1h); // many retry periods
        ASSERT_TRUE(runClock.settle());
        EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(run - 1));
        runHandler.IdUDPServer1UDPRead(datagram(10 + run), boost::asio::ip::udp::endpoint({}, 2237));
        ASSERT_TRUE(eventually([&] { return shown.shown().size() == 2; }));
        EXPECT_EQ(box.waitingCount(), 1u);
        ASSERT_EQ(box.notices().size(), 1);
        EXPECT_TRUE(box.notices().front().startsWith(u("No se pueden guardar los QSO pendientes: ")));
        EXPECT_EQ(shown.shown().size(), 2);
        EXPECT_EQ(shown.shown().front(), box.notices().front());
        box.disconnect();
    }
    EXPECT_EQ(delivered(server), (QStringList{u("EA11"), u("EA12")}));
    EXPECT_EQ(test::readFile(path.toStdString()), before);
}

// The disk fails while records come: said once; records go on live, those
// that fail are reported and not kept, as with the outbox off.
TEST_F(OutboxTest, DiskFailingLaterIsToldOnceAndRecordsGoOnLive) {
    const struct {
        const char* name;
        bool flushFails; // else writes fail
    } cases[] = {{"writes fail", false}, {"flushes fail", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        LoopbackHttpServer server(LoopbackHttpServer::Family::V4, std::nullopt, 0, [](const test::RecordedRequest& r) {
            return ScriptedAnswer{.bytes = callIn(r.body) == u("EA4") ? httpAnswer(503, "busy") : created(),
                                  .closeAfter = true};
        });
        Settings caseSettings;
        caseSettings.setServidor(u("127.0.0.1:") + QString::number(server.port()));
        test::FaultyDisk disk;
        OutboxFile caseFile(caseDir.path() + u("/outbox.jsonl"), &disk);
        Balloons shown;
        test::TestClock caseClock;
        Outbox box(caseFile, upload, caseSettings, shown, OutboxTiming{.firstWait = 20ms, .longestWait = 80ms},
                   caseClock);
        test::OutboxWatch watched(box);
        RecordHandler caseHandler(caseSettings, upload, shown, senders);
        caseHandler.setOutbox(&box);
        box.connect();
        const boost::asio::ip::udp::endpoint sender({}, 2237);
        caseHandler.IdUDPServer1UDPRead(datagram(1), sender);
        ASSERT_TRUE(eventually([&] { return shown.shown().size() == 1; }));
        if (c.flushFails)
            disk.setBroken([](const QString&) { return true; });
        else
            disk.setFull([](const QString&) { return true; });
        for (int n = 2; n <= 4; ++n)
            caseHandler.IdUDPServer1UDPRead(datagram(n), sender);
        ASSERT_TRUE(eventually([&] { return shown.shown().size() >= 5; }));
        ASSERT_TRUE(eventually([&] { return watched.entryFor(u("EA4")).state == State::Discarded; }));
        caseClock.advance(1h); // many retry periods: EA4 is not tried again
        ASSERT_TRUE(caseClock.settle());
        box.disconnect();

        EXPECT_EQ(delivered(server), (QStringList{u("EA1"), u("EA2"), u("EA3"), u("EA4")}));
        ASSERT_EQ(box.notices().size(), 1);
        const QString notice = box.notices().front();
        EXPECT_TRUE(notice.startsWith(u("No se pueden guardar los QSO pendientes: no se puede escribir ")))
            << notice.toStdString();
        const QStringList balloonsShown = shown.shown();
        EXPECT_EQ(balloonsShown.count(notice), 1);
        EXPECT_EQ(balloonsShown.count(kFailure), 1);
        EXPECT_EQ(balloonsShown.size(), 5);
        EXPECT_EQ(box.waitingCount(), 0u);
        EXPECT_EQ(entryIn(watched, u("EA2")).state, State::Sent);
        EXPECT_EQ(entryIn(watched, u("EA4")).state, State::Discarded);
        EXPECT_TRUE(entryIn(watched, u("EA4")).reason.startsWith(u("HTTP 503")))
            << entryIn(watched, u("EA4")).reason.toStdString();
    }
}

// The real upload, counting the requests under way for each record.
class OverlapWatch : public QsoUploader {
public:
    explicit OverlapWatch(QsoUploader& upload) : m_upload(upload) {}
    QString editedRecord(const QString& raw, const QString& operador) override {
        return m_upload.editedRecord(raw, operador);
    }
    UploadOutcome post(const QString& record, const QString& aKey, const QString& aProfile, const QString& aServidor,
                       const QString& aIndi, QString* bodyCopy) override {
        {
            std::lock_guard lock(m_mutex);
            m_most = std::max(m_most, ++m_underWay[record]);
        }
        UploadOutcome outcome = m_upload.post(record, aKey, aProfile, aServidor, aIndi, bodyCopy);
        std::lock_guard lock(m_mutex);
        --m_underWay[record];
        return outcome;
    }
    int most() const {
        std::lock_guard lock(m_mutex);
        return m_most;
    }

private:
    QsoUploader& m_upload;
    mutable std::mutex m_mutex;
    std::map<QString, int> m_underWay;
    int m_most = 0;
};

// A logbook that never answers in time may still have stored the record:
// it goes again (the logbook checks duplicates itself), never while a
// request for it is under way, and its reason counts the tries.
TEST_F(OutboxTest, TimedOutRecordGoesAgainOneRequestAtATimeAndCountsItsTries) {
    LoopbackHttpServer hanging(LoopbackHttpServer::Family::V4, std::nullopt, 0,
                               [](const test::RecordedRequest&) { return ScriptedAnswer{.bytes = {}, .never = true}; });
    settings.setServidor(u("127.0.0.1:") + QString::number(hanging.port()));
    OverlapWatch overlaps(upload);
    Outbox box(file2(), overlaps, settings, balloons, OutboxTiming{.firstWait = 20ms, .longestWait = 40ms});
    test::OutboxWatch watched(box);
    RecordHandler watchedHandler(settings, overlaps, balloons, senders);
    watchedHandler.setOutbox(&box);
    box.connect();
    watchedHandler.IdUDPServer1UDPRead(datagram(1), boost::asio::ip::udp::endpoint({}, 2237));
    // "Reintentar ahora" and new connects meanwhile start no second request.
    for (int i = 0; i < 40 && hanging.requests().size() < 3; ++i) {
        box.retryNow({entryIn(watched, u("EA1")).id});
        box.connect();
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(eventually([&] { return entryIn(watched, u("EA1")).reason.startsWith(u("3 intentos: ")); }));
    box.disconnect();
    EXPECT_EQ(overlaps.most(), 1);
    EXPECT_EQ(entryIn(watched, u("EA1")).state, State::Retrying);
    const QStringList tries = delivered(hanging); // one more may have gone meanwhile
    ASSERT_GE(tries.size(), 3);
    EXPECT_EQ(tries, QStringList(tries.size(), u("EA1")));
    EXPECT_EQ(entryIn(watched, u("EA1")).reason,
              QString::number(tries.size()) + u(" intentos: tiempo agotado: sin respuesta en 1 s"));
}

// A record the logbook fails with 5xx again and again does not hold the
// others for ever: after the third, the next goes once. Taken: the first is
// set aside as refused. Failed too: the logbook fails them all, and the
// order holds. Failures to reach the logbook always hold the order.
TEST_F(OutboxTest, RecordTheLogbookNeverTakesIsSetAsideAfterTheNextGoes) {
    const struct {
        const char* name;
        bool downFirst;                                         // nobody listening for a while
        std::function<std::string(const QString&, int)> answer; // by call and request number (from 1)
        QStringList requests;
        State first;
        QString firstReason;
    } cases[] = {
        {"the first alone",
         false,
         [](const QString& call, int) { return call == u("EA1") ? httpAnswer(500, "oops") : created(); },
         {u("EA1"), u("EA1"), u("EA1"), u("EA2"), u("EA3")},
         State::Rejected,
         u("3 intentos: HTTP 500: oops")},
        {"all of them, for a while",
         false,
         [](const QString&, int n) { return n <= 4 ? httpAnswer(503, "busy") : created(); },
         {u("EA1"), u("EA1"), u("EA1"), u("EA2"), u("EA1"), u("EA2"), u("EA3")},
         State::Sent,
         u("")},
        {"no connection",
         true,
         [](const QString&, int) { return created(); },
         {u("EA1"), u("EA2"), u("EA3")},
         State::Sent,
         u("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const unsigned short casePort = freePort();
        std::atomic<int> count{0};
        const auto respond = [&](const test::RecordedRequest& r) {
            return ScriptedAnswer{.bytes = c.answer(callIn(r.body), ++count), .closeAfter = true};
        };
        std::optional<LoopbackHttpServer> server;
        if (!c.downFirst)
            server.emplace(LoopbackHttpServer::Family::V4, std::nullopt, casePort, respond);
        Settings caseSettings;
        caseSettings.setServidor(u("127.0.0.1:") + QString::number(casePort));
        OutboxFile caseFile(caseDir.path() + u("/outbox.jsonl"));
        Balloons quiet;
        test::TestClock caseClock;
        Outbox box(caseFile, upload, caseSettings, quiet, OutboxTiming{.firstWait = 20ms, .longestWait = 40ms},
                   caseClock);
        test::OutboxWatch watched(box);
        RecordHandler caseHandler(caseSettings, upload, quiet, senders);
        caseHandler.setOutbox(&box);
        box.connect();
        for (int n = 1; n <= 3; ++n)
            caseHandler.IdUDPServer1UDPRead(datagram(n), boost::asio::ip::udp::endpoint({}, 2237));
        if (c.downFirst) {
            // Many tries of the first, the others never.
            ASSERT_TRUE(eventually([&] {
                caseClock.advance(40ms);
                return entryIn(watched, u("EA1")).reason.startsWith(u("6 intentos: sin conexión"));
            })) << entryIn(watched, u("EA1")).reason.toStdString();
            server.emplace(LoopbackHttpServer::Family::V4, std::nullopt, casePort, respond);
        }
        ASSERT_TRUE(eventually([&] {
            caseClock.advance(40ms);
            return box.waitingCount() == 0;
        }));
        box.disconnect();
        EXPECT_EQ(delivered(*server), c.requests);
        EXPECT_EQ(entryIn(watched, u("EA1")).state, c.first);
        EXPECT_EQ(entryIn(watched, u("EA1")).reason, c.firstReason);
        EXPECT_EQ(entryIn(watched, u("EA2")).state, State::Sent);
        EXPECT_EQ(entryIn(watched, u("EA3")).state, State::Sent);
    }
}

// A record that fails goes again after 5 s, then 10 s, 20 s..., each off
// by up to 20 %: never before the shortest wait, always by the longest.
TEST_F(OutboxTest, RetriesFollowTheSchedule) {
    LoopbackHttpServer logbook(LoopbackHttpServer::Family::V4, std::nullopt, 0, answerCreated,
                               {{.bytes = httpAnswer(503, "busy"), .closeAfter = true},
                                {.bytes = httpAnswer(503, "busy"), .closeAfter = true},
                                {.bytes = httpAnswer(503, "busy"), .closeAfter = true}});
    settings.setServidor(u("127.0.0.1:") + QString::number(logbook.port()));
    test::TestClock scheduleClock;
    Outbox box(file2(), upload, settings, balloons, OutboxTiming{}, scheduleClock);
    test::OutboxWatch watched(box);
    RecordHandler scheduleHandler(settings, upload, balloons, senders);
    scheduleHandler.setOutbox(&box);
    box.connect();
    scheduleHandler.IdUDPServer1UDPRead(datagram(1), boost::asio::ip::udp::endpoint({}, 2237));
    std::size_t tries = 0;
    for (const std::chrono::milliseconds wait : {5s, 10s, 20s}) {
        SCOPED_TRACE(wait.count());
        ++tries;
        const QString reason =
            tries > 1 ? QString::number(tries) + u(" intentos: HTTP 503: busy") : u("HTTP 503: busy");
        ASSERT_TRUE(eventually([&] {
            const OutboxEntry e = watched.entryFor(u("EA1"));
            return e.state == State::Retrying && e.reason == reason;
        }));
        const qint64 left = scheduleClock.utcNow().msecsTo(watched.entryFor(u("EA1")).nextTry);
        EXPECT_GE(left, wait.count() * 8 / 10);
        EXPECT_LE(left, wait.count() * 12 / 10);
        scheduleClock.advance(wait * 8 / 10 - 1ms);
        ASSERT_TRUE(scheduleClock.settle());
        EXPECT_EQ(logbook.requests().size(), tries) << "too soon";
        scheduleClock.advance(wait * 4 / 10 + 1ms);
        EXPECT_TRUE(logbook.waitForRequests(tries + 1, 10s)) << "too late";
    }
    ASSERT_TRUE(eventually([&] { return watched.entryFor(u("EA1")).state == State::Sent; }));
    EXPECT_EQ(delivered(logbook), QStringList(4, u("EA1")));
    box.disconnect();
}

TEST_F(OutboxTest, NothingIsRetriedWhileDisconnected) {
    handler.setOutbox(&outbox);
    outbox.connect();
    receive(1, 1);
    outbox.disconnect();
    LoopbackHttpServer server(LoopbackHttpServer::Family::V4, std::nullopt, port, answerCreated);
    clock.advance(1h);
    ASSERT_TRUE(clock.settle());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(outbox.waitingCount(), 1u);
    outbox.connect();
    ASSERT_TRUE(drained());
    EXPECT_EQ(delivered(server), calls(1, 1));
}

// The activity list stops listening as it goes, while a change is being told
// on another thread: once the callback is replaced, the old one has ended.
TEST_F(OutboxTest, ReplacedChangeCallbackHasEndedWhenTheCallReturns) {
    handler.setOutbox(&outbox); // not connected: records are only kept
    std::mutex mutex;
    std::condition_variable step;
    bool entered = false;
    std::atomic<bool> ended{false};
    outbox.setChangedCallback([&] {
        {
            std::lock_guard lock(mutex);
            if (entered)
                return;
            entered = true;
        }
        step.notify_all();
        std::this_thread::sleep_for(200ms);
        ended = true;
    });
    std::thread receiving([&] { receive(1, 1); });
    bool told = false;
    {
        std::unique_lock lock(mutex);
        told = step.wait_for(lock, 10s, [&] { return entered; });
    }
    if (told) {
        outbox.setChangedCallback({});
        EXPECT_TRUE(ended);
    }
    receiving.join();
    EXPECT_TRUE(told);
}

// The program killed outright during an outage: the next run, once
// connected, delivers every record the killed one had handled.
TEST(OutboxKilled, RecordsOfAKilledRunAreDeliveredAfterTheNextConnect) {
    QTemporaryDir dir;
    const QString path = dir.path() + u("/Telvanor/outbox.jsonl");
    const unsigned short port = freePort();
    const QString servidor = u("127.0.0.1:") + QString::number(port);
    constexpr int kHandled = 20;

    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t child = ::fork(); // before this test starts any thread
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(acks[0]);
        Settings settings;
        settings.setServidor(servidor);
        HttpClient http(HttpLimits{.connect = 2s, .answer = 300ms});
        NoMemo memo;
        QsoUpload upload(http, settings, memo);
        Balloons balloons;
        SenderFilter senders;
        OutboxFile file(path);
        Outbox outbox(file, upload, settings, balloons, OutboxTiming{.firstWait = 5ms, .longestWait = 10ms});
        RecordHandler handler(settings, upload, balloons, senders);
        handler.setOutbox(&outbox);
        outbox.connect();
        const boost::asio::ip::udp::endpoint sender(boost::asio::ip::address_v4::loopback(), 2237);
        for (int n = 1;; ++n) {
            handler.IdUDPServer1UDPRead(datagram(n), sender);
            if (::write(acks[1], &n, sizeof n) != sizeof n)
                ::_exit(1);
        }
    }
    ::close(acks[1]);
    int handled = 0;
    for (int i = 0; i < kHandled; ++i)
        ASSERT_EQ(::read(acks[0], &handled, sizeof handled), static_cast<ssize_t>(sizeof handled));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(acks[0]);

    Settings settings;
    settings.setServidor(servidor);
    HttpClient http(HttpLimits{.connect = 2s, .answer = 2s});
    NoMemo memo;
    QsoUpload upload(http, settings, memo);
    Balloons balloons;
    OutboxFile file(path);
    Outbox outbox(file, upload, settings, balloons, OutboxTiming{.firstWait = 5ms, .longestWait = 10ms});
    ASSERT_GE(outbox.waitingCount(), static_cast<std::size_t>(handled));
    LoopbackHttpServer server(LoopbackHttpServer::Family::V4, std::nullopt, port, answerCreated);
    outbox.connect();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (outbox.waitingCount() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    outbox.disconnect();
    // Every record handled, in order, once; maybe the one under way at the kill too.
    const QStringList got = OutboxTest::deliveredCalls(server);
    ASSERT_GE(got.size(), handled);
    for (int n = 1; n <= got.size(); ++n)
        EXPECT_EQ(got[n - 1], u("EA") + QString::number(n));
}

} // namespace
} // namespace mvkl

namespace mvkl {
namespace {

// A record is on the disk before its first request starts: the program
// killed while the logbook holds that request unanswered loses nothing.
TEST(OutboxKilled, ARecordKilledDuringItsFirstRequestIsKept) {
    QTemporaryDir dir;
    const QString path = dir.path() + u("/Telvanor/outbox.jsonl");
    const unsigned short port = freePort();
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork(); // before this test starts any thread
    ASSERT_GE(child, 0);
    if (child == 0) {
        Settings settings;
        settings.setServidor(u("127.0.0.1:") + QString::number(port));
        HttpClient http(HttpLimits{.connect = 2s, .answer = 30s});
        NoMemo memo;
        QsoUpload upload(http, settings, memo);
        Balloons balloons;
        SenderFilter senders;
        OutboxFile file(path);
        Outbox outbox(file, upload, settings, balloons);
        RecordHandler handler(settings, upload, balloons, senders);
        handler.setOutbox(&outbox);
        outbox.connect();
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1)
            ::_exit(1);
        handler.IdUDPServer1UDPRead(datagram(1), boost::asio::ip::udp::endpoint({}, 2237));
        std::this_thread::sleep_for(60s); // killed long before
        ::_exit(2);
    }
    LoopbackHttpServer hanging(LoopbackHttpServer::Family::V4, std::nullopt, port,
                               [](const test::RecordedRequest&) { return ScriptedAnswer{.bytes = {}, .never = true}; });
    const char byte = 1;
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    const bool requested = hanging.waitForRequests(1, 10s);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(requested);

    OutboxFile file(path);
    const auto kept = file.load().entries;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().call, u("EA1"));
    EXPECT_EQ(kept.front().state, State::Pending);
    EXPECT_EQ(callIn(hanging.requests().front().body), u("EA1"));
}

} // namespace
} // namespace mvkl
