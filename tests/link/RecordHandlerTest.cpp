#include "link/RecordHandler.h"

#include "support/SenderMessages.h"
#include "service/BalloonSink.h"
#include "service/HandlerSettings.h"
#include "link/SenderFilter.h"
#include "service/QsoUploader.h"
#include "support/Utf8Text.h"
#include "text/IntegerText.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

const QString kSuccessHead = QStringLiteral("QSO enviado correctamente...\r\nIndicativo: ");
const QString kFailure = QStringLiteral("No se ha podido enviar el QSO...");

const udp::endpoint kLocalSender(asio::ip::address_v4::loopback(), 52001);

// The settings a handling reads.
enum class SettingField { Servidor, Indicativo, ClaveApi, Server, Profile };

// Setting texts that a test may change; logs every read.
class FakeSettings : public HandlerSettings {
public:
    FakeSettings() {
        set(SettingField::Servidor, "logbook.example:8080");
        set(SettingField::Indicativo, "EA4ABC");
        set(SettingField::ClaveApi, "key-1");
        set(SettingField::Profile, "7");
    }
    QString server() const override { return text(SettingField::Server); }
    QString servidor() const override { return text(SettingField::Servidor); }
    QString indicativo() const override { return text(SettingField::Indicativo); }
    QString claveApi() const override { return text(SettingField::ClaveApi); }
    QString profile() const override { return text(SettingField::Profile); }
    QString text(SettingField field) const {
        std::lock_guard lock(m_mutex);
        m_reads.push_back(field);
        const auto found = m_texts.find(field);
        return found == m_texts.end() ? QString() : found->second;
    }
    void set(SettingField field, const QString& text) {
        std::lock_guard lock(m_mutex);
        m_texts[field] = text;
    }
    std::vector<SettingField> reads() const {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

private:
    mutable std::mutex m_mutex;
    std::map<SettingField, QString> m_texts;
    mutable std::vector<SettingField> m_reads;
};

// Answers every upload with `answer`; the body it leaves is the record itself
// (enough for reading call and band back).
class FakeUploader : public QsoUploader {
public:
    struct Call {
        QString aStr, aKey, aProfile, aServidor, aIndi;
    };
    QString answer = QStringLiteral("{\"status\":\"created\"}");
    std::function<void(const QString& record)> during; // runs inside the upload

