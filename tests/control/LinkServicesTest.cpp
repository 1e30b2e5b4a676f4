#include "control/LinkServices.h"

#include "control/RadioLink.h"

#include "service/BalloonSink.h"
#include "service/BodyCopySink.h"
#include "settings/SharedSettings.h"
#include "support/FakeRadioLogbook.h"
#include "support/LoopbackHttpServer.h"
#include "support/Rigctld.h"
#include "support/UdpSender.h"
#include "support/WaitableBalloon.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedAnswer;

class LastBody : public BodyCopySink {
public:
    void setBodyCopy(const QString& body) override {
        std::lock_guard lock(m_mutex);
        m_body = body;
    }

private:
    std::mutex m_mutex;
    QString m_body;
};

// The settings of a connect to the loopback logbook.
void fillSettings(SharedSettings& fields, const LoopbackHttpServer& logbook) {
    fields.setText(SettingField::Servidor, QString::fromStdString(logbook.hostPort()));
    fields.setText(SettingField::Indicativo, "EA4ABC");
    fields.setText(SettingField::ClaveApi, "k1");
    fields.setText(SettingField::Profile, "7");
    fields.setText(SettingField::Operador, "EA4XYZ");
}

// The real wiring: uploads on the listener's threads and key checks on this
// (the window's) thread share one HTTP client and the window's settings.
// Under ThreadSanitizer this is the check that the sharing is sound. (The
// fields are not edited meanwhile: Qt's own library is not instrumented, so
// a text freed there after another thread dropped its copy would be reported
// falsely.)
TEST(LinkServices, UploadsAndKeyChecksShareTheClientSafely) {
    LoopbackHttpServer logbook;
    logbook.setResponder([](const test::RecordedRequest& request) {
        if (request.method == "GET")
            return ScriptedAnswer{
                .bytes = test::httpAnswer(200, "<auth><status>valid</status></auth>", "Content-Type: text/xml\r\n")};
        return ScriptedAnswer{.bytes = test::httpAnswer(201, "{\"status\":\"created\"}"), .closeAfter = true};
    });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    SharedSettings fields;
    fillSettings(fields, logbook);
    LastBody memo;
    test::WaitableBalloon balloon;
    LinkServices link(fields, memo, balloon, dir.filePath("MVKLink.reg"), dir.filePath("outbox.jsonl"));

    link.startListener(0);
    ASSERT_TRUE(link.listenerRunning());
    link.openDocument();

    constexpr int kRecords = 20;
    test::UdpSender sender(boost::asio::ip::address_v4::loopback(), link.listenerPort());
    std::atomic<bool> sending{true};
    std::thread logger([&] {
        // Each datagram its own: the same bytes again would be a network copy.
        for (int i = 0; i < kRecords; ++i)
            sender.send("<call:4>ea1x<band:3>20m<app_seq:2>" + QByteArray::number(10 + i) + "<eor>");
        sending = false;
    });
    int checks = 0;
    while ((sending || checks < 3) && checks < 50) {
        EXPECT_EQ(link.conecta(QString::fromStdString(logbook.hostPort()), "EA4ABC", "k1"), "valid");
        ++checks;
    }
    logger.join();

    const auto texts = balloon.waitFor(kRecords);
    link.stopListener();
    link.closeDocument();
    ASSERT_EQ(texts.size(), std::size_t(kRecords));
    for (const QString& text : texts)
        EXPECT_TRUE(text.startsWith("QSO enviado correctamente...")) << text.toStdString();
}

