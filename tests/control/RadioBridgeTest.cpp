#include "control/RadioBridge.h"

#include "control/RadioNotes.h"
#include "service/HttpClient.h"
#include "service/LogbookRadio.h"
#include "support/FakeRadioLogbook.h"
#include "support/TestClock.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace mvkl {
namespace {

using namespace std::chrono_literals;

// A rig held in memory: what it reads, what it was told, and whether it answers.
class FakeRig : public Rig {
public:
    RigReading read() override {
        std::lock_guard lock(m_mutex);
        ++reads;
        throwIfDown();
        return reading;
    }
    void setFrequency(std::int64_t hz) override {
        std::lock_guard lock(m_mutex);
        throwIfDown();
        told.push_back("F " + QString::number(hz));
        reading.frequencyHz = hz;
    }
    void setMode(const QString& mode) override {
        std::lock_guard lock(m_mutex);
        throwIfDown();
        if (refusedModes.count(mode) > 0)
            throw RigError("la radio rechazó la orden (error Hamlib -1)", RigError::Kind::Refused);
        told.push_back("M " + mode);
        reading.mode = mode;
    }
    void setVfo(const QString& vfo) override {
        std::lock_guard lock(m_mutex);
        throwIfDown();
        told.push_back("V " + vfo);
    }
    void setPower(double watts) override {
        std::lock_guard lock(m_mutex);
        throwIfDown();
        told.push_back("L " + QString::number(watts));
        reading.powerWatts = watts;
    }
    void disconnect() override {}

    void set(const std::function<void(FakeRig&)>& change) {
        std::lock_guard lock(m_mutex);
        change(*this);
    }
    QStringList toldSoFar() {
        std::lock_guard lock(m_mutex);
        return told;
    }

    // Under the lock, through set():
    RigReading reading{14'074'000, "PKTUSB", false, 0, {}, 50.0};
    bool down = false;
    std::set<QString> refusedModes;
    QStringList told;
    int reads = 0;

private:
    void throwIfDown() const {
        if (down)
            throw RigError("conexión rechazada", RigError::Kind::Unreachable);
    }
    std::mutex m_mutex;
};

class Notes : public RadioNotes {
public:
    void radioNote(What what, const QString& radioName, const QString& text) override {
        std::lock_guard lock(m_mutex);
        lines.push_back({what, radioName, text});
    }
    struct Line {
        What what;
        QString radio;
        QString text;
    };
    std::vector<Line> all() {
        std::lock_guard lock(m_mutex);
        return lines;
    }

private:
    std::mutex m_mutex;
    std::vector<Line> lines;
};

class RadioBridgeTest : public ::testing::Test {
protected:
    RadioBridgeTest() {
        auto owned = std::make_unique<FakeRig>();
        rig = owned.get();
        const RadioAccount account{logbook.servidor(), logbook.account().indicativo, logbook.account().claveApi,
                                   logbook.account().radioName};
        bridge = std::make_unique<RadioBridge>(
            std::move(owned), radio, account, notes, clock, [this] { http.abandonRequests(); },
            [this] { http.reopen(); });
    }
    ~RadioBridgeTest() override { bridge->stop(); }

    // Moves the clock a step at a time, letting the bridge act on each.
    void pass(std::chrono::milliseconds span, std::chrono::milliseconds step = 1s) {
        for (auto passed = 0ms; passed < span; passed += step) {
            clock.advance(step);
            ASSERT_TRUE(clock.settle());
        }
    }
    void startAndSettle() {
        bridge->start();
        ASSERT_TRUE(clock.settle());
    }
    std::size_t posts() const { return logbook.statuses().size(); }
    QJsonObject lastPost() const { return logbook.statuses().back().body; }

