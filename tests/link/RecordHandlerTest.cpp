/*
 * Tests RecordHandler, which takes each datagram with its sender endpoint through
 * IdUDPServer1UDPRead. The sender filter and the loggerHost setting decide whether it is handled
 * at all, and logger traffic is unwrapped to an ADIF record or dropped. The record is then
 * decoded, edited once with the settings read once, posted through the uploader, and its outcome
 * shown as a balloon carrying the call and band. When an outbox is set, every record is kept in it
 * before its fields are read, and keepForLater keeps records without posting them. The support
 * fakes record posts, edits, settings reads, balloons and notes, so each test checks exactly what
 * went out.
 */
#include "link/RecordHandler.h"

#include "link/RecordNotes.h"
#include "link/SenderFilter.h"
#include "outbox/Outbox.h"
#include "outbox/OutboxFile.h"
#include "outbox/OutboxJournal.h"
#include "support/Eventually.h"
#include "support/ReadFile.h"
#include "support/SenderMessages.h"
#include "support/UploadFakes.h"
#include "support/Utf8Text.h"
#include "text/IntegerText.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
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

// The start of a success balloon; the cases append the upper-cased call, a CRLF, and a band line.
const QString kSuccessHead = QStringLiteral("QSO enviado correctamente...\r\nIndicativo: ");
// The whole balloon shown after an upload that did not succeed.
const QString kFailure = QStringLiteral("No se ha podido enviar el QSO...");

const udp::endpoint kLocalSender(asio::ip::address_v4::loopback(), 52001);

using test::RecordedBalloons;
using test::ScriptedUpload;
using test::TestUploadSettings;

// These values reappear in every post as aServidor, aIndi, aKey and aProfile, which the settings
// test checks one by one.
UploadSettings defaultSettings() {
    return {.servidor = "logbook.example:8080", .indicativo = "EA4ABC", .claveApi = "key-1", .profile = "7"};
}

// An outbox that holds new records back: one record for the same logbook
// waits in it, and it is never connected, so nothing goes out.
struct HoldingOutbox {
    // keepUnsent puts one record for the same servidor and indicativo into the outbox first.
    // Because connect is never called, later records for that logbook queue behind it and nothing
    // is posted.
    explicit HoldingOutbox(QsoUploader& upload) : box(file, upload, settings, balloons) {
        Outbox::Arrival first;
        first.servidor = settings.uploadSettings().servidor;
        first.indicativo = settings.uploadSettings().indicativo;
        box.keepUnsent(first, "<call:4>EA1Z<eor>");
    }
    // Returns the entries other than the one the constructor put in, that is, what the handler
    // added. SIZE_MAX asks for all entries.
    std::vector<OutboxEntry> keptAfterTheFirst() const {
        std::vector<OutboxEntry> kept;
        for (const OutboxEntry& e : box.entries(SIZE_MAX))
            if (e.record != "<call:4>EA1Z<eor>")
                kept.push_back(e);
        return kept;
    }
    // Members are built in declaration order. The directory comes before the file path made from
    // it, and settings and balloons come before the box that takes them.
    QTemporaryDir dir;
    OutboxFile file{dir.path() + "/outbox.jsonl"};
    TestUploadSettings settings{defaultSettings()};
    RecordedBalloons balloons;
    Outbox box;
};

// Keeps each note the handler reports, so a test can check that an unreadable QSO is listed.
struct RecordedNotes : RecordNotes {
    void noted(const Note& note) override { notes.push_back(note); }
    std::vector<Note> notes;
};

// One shared handler. Tests that need other fakes or a fresh balloon record build their own
// handler from these members.
struct RecordHandlerTest : ::testing::Test {
    TestUploadSettings settings{defaultSettings()};
    ScriptedUpload upload;
    RecordedBalloons balloon;
    SenderFilter senders;
    RecordHandler handler{settings, upload, balloon, senders};
};

TEST_F(RecordHandlerTest, BalloonTellsTheOutcomeWithCallAndBandFromTheRecord) {
    struct Case {
        const char* record;
        QString answer;
        std::optional<QString> balloon; // nullopt: the handling raises, no balloon
    };
    // The expected balloons show that an answer containing lower-case "created" anywhere counts as
    // success, while "201 Created" and an empty answer count as failure. A missing call or band
    // leaves its part of the balloon empty. An unreadable length or a cut-off tag raises
    // ConversionError.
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
        RecordedBalloons shown;
        // A new handler with its own balloon record per case, so texts() holds only this case's
        // balloon. The upload fake is shared, so posts add up across cases.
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
    // The post count equals the case count, so the two records that throw were posted before the
    // throw.
    EXPECT_EQ(upload.posts().size(), std::size(cases)) << "every record is uploaded, readable or not";
}