// Key checks and records show in the activity list with their reasons; the
// retry setting goes to the settings file with the seven.
TEST(LinkServices, ActivityListsKeyChecksAndRecords) {
    LoopbackHttpServer logbook;
    logbook.setResponder([](const test::RecordedRequest& request) {
        if (request.method == "GET" && request.target.find("/bad") != std::string::npos)
            return ScriptedAnswer{.bytes = test::httpAnswer(401, R"({"message":"unknown key"})")};
        if (request.method == "GET")
            return ScriptedAnswer{
                .bytes = test::httpAnswer(200, "<auth><status>ok</status></auth>", "Content-Type: text/xml\r\n")};
        return ScriptedAnswer{.bytes = test::httpAnswer(201, "{\"status\":\"created\"}"), .closeAfter = true};
    });
    QTemporaryDir dir;
    SharedSettings fields;
    const QString servidor = QString::fromStdString(logbook.hostPort());
    fields.setText(SettingField::Servidor, servidor);
    fields.setText(SettingField::Indicativo, "EA4ABC");
    fields.setText(SettingField::ClaveApi, "k1");
    fields.setText(SettingField::Profile, "7");
    LastBody memo;
    test::WaitableBalloon balloon;
    LinkServices link(fields, memo, balloon, dir.filePath("MVKLink.reg"), dir.filePath("outbox.jsonl"));
    ActivitySource* activity = link.activity();
    ASSERT_NE(activity, nullptr);
    std::atomic<int> changes{0};
    activity->setChangedCallback([&] { ++changes; });

    link.openDocument();
    EXPECT_EQ(link.conecta(servidor, "EA4ABC", "k1"), "ok");
    EXPECT_EQ(link.conecta(servidor, "EA4ABC", "bad").left(9), "No ha sid");
    EXPECT_EQ(link.conecta("127.0.0.1:1", "EA4ABC", "k1").left(9), "No ha sid");
    link.closeDocument();

    link.startListener(0);
    test::UdpSender sender(boost::asio::ip::address_v4::loopback(), link.listenerPort());
    sender.send("<call:4>ea1x<band:3>20m<eor>");
    balloon.waitFor(1);
    link.stopListener();

    const auto entries = activity->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].kind, ActivityEntry::Kind::Record);
    EXPECT_EQ(entries[0].state, ActivityEntry::State::Sent);
    EXPECT_EQ(entries[0].call, "EA1X");
    EXPECT_EQ(entries[0].band, "20M");
    EXPECT_EQ(entries[1].state, ActivityEntry::State::Refused);
    EXPECT_EQ(entries[1].reason, QString::fromUtf8("sin conexión: conexión rechazada"));
    EXPECT_EQ(entries[2].state, ActivityEntry::State::Refused);
    EXPECT_EQ(entries[2].kind, ActivityEntry::Kind::KeyCheck);
    EXPECT_EQ(entries[2].reason, "HTTP 401: unknown key");
    EXPECT_EQ(entries[3].state, ActivityEntry::State::Accepted);
    EXPECT_GE(changes.load(), 4);
    EXPECT_EQ(activity->outboxSize(), 0u);

    // Off, stored with the settings, read back by the next run.
    EXPECT_TRUE(link.retryUnsent());
    link.setRetryUnsent(false);
    link.storeSettings();
    LinkServices next(fields, memo, balloon, dir.filePath("MVKLink.reg"), dir.filePath("outbox.jsonl"));
    EXPECT_TRUE(next.retryUnsent());
    next.loadSettings([](SettingField, const QString&) {});
    EXPECT_FALSE(next.retryUnsent());
}