    test::FakeRadioLogbook logbook;
    HttpClient http;
    LogbookRadio radio{http};
    test::TestClock clock;
    Notes notes;
    FakeRig* rig = nullptr;
    std::unique_ptr<RadioBridge> bridge;
};

// The logbook hears of the rig at once, then only when what it is told
// changes, at most once a second, and every five minutes while nothing does.
TEST_F(RadioBridgeTest, PostsOnChangeAndKeepsTheRadioLive) {
    startAndSettle();
    ASSERT_EQ(posts(), 1u);
    EXPECT_EQ(lastPost()["frequency"].toInteger(), 14'074'000);
    EXPECT_EQ(lastPost()["mode"].toString(), "USB"); // the rig's PKTUSB, as the logbook names it
    EXPECT_EQ(lastPost()["power"].toDouble(), 50.0);
    EXPECT_FALSE(lastPost().contains("frequency_rx"));

    rig->set([](FakeRig& r) { r.reading.mode = "USB"; }); // the same to the logbook
    pass(3s);
    EXPECT_EQ(posts(), 1u);

    rig->set([](FakeRig& r) {
        r.reading.frequencyHz = 7'074'000;
        r.reading.mode = "LSB";
        r.reading.split = true;
        r.reading.txFrequencyHz = 7'076'000;
        r.reading.txMode = "CWR";
    });
    pass(1s);
    ASSERT_EQ(posts(), 2u);
    EXPECT_EQ(lastPost()["frequency"].toInteger(), 7'076'000); // split: the transmit side first
    EXPECT_EQ(lastPost()["mode"].toString(), "CW");
    EXPECT_EQ(lastPost()["frequency_rx"].toInteger(), 7'074'000);
    EXPECT_EQ(lastPost()["mode_rx"].toString(), "LSB");

    // Changes faster than a second: one post a second, the latest reading.
    for (int hz : {7'075'000, 7'075'100, 7'075'200}) {
        rig->set([hz](FakeRig& r) { r.reading.txFrequencyHz = hz; });
        pass(250ms, 250ms);
    }
    pass(1s, 250ms);
    EXPECT_EQ(posts(), 3u);
    EXPECT_EQ(lastPost()["frequency"].toInteger(), 7'075'200);

    // Idle for an hour: twelve posts that keep the radio live.
    const std::size_t before = posts();
    pass(60min);
    EXPECT_EQ(posts() - before, 12u);
    EXPECT_TRUE(bridge->state().posted.has_value());
}

// Commands waiting when the bridge starts are stale; later ones run in
// order, each reported, and the logbook hears the new status at once.
TEST_F(RadioBridgeTest, RunsCommandsInOrderAndRefusesStaleOnes) {
    const QString stale = logbook.queueCommand("SET_FREQ", {{"frequency", 3'573'000}});
    startAndSettle();
    ASSERT_TRUE(logbook.waitForReports(1, 5s));
    EXPECT_EQ(logbook.commandStatus(stale), "FAILED");
    EXPECT_EQ(logbook.reports().front().errorMessage, "pendiente antes de conectar");
    EXPECT_TRUE(rig->toldSoFar().isEmpty());

    rig->set([](FakeRig& r) { r.refusedModes = {"PKTUSB", "AM"}; });
    const struct {
        QString type;
        QJsonObject fields;
        QString status;
        QString told;         // what the rig was told, empty for nothing
        QString errorMessage; // for FAILED
    } cases[] = {
        {"SET_FREQ", {{"frequency", "7074000"}}, "COMPLETED", "F 7074000", {}},
        {"SET_MODE", {{"mode", "SSB"}}, "COMPLETED", "M LSB", {}}, // under 10 MHz
        {"SET_MODE", {{"mode", "FT8"}}, "COMPLETED", "M USB", {}}, // no data mode on this rig
        {"SET_VFO", {{"vfo", "B"}}, "COMPLETED", "V VFOB", {}},
        {"SET_POWER", {{"power", 25}}, "COMPLETED", "L 25", {}},
        {"SET_VFO", {{"vfo", "C"}}, "FAILED", {}, "VFO desconocido: C"},
        {"TUNE", {}, "FAILED", {}, "orden desconocida: TUNE"},
        {"SET_MODE", {{"mode", "AM"}}, "FAILED", {}, "la radio rechazó la orden (error Hamlib -1)"},
    };
    std::vector<QString> ids;
    for (const auto& c : cases)
        ids.push_back(logbook.queueCommand(c.type, c.fields));
    const std::size_t postsBefore = posts();
    pass(2s);
    ASSERT_TRUE(logbook.waitForReports(1 + 15, 5s)); // the unknown one without PROCESSING

    QStringList expectedTold;
    std::vector<std::pair<QString, QString>> expectedReports; // id, status
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].type.toStdString() + " " + cases[i].status.toStdString());
        EXPECT_EQ(logbook.commandStatus(ids[i]), cases[i].status);
        if (!cases[i].told.isEmpty())
            expectedTold << cases[i].told;
        if (cases[i].errorMessage.isEmpty())
            continue;
        bool found = false;
        for (const auto& report : logbook.reports())
            if (report.commandId == ids[i] && report.status == "FAILED") {
                EXPECT_EQ(report.errorMessage, cases[i].errorMessage);
                found = true;
            }
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(rig->toldSoFar(), expectedTold);
    // PROCESSING comes before the outcome, for the ones that went to the rig.
    const auto reports = logbook.reports();
    EXPECT_EQ(reports[1].status, "PROCESSING");
    EXPECT_EQ(reports[2].status, "COMPLETED");
    EXPECT_EQ(reports[1].commandId, ids[0]);
    // The new status went out without waiting for the next beat.
    EXPECT_GT(posts(), postsBefore);
    EXPECT_EQ(lastPost()["frequency"].toInteger(), 7'074'000);
}