// Whatever its fields hold, a record is kept before anything else is read
// from it: queued behind waiting records, or kept after a failed upload.
TEST_F(RecordHandlerTest, EveryRecordIsKeptWhenAnOutboxIsOn) {
    // Includes records whose length or tag can't be read, to show that keeping does not depend on
    // reading any field.
    const char* records[] = {"<call:3>abc<band:3>20m<eor>", "<CALL:x>ABC<eor>", "<BAND:3", "<CALL:3:S>ABC<eor>"};

    // Behind a record that waits for the same logbook: nothing is posted.
    for (const char* record : records) {
        SCOPED_TRACE(record);
        ScriptedUpload uploads;
        HoldingOutbox outbox(uploads);
        RecordHandler handler{settings, uploads, balloon, senders};
        handler.setOutbox(&outbox.box);
        try {
            // A record that throws must still have been kept, so the exception is caught and the
            // outbox is checked.
            handler.IdUDPServer1UDPRead(QByteArray(record), kLocalSender);
        } catch (const ConversionError&) {
            // No balloon for it, as without an outbox.
        }
        // The record waiting ahead of it holds back the new one, so no post happens.
        EXPECT_TRUE(uploads.posts().empty());
        const auto kept = outbox.keptAfterTheFirst();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.front().state, OutboxEntry::State::Pending);
        // Kept as the datagram's text; no operator is set in these settings.
        EXPECT_EQ(kept.front().record, QString::fromLatin1(record));
    }

    // Posted at once, on the disk before its request starts, and failed for
    // a reason that may pass: kept to retry.
    for (const char* record : records) {
        SCOPED_TRACE(record);
        QTemporaryDir dir;
        OutboxFile file(dir.path() + "/outbox.jsonl");
        ScriptedUpload uploads;
        // An empty answer marked retryable makes the upload fail in a way the outbox keeps for
        // another try.
        uploads.answer.clear();
        uploads.retryable = true;
        std::atomic<bool> onDisk{false};
        // Runs while the post is under way. It replays the journal on disk to prove the record was
        // written before its request started.
        uploads.during = [&](const QString& posted) {
            for (const OutboxEntry& e :
                 journal::replay(QByteArray::fromStdString(test::readFile(file.path().toStdString()))).entries)
                onDisk = onDisk || e.record == posted;
        };
        RecordedBalloons quiet;
        Outbox box(file, uploads, settings, quiet);
        // Connected and empty, the outbox posts the new record at once.
        box.connect();
        RecordHandler handler{settings, uploads, balloon, senders};
        handler.setOutbox(&box);
        try {
            handler.IdUDPServer1UDPRead(QByteArray(record), kLocalSender);
        } catch (const ConversionError&) {
        }
        // The upload runs in the outbox's own work, so the test waits until the single entry turns
        // Retrying before checking.
        ASSERT_TRUE(
            test::eventually([&] { return box.entries(SIZE_MAX).front().state == OutboxEntry::State::Retrying; }));
        EXPECT_EQ(uploads.posts().size(), 1u);
        EXPECT_TRUE(onDisk);
        ASSERT_EQ(box.entries(SIZE_MAX).size(), 1u);
        EXPECT_EQ(box.waitingCount(), 1u);
        // Stops further tries before this iteration's file and fakes go out of scope.
        box.disconnect();
    }
}