// A second copy of a QSO is listed, not posted, unless "Enviar duplicados";
// that switch and "Grupo multicast" go to the settings file with the seven.
TEST(LinkServices, CopiesAreListedAndBothSwitchesAreStored) {
    LoopbackHttpServer logbook;
    std::atomic<int> posts{0};
    logbook.setResponder([&](const test::RecordedRequest&) {
        ++posts;
        return ScriptedAnswer{.bytes = test::httpAnswer(201, "{\"status\":\"created\"}"), .closeAfter = true};
    });
    QTemporaryDir dir;
    SharedSettings fields;
    fields.setText(SettingField::Servidor, QString::fromStdString(logbook.hostPort()));
    fields.setText(SettingField::Indicativo, "EA4ABC");
    fields.setText(SettingField::ClaveApi, "k1");
    fields.setText(SettingField::Profile, "7");
    fields.setText(SettingField::Operador, "EA4XYZ");
    LastBody memo;
    test::WaitableBalloon balloon;
    LinkServices link(fields, memo, balloon, dir.filePath("MVKLink.reg"), dir.filePath("outbox.jsonl"));
    EXPECT_FALSE(link.sendDuplicates());
    EXPECT_EQ(link.multicastGroup(), "");

    const QByteArray qso = "<call:5>EA1AB<qso_date:8>20240501<time_on:6>151045<band:3>20m<mode:3>FT8<eor>";
    link.startListener(0);
    const auto loopback = boost::asio::ip::address_v4::loopback();
    test::UdpSender(loopback, link.listenerPort()).send(qso);
    balloon.waitFor(1);
    test::UdpSender(loopback, link.listenerPort()).send("<EOH>" + qso);
    for (int i = 0; i < 500 && link.activity()->entries().size() < 2; ++i) // bounded wait for the copy's line
        std::this_thread::sleep_for(10ms);
    link.setSendDuplicates(true);
    test::UdpSender(loopback, link.listenerPort()).send(qso + "\r\n");
    balloon.waitFor(2);
    link.stopListener();

    EXPECT_EQ(posts, 2);
    const auto entries = link.activity()->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].state, ActivityEntry::State::Sent);
    EXPECT_EQ(entries[1].state, ActivityEntry::State::Duplicate);
    EXPECT_EQ(entries[1].call, "EA1AB");
    EXPECT_TRUE(entries[1].reason.startsWith("copia del QSO recibido a las ")) << entries[1].reason.toStdString();
    EXPECT_EQ(entries[2].state, ActivityEntry::State::Sent);

    link.setMulticastGroup(" 239.255.0.1 ");
    link.storeSettings();
    LinkServices next(fields, memo, balloon, dir.filePath("MVKLink.reg"), dir.filePath("outbox.jsonl"));
    next.loadSettings([](SettingField, const QString&) {});
    EXPECT_TRUE(next.sendDuplicates());
    EXPECT_EQ(next.multicastGroup(), "239.255.0.1");
}

TEST(LinkServices, StartRefusesAGroupThatIsNoGroup) {
    QTemporaryDir dir;
    SharedSettings fields;
    LastBody memo;
    test::WaitableBalloon balloon;
    LinkServices link(fields, memo, balloon, dir.filePath("MVKLink.reg"), dir.filePath("outbox.jsonl"));
    link.setMulticastGroup("192.0.2.1");
    EXPECT_THROW(link.startListener(0), std::invalid_argument);
    EXPECT_FALSE(link.listenerRunning());
}

// The program ends while the logbook hangs on a record and more wait in the
// listener's queue: it ends at once, and every record is kept for the next
// run, the one under way included.
TEST(LinkServices, ShutDownKeepsTheRecordUnderWayAndTheQueuedOnes) {
    LoopbackHttpServer logbook;
    std::atomic<int> posts{0};
    logbook.setResponder([&](const test::RecordedRequest&) {
        ++posts;
        return ScriptedAnswer{.bytes = {}, .never = true};
    });
    QTemporaryDir dir;
    SharedSettings fields;
    fillSettings(fields, logbook);
    LastBody memo;
    test::WaitableBalloon balloon;
    const QString outbox = dir.filePath("outbox.jsonl");
    constexpr int kRecords = 5;
    {
        LinkServices link(fields, memo, balloon, dir.filePath("MVKLink.reg"), outbox);
        link.startListener(0);
        test::UdpSender sender(boost::asio::ip::address_v4::loopback(), link.listenerPort());
        for (int i = 0; i < kRecords; ++i)
            sender.send(QByteArray("<call:4>EA1") + QByteArray::number(i) + "<band:3>20m<eor>");
        for (int i = 0; i < 500 && posts == 0; ++i) // bounded wait for the first request
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(posts, 1);
        std::this_thread::sleep_for(100ms); // the rest reach the listener's queue

        const auto start = std::chrono::steady_clock::now();
        link.shutDown();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    // The next run finds them all.
    LinkServices next(fields, memo, balloon, dir.filePath("MVKLink.reg"), outbox);
    std::set<QString> calls;
    for (const ActivityEntry& entry : next.activity()->entries())
        calls.insert(entry.call);
    EXPECT_EQ(calls, (std::set<QString>{"EA10", "EA11", "EA12", "EA13", "EA14"}));
    EXPECT_EQ(posts, 1);
}

// The settings are stored as they are used, without spaces around them.
TEST(LinkServices, SettingsAreStoredWithoutSpacesAround) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SharedSettings fields;
    fields.setText(SettingField::Servidor, " logbook.example ");
    fields.setText(SettingField::Indicativo, "EA4ABC ");
    fields.setText(SettingField::ClaveApi, "k1  ");
    fields.setText(SettingField::Server, "\t127.0.0.1");
    fields.setText(SettingField::Puerto, "  2333");
    fields.setText(SettingField::Profile, "7 ");
    fields.setText(SettingField::Operador, " EA4XYZ");
    LastBody memo;
    test::WaitableBalloon balloon;
    LinkServices link(fields, memo, balloon, dir.filePath("MVKLink.reg"), dir.filePath("outbox.jsonl"));
    link.storeSettings();

    std::map<SettingField, QString> loaded;
    link.loadSettings([&](SettingField field, const QString& text) { loaded[field] = text; });
    EXPECT_EQ(loaded[SettingField::Servidor], "logbook.example");
    EXPECT_EQ(loaded[SettingField::Indicativo], "EA4ABC");
    EXPECT_EQ(loaded[SettingField::ClaveApi], "k1");
    EXPECT_EQ(loaded[SettingField::Server], "127.0.0.1");
    EXPECT_EQ(loaded[SettingField::Puerto], "2333");
    EXPECT_EQ(loaded[SettingField::Profile], "7");
    EXPECT_EQ(loaded[SettingField::Operador], "EA4XYZ");
}