    QString JOSN(const QString& aStr, const QString& aKey, const QString& aProfile, const QString& aServidor,
                 const QString& aIndi, QString* bodyCopy) override {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({aStr, aKey, aProfile, aServidor, aIndi});
        }
        if (during)
            during(aStr);
        if (bodyCopy)
            *bodyCopy = aStr;
        return answer;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

class FakeBalloon : public BalloonSink {
public:
    void showBalloon(const QString& text) override {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
    }
    std::vector<QString> texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<QString> m_texts;
};

struct RecordHandlerTest : ::testing::Test {
    FakeSettings settings;
    FakeUploader upload;
    FakeBalloon balloon;
    SenderFilter senders;
    RecordHandler handler{settings, upload, balloon, senders};
};

TEST_F(RecordHandlerTest, BalloonTellsTheOutcomeWithCallAndBandFromTheBody) {
    struct Case {
        const char* record;
        QString answer;
        std::optional<QString> balloon; // nullopt: the handling raises, no balloon
    };
    const Case cases[] = {
        {"<call:3>abc <band:3>20m <eor>", "{\"status\":\"created\"}", kSuccessHead + "ABC\r\nBanda: 20M"},
        {"<CaLL:4>ea1x<eor>", "created", kSuccessHead + "EA1X\r\nBanda: "},
        {"<call:3>abc<band:3>20m<eor>", "201 Created", kFailure},
        {"<call:3>abc<band:3>20m<eor>", "", kFailure},
        {"<band:3>40m<eor>", "xxcreatedxx", kSuccessHead + "\r\nBanda: 40M"},
        // A data type indicator after the length is read past.
        {"<CALL:3:S>ABC<BAND:3:E>80m<eor>", "created", kSuccessHead + "ABC\r\nBanda: 80M"},
        // Upper-casing keeps the length: "ß" has no one-letter capital.
        {"<call:3>aßb<band:2>6m<eor>", "created", kSuccessHead + "AßB\r\nBanda: 6M"},
        {"<CALL:x>ABC<eor>", "created", std::nullopt},
        {"<BAND:3", "created", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        FakeBalloon shown;
        RecordHandler handler{settings, upload, shown, senders};
        upload.answer = c.answer;
        if (c.balloon) {
            handler.IdUDPServer1UDPRead(QByteArray(c.record), kLocalSender);
            EXPECT_EQ(shown.texts(), std::vector<QString>{*c.balloon});
        } else {
            EXPECT_THROW(handler.IdUDPServer1UDPRead(QByteArray(c.record), kLocalSender), ConversionError);
            EXPECT_TRUE(shown.texts().empty());
        }
    }
    EXPECT_EQ(upload.calls().size(), std::size(cases)) << "every record is uploaded, readable or not";
}

TEST_F(RecordHandlerTest, ReadsEachSettingOnceInOrderAndPassesThemToTheUpload) {
    handler.IdUDPServer1UDPRead(QByteArray("<call:3>abc<eor>\r\n"), kLocalSender);

    EXPECT_EQ(settings.reads(),
              (std::vector<SettingField>{SettingField::Server, SettingField::Profile, SettingField::Servidor,
                                         SettingField::Indicativo, SettingField::ClaveApi}));
    ASSERT_EQ(upload.calls().size(), 1u);
    const auto call = upload.calls().front();
    EXPECT_EQ(call.aStr, "<call:3>abc<eor>\r\n");
    EXPECT_EQ(call.aKey, "key-1");
    EXPECT_EQ(call.aProfile, "7");
    EXPECT_EQ(call.aServidor, "logbook.example:8080");
    EXPECT_EQ(call.aIndi, "EA4ABC");

    // A change made between two datagrams applies to the next one.
    settings.set(SettingField::ClaveApi, "key-2");
    settings.set(SettingField::Profile, "8");
    handler.IdUDPServer1UDPRead(QByteArray("<call:3>def<eor>"), kLocalSender);
    ASSERT_EQ(upload.calls().size(), 2u);
    EXPECT_EQ(upload.calls()[1].aKey, "key-2");
    EXPECT_EQ(upload.calls()[1].aProfile, "8");
}

TEST_F(RecordHandlerTest, DecodesTheDatagramBeforeUploading) {
    const std::pair<QByteArray, QString> cases[] = {
        {QByteArray(), QString()},
        {QByteArray("<name:4>Jos\xc3\xa9<eor>"), QStringLiteral("<name:4>José<eor>")}, // UTF-8
        {QByteArray("<name:4>Pe\xf1"
                    "a<eor>"),
         QStringLiteral("<name:4>Peña<eor>")}, // Windows-1252
        {QByteArray("a\0b", 3), QString::fromUtf16(u"a\0b", 3)},
    };
    for (const auto& [datagram, text] : cases) {
        handler.IdUDPServer1UDPRead(datagram, kLocalSender);
        EXPECT_EQ(upload.calls().back().aStr, text);
    }
    EXPECT_EQ(balloon.texts().size(), std::size(cases));
}

// The other traffic of digital-mode programs and contest loggers reads no
// setting, posts nothing and shows nothing; the QSOs they log go out as
// records, whatever bytes surround them.
TEST_F(RecordHandlerTest, DropsLoggersOtherTrafficAndUploadsTheRecordsTheyCarry) {
    struct Case {
        const char* name;
        QByteArray datagram;
        std::optional<QString> uploaded; // nullopt: dropped
        QString balloon;
    };
    const Case cases[] = {
        {"heartbeat", test::heartbeatMessage(), std::nullopt, {}},
        {"QSO logged", test::qsoLoggedMessage(), std::nullopt, {}},
        {"logged ADIF cut short", test::loggedAdifMessage("<EOH><call:4>K1AB<eor>").chopped(1), std::nullopt, {}},
        {"contactreplace",
         "<?xml version=\"1.0\"?><contactreplace><call>K1AB</call></contactreplace>",
         std::nullopt,
         {}},
        {"DTD", "<!DOCTYPE contactinfo><contactinfo><call>K1AB</call></contactinfo>", std::nullopt, {}},
        {"logged ADIF",
         test::loggedAdifMessage("<programid:6>WSJT-X\n<EOH>\n<call:4>K1AB <name:4>Jos\xC3\xA9 <band:3>20m <eor>\n"),
         test::u("<call:4>K1AB <name:4>Jos\xC3\xA9 <band:3>20m <eor>"), kSuccessHead + "K1AB\r\nBanda: 20M"},
        {"contactinfo", "<contactinfo><call>k1ab</call><band>7</band></contactinfo>",
         QStringLiteral("<call:4>k1ab <band:3>40m <eor>"), kSuccessHead + "K1AB\r\nBanda: 40M"},
        {"QsoLoggedInfoAdif", "<QsoLoggedInfoAdif><ADIF>&lt;call:4&gt;K1AB&lt;eor&gt;</ADIF></QsoLoggedInfoAdif>",
         QStringLiteral("<call:4>K1AB<eor>"), kSuccessHead + "K1AB\r\nBanda: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSettings fields;
        FakeUploader uploads;
        FakeBalloon shown;
        RecordHandler handler{fields, uploads, shown, senders};
        handler.IdUDPServer1UDPRead(c.datagram, kLocalSender);
        if (c.uploaded) {
            ASSERT_EQ(uploads.calls().size(), 1u);
            EXPECT_EQ(uploads.calls().front().aStr, *c.uploaded);
            EXPECT_EQ(shown.texts(), std::vector<QString>{c.balloon});
        } else {
            EXPECT_TRUE(uploads.calls().empty());
            EXPECT_TRUE(shown.texts().empty());
            EXPECT_TRUE(fields.reads().empty());
        }
    }
}

TEST_F(RecordHandlerTest, DropsDatagramsFromOtherHostsWhenTheServerIsSet) {
    struct Case {
        const char* server;
        const char* sender;
        bool handled;
    };
    const Case cases[] = {
        {"", "192.0.2.44", true},          {"127.0.0.1", "::1", true},
        {"127.0.0.1", "127.0.0.2", true},  {"192.0.2.1", "::ffff:192.0.2.1", true},
        {"192.0.2.1", "127.0.0.1", false}, {"192.0.2.1", "192.0.2.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + c.sender);
        FakeSettings fields;
        fields.set(SettingField::Server, QString::fromLatin1(c.server));
        FakeUploader uploads;
        FakeBalloon shown;
        RecordHandler handler{fields, uploads, shown, senders};
        handler.IdUDPServer1UDPRead(QByteArray("<call:3>abc<eor>"), udp::endpoint(asio::ip::make_address(c.sender), 9));
        EXPECT_EQ(uploads.calls().size(), c.handled ? 1u : 0u);
        EXPECT_EQ(shown.texts().size(), c.handled ? 1u : 0u);
        if (!c.handled) {
            EXPECT_EQ(fields.reads(), std::vector<SettingField>{SettingField::Server});
        }
    }
}

// Two handlings at once (IPv4 and IPv6 socket): each reads call and band from
// the body its own upload built, whatever the other one did meanwhile.
TEST_F(RecordHandlerTest, OverlappingHandlingsEachReadTheirOwnBody) {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    upload.during = [&](const QString&) {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return inside >= 2; });
    };
    std::thread other([&] { handler.IdUDPServer1UDPRead(QByteArray("<call:4>EA1A<band:3>20m<eor>"), kLocalSender); });
    handler.IdUDPServer1UDPRead(QByteArray("<call:4>EA2B<band:3>40m<eor>"), kLocalSender);
    other.join();

    auto texts = balloon.texts();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<QString>{kSuccessHead + "EA1A\r\nBanda: 20M", kSuccessHead + "EA2B\r\nBanda: 40M"}));
}

} // namespace
} // namespace mvkl