// A rig that stops answering: no posts, one line, tries spaced out; commands
// are refused with the reason; when it answers again the logbook hears of it
// at once even though nothing changed.
TEST_F(RadioBridgeTest, ARigThatGoesAwayIsNotedOnceAndPostedAgainWhenBack) {
    startAndSettle();
    ASSERT_EQ(posts(), 1u);
    rig->set([](FakeRig& r) {
        r.down = true;
        r.reads = 0;
    });
    pass(60s);
    EXPECT_EQ(posts(), 1u);
    int reads = 0;
    rig->set([&](FakeRig& r) { reads = r.reads; });
    EXPECT_GE(reads, 4); // 1, 2, 4, 8, 16, 30 s apart
    EXPECT_LE(reads, 8);
    const QString command = logbook.queueCommand("SET_FREQ", {{"frequency", 14'074'000}});
    pass(2s);
    ASSERT_TRUE(logbook.waitForReports(1, 5s));
    EXPECT_EQ(logbook.commandStatus(command), "FAILED");
    EXPECT_EQ(logbook.reports().back().errorMessage, "radio no disponible: conexión rechazada");

    rig->set([](FakeRig& r) { r.down = false; });
    pass(30s);
    EXPECT_EQ(posts(), 2u);
    std::vector<RadioNotes::What> whats;
    for (const auto& line : notes.all())
        whats.push_back(line.what);
    EXPECT_EQ(whats, (std::vector<RadioNotes::What>{RadioNotes::What::Unavailable, RadioNotes::What::CommandFailed,
                                                    RadioNotes::What::Back}));
    EXPECT_EQ(notes.all().front().text, "radio no disponible: conexión rechazada");
    EXPECT_EQ(notes.all().front().radio, "Radio 1");
}

// A logbook that refuses the key is one line, not one per poll.
TEST_F(RadioBridgeTest, ALogbookThatFailsIsOneLine) {
    logbook.fail(401);
    startAndSettle();
    pass(2min);
    ASSERT_EQ(notes.all().size(), 1u);
    EXPECT_EQ(notes.all().front().what, RadioNotes::What::Unavailable);
    EXPECT_TRUE(notes.all().front().text.startsWith("logbook: ")) << notes.all().front().text.toStdString();
    logbook.recover();
    pass(31s);
    EXPECT_EQ(posts(), 1u);
}

} // namespace
} // namespace mvkl