// The radio runs only between a connect and a disconnect, and only when set:
// off, not one thread of it starts and the logbook hears nothing of a radio.
// Its three values are stored with the others.
TEST(LinkServices, TheRadioRunsWhileConnectedAndOnlyWhenSet) {
    MVKL_SKIP_WITHOUT_RIGCTLD();
    test::Rigctld rig;
    ASSERT_TRUE(rig.running());
    test::FakeRadioLogbook logbook;
    QTemporaryDir dir;
    SharedSettings fields;
    fields.setText(SettingField::Servidor, logbook.servidor());
    fields.setText(SettingField::Indicativo, logbook.account().indicativo);
    fields.setText(SettingField::ClaveApi, logbook.account().claveApi);
    LastBody memo;
    test::WaitableBalloon balloon;
    const auto radioRequests = [&] {
        std::size_t n = 0;
        for (const auto& request : logbook.requests())
            n += request.target.find("/api/radio") != std::string::npos;
        return n;
    };
    const auto threads = [] { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };

    const QString registry = dir.filePath("MVKLink.reg");
    {
        LinkServices link(fields, memo, balloon, registry, dir.filePath("outbox.jsonl"));
        link.loadSettings([](SettingField, const QString&) {});
        EXPECT_EQ(link.radioSetup(), RadioSetup{});
        link.startListener(0);
        link.startListener(0); // a second connect
        EXPECT_FALSE(link.radio()->running());
        const qsizetype withoutRadio = threads();
        link.stopListener();
        EXPECT_EQ(radioRequests(), 0u);

        link.setRadioSetup({"rigctld", QStringLiteral("127.0.0.1:%1").arg(rig.port()), logbook.account().radioName});
        link.storeSettings();
        link.startListener(0);
        EXPECT_TRUE(link.radio()->running());
        EXPECT_EQ(threads(), withoutRadio + 1); // the bridge's own
        ASSERT_TRUE(logbook.waitForStatuses(1, 10s));
        link.stopListener();
        EXPECT_FALSE(link.radio()->running());
    }
    const std::size_t stopped = radioRequests();
    LinkServices link(fields, memo, balloon, registry, dir.filePath("outbox.jsonl"));
    link.loadSettings([](SettingField, const QString&) {});
    EXPECT_EQ(link.radioSetup(),
              (RadioSetup{"rigctld", QStringLiteral("127.0.0.1:%1").arg(rig.port()), logbook.account().radioName}));
    std::this_thread::sleep_for(2500ms); // not connected: nothing goes out
    EXPECT_EQ(radioRequests(), stopped);
}

} // namespace
} // namespace mvkl