// Datagrams still queued as the program closes: each record read, edited and
// kept, on the disk once the outbox disconnects; none posted, no balloon.
TEST_F(RecordHandlerTest, KeepForLaterKeepsTheRecordWithoutPostingIt) {
    QTemporaryDir dir;
    OutboxFile file(dir.path() + "/outbox.jsonl");
    ScriptedUpload uploads;
    RecordedBalloons quiet;
    Outbox box(file, uploads, settings, quiet);
    // Connecting and then disconnecting leaves an outbox that keeps records but makes no more
    // tries, as when the program closes.
    box.connect();
    box.disconnect(); // no more tries: the program closes
    // The operator is set after the outbox exists, so the kept records show the edit's operator
    // field.
    settings.change([](UploadSettings& s) { s.operador = "EA4XYZ"; });
    RecordHandler handler{settings, uploads, quiet, senders};
    handler.setOutbox(&box);
    EXPECT_TRUE(handler.keepForLater(QByteArray("<call:4>EA1A<band:3>20m<eor>"), kLocalSender));
    EXPECT_TRUE(handler.keepForLater(QByteArray("<CALL:x>ABC<eor>"), kLocalSender));
    // A heartbeat carries no record, so nothing is kept and keepForLater returns false.
    EXPECT_FALSE(handler.keepForLater(test::heartbeatMessage(), kLocalSender));
    box.disconnect(); // once more: they are on the disk
    EXPECT_TRUE(uploads.posts().empty());
    EXPECT_TRUE(quiet.texts().empty());
    const auto kept = journal::replay(QByteArray::fromStdString(test::readFile(file.path().toStdString()))).entries;
    ASSERT_EQ(kept.size(), 2u);
    // The edit inserts the operator field just before <eor>. Call and band are taken from the
    // record, with the band upper-cased.
    EXPECT_EQ(kept[0].record, "<call:4>EA1A<band:3>20m<operator:6>EA4XYZ<eor>");
    EXPECT_EQ(kept[0].call, "EA1A");
    EXPECT_EQ(kept[0].band, "20M");
    EXPECT_EQ(kept[0].sender, "127.0.0.1:52001");
    EXPECT_EQ(kept[0].state, OutboxEntry::State::Pending);
    // The unreadable record is kept and edited in the same way, with no call or band read from it.
    EXPECT_EQ(kept[1].record, "<CALL:x>ABC<operator:6>EA4XYZ<eor>");
    EXPECT_EQ(box.waitingCount(), 2u);
}

TEST_F(RecordHandlerTest, TakesTheSettingsOnceEditsOnceAndPostsWithThem) {
    settings.change([](UploadSettings& s) { s.operador = "EA4XYZ"; });
    handler.IdUDPServer1UDPRead(QByteArray("<call:3>abc<eor>\r\n"), kLocalSender);

    // One settings read and one edit per datagram, and the post uses those same settings.
    EXPECT_EQ(settings.reads(), 1);
    EXPECT_EQ(upload.edits(), 1);
    ASSERT_EQ(upload.posts().size(), 1u);
    const auto post = upload.posts().front();
    // The trailing CRLF after <eor> survives the edit; the operator field goes in before <eor>.
    EXPECT_EQ(post.record, "<call:3>abc<operator:6>EA4XYZ<eor>\r\n");
    EXPECT_EQ(post.aKey, "key-1");
    EXPECT_EQ(post.aProfile, "7");
    EXPECT_EQ(post.aServidor, "logbook.example:8080");
    EXPECT_EQ(post.aIndi, "EA4ABC");

    // A change made between two datagrams applies to the next one.
    settings.change([](UploadSettings& s) {
        s.claveApi = "key-2";
        s.profile = "8";
    });
    handler.IdUDPServer1UDPRead(QByteArray("<call:3>def<eor>"), kLocalSender);
    ASSERT_EQ(upload.posts().size(), 2u);
    EXPECT_EQ(upload.posts()[1].aKey, "key-2");
    EXPECT_EQ(upload.posts()[1].aProfile, "8");
}

TEST_F(RecordHandlerTest, DecodesTheDatagramBeforeUploading) {
    // An empty datagram gives empty text, and valid UTF-8 is read as UTF-8. Bytes that are not
    // valid UTF-8, such as the lone 0xF1, are read as Windows-1252. An embedded NUL is kept rather
    // than ending the text.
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
        EXPECT_EQ(upload.posts().back().record, text);
    }
    // Every case, the empty datagram included, was posted and got a balloon.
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
        bool unreadable = false; // a QSO that could not be read
    };
    // The cases cover several kinds of traffic. Heartbeat, QSO-logged, contactreplace and DTD
    // messages are dropped without a note, while a cut-short logged-ADIF message and a contactinfo
    // without a call are noted as unreadable. The logged-ADIF header up to <EOH> is removed, and
    // contactinfo becomes ADIF with band 7 written as 40m. The ADIF inside QsoLoggedInfoAdif is
    // XML-unescaped.
    const Case cases[] = {
        {"heartbeat", test::heartbeatMessage(), std::nullopt, {}},
        {"QSO logged", test::qsoLoggedMessage(), std::nullopt, {}},
        {"logged ADIF cut short", test::loggedAdifMessage("<EOH><call:4>K1AB<eor>").chopped(1), std::nullopt, {}, true},
        {"contactinfo without a call", "<contactinfo><band>7</band></contactinfo>", std::nullopt, {}, true},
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
        TestUploadSettings fields{defaultSettings()};
        ScriptedUpload uploads;
        RecordedBalloons shown;
        RecordedNotes notes;
        // Fresh fakes per case, so reads() and notes count only this datagram.
        RecordHandler handler{fields, uploads, shown, senders};
        handler.setNotes(&notes);
        handler.IdUDPServer1UDPRead(c.datagram, kLocalSender);
        if (c.uploaded) {
            ASSERT_EQ(uploads.posts().size(), 1u);
            EXPECT_EQ(uploads.posts().front().record, *c.uploaded);
            EXPECT_EQ(shown.texts(), std::vector<QString>{c.balloon});
        } else {
            EXPECT_TRUE(uploads.posts().empty());
            EXPECT_TRUE(shown.texts().empty());
            // A QSO that can't be read is listed, never lost without a trace;
            // other traffic reads not even a setting.
            if (c.unreadable) {
                ASSERT_EQ(notes.notes.size(), 1u);
                EXPECT_EQ(notes.notes.front().why, RecordNotes::Why::Unreadable);
                EXPECT_TRUE(notes.notes.front().reason.startsWith("mensaje del programa ilegible: "));
                EXPECT_EQ(notes.notes.front().sender, "127.0.0.1:52001");
            } else {
                EXPECT_TRUE(notes.notes.empty());
                EXPECT_EQ(fields.reads(), 0);
            }
        }
    }
}

TEST_F(RecordHandlerTest, DropsDatagramsFromOtherHostsWhenTheServerIsSet) {
    struct Case {
        const char* server;
        const char* sender;
        bool handled;
    };
    // An empty loggerHost accepts any sender. Loopback addresses count as one host, and a mapped
    // IPv4 address equals the plain one. Any other host is dropped, with neither a post nor a
    // balloon.
    const Case cases[] = {
        {"", "192.0.2.44", true},          {"127.0.0.1", "::1", true},
        {"127.0.0.1", "127.0.0.2", true},  {"192.0.2.1", "::ffff:192.0.2.1", true},
        {"192.0.2.1", "127.0.0.1", false}, {"192.0.2.1", "192.0.2.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + c.sender);
        TestUploadSettings fields{defaultSettings()};
        fields.change([&](UploadSettings& s) { s.loggerHost = QString::fromLatin1(c.server); });
        ScriptedUpload uploads;
        RecordedBalloons shown;
        RecordHandler handler{fields, uploads, shown, senders};
        // Port 9 stands for any port; only the address is compared.
        handler.IdUDPServer1UDPRead(QByteArray("<call:3>abc<eor>"), udp::endpoint(asio::ip::make_address(c.sender), 9));
        EXPECT_EQ(uploads.posts().size(), c.handled ? 1u : 0u);
        EXPECT_EQ(shown.texts().size(), c.handled ? 1u : 0u);
    }
}

// Two handlings at once (IPv4 and IPv6 socket): each reads call and band from
// the body its own upload built, whatever the other one did meanwhile.
TEST_F(RecordHandlerTest, OverlappingHandlingsEachReadTheirOwnBody) {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    // Holds each upload until both are inside, up to 10 s, so the two handlings are sure to
    // overlap while call and band are read.
    upload.during = [&](const QString&) {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return inside >= 2; });
    };
    // One handling runs on another thread and one here, as with separate IPv4 and IPv6 sockets.
    std::thread other([&] { handler.IdUDPServer1UDPRead(QByteArray("<call:4>EA1A<band:3>20m<eor>"), kLocalSender); });
    handler.IdUDPServer1UDPRead(QByteArray("<call:4>EA2B<band:3>40m<eor>"), kLocalSender);
    other.join();

    auto texts = balloon.texts();
    // The threads may finish in either order, so the balloons are sorted before comparing.
    std::sort(texts.begin(), texts.end());
    // Each balloon must pair its own call with its own band, with no mix of EA1A and 40M.
    EXPECT_EQ(texts, (std::vector<QString>{kSuccessHead + "EA1A\r\nBanda: 20M", kSuccessHead + "EA2B\r\nBanda: 40M"}));
}

} // namespace
} // namespace mvkl
