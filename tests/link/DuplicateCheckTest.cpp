#include "link/DuplicateCheck.h"

#include "link/RecordHandler.h"
#include "link/RecordNotes.h"
#include "link/SenderFilter.h"
#include "outbox/Outbox.h"
#include "outbox/OutboxFile.h"
#include "service/QsoRequest.h"
#include "support/SenderMessages.h"
#include "support/UploadFakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

using test::RecordedBalloons;
using test::ScriptedUpload;
using test::TestUploadSettings;

const udp::endpoint kDigitalMode(asio::ip::address_v4::loopback(), 2237);
const udp::endpoint kOtherSender(asio::ip::address_v4::loopback(), 52001);

const QByteArray kQso = "<call:5>EA1AB <qso_date:8>20240501 <time_on:6>151045 <band:3>20m <mode:3>FT8 <eor>";

// The record edit the program makes (submode renamed), with the upload's
// answers scripted.
struct RenamingUpload : ScriptedUpload {
    QString editedRecord(const QString& raw, const QString& operador) override {
        ScriptedUpload::editedRecord(raw, operador);
        return editQsoRecord(raw, operador);
    }
};

struct RecordedNotes : RecordNotes {
    void noted(const Note& note) override {
        std::lock_guard lock(mutex);
        notes.push_back(note);
    }
    std::vector<Note> taken() {
        std::lock_guard lock(mutex);
        return notes;
    }
    std::mutex mutex;
    std::vector<Note> notes;
};

// A clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    DuplicateCheck::Clock clock() {
        return [this] { return now; };
    }
};

struct Handling {
    explicit Handling(QsoUploader& upload) : handler(settings, upload, balloons, senders) {
        handler.setNotes(&notes);
        handler.setDuplicates(&duplicates);
    }
    TestUploadSettings settings{{.servidor = "logbook.example", .indicativo = "EA4ABC", .operador = "EA4XYZ"}};
    RecordedBalloons balloons;
    SenderFilter senders;
    RecordedNotes notes;
    ManualClock time;
    DuplicateCheck duplicates{time.clock()};
    RecordHandler handler;
};

QByteArray withFields(const char* fields) {
    return QByteArray(fields) + " <eor>";
}

// The same QSO twice, however it comes, is posted once; what is another QSO
// is posted again.
TEST(DuplicateCheck, EachQsoIsPostedOnce) {
    struct Case {
        const char* name;
        QByteArray first;
        QByteArray second;
        std::chrono::seconds apart;
        bool secondPosted;
    };
    const Case cases[] = {
        {"plain ADIF, then the logged ADIF message", kQso,
         test::loggedAdifMessage("<programid:6>WSJT-X\n<EOH>\n" + kQso + "\n"), 1s, false},
        {"the logged ADIF message, then plain ADIF with other spacing and case",
         test::loggedAdifMessage("<adif_ver:5>3.1.0\n<EOH>\n" + kQso + "\n"),
         withFields("<CALL:5>ea1ab<QSO_DATE:8>20240501<TIME_ON:4>1510<FREQ:9>14.075123<MODE:3>FT8"), 3s, false},
        {"a minute later: a new QSO", kQso,
         withFields("<call:5>EA1AB <qso_date:8>20240501 <time_on:6>151100 <band:3>20m <mode:3>FT8"), 60s, true},
        {"other band", kQso, withFields("<call:5>EA1AB <qso_date:8>20240501 <time_on:6>151045 <band:3>40m <mode:3>FT8"),
         5s, true},
        {"other mode", kQso,
         withFields("<call:5>EA1AB <qso_date:8>20240501 <time_on:6>151045 <band:3>20m <mode:4>MFSK <submode:3>FT4"), 5s,
         true},
        {"call in other case", kQso,
         withFields("<call:5>ea1ab <qso_date:8>20240501 <time_on:6>151045 <band:3>20m <mode:3>FT8"), 5s, false},
        {"the copy nine minutes later", kQso,
         withFields("<call:5>EA1AB <qso_date:8>20240501 <time_on:4>1510 "
                    "<band:3>20m <mode:3>FT8"),
         9min, false},
        {"the copy eleven minutes later", kQso, kQso, 11min, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUpload upload;
        Handling h(upload);
        h.handler.IdUDPServer1UDPRead(c.first, kDigitalMode);
        h.time.now += c.apart;
        h.handler.IdUDPServer1UDPRead(c.second, kOtherSender);
        EXPECT_EQ(upload.posts().size(), c.secondPosted ? 2u : 1u);
        EXPECT_EQ(h.balloons.texts().size(), c.secondPosted ? 2u : 1u) << "a copy shows no balloon";
        EXPECT_EQ(h.notes.taken().size(), c.secondPosted ? 0u : 1u);
    }
}

TEST(DuplicateCheck, ACopyIsListedWithWhereAndWhenTheFirstCameFrom) {
    RenamingUpload upload;
    Handling h(upload);
    h.handler.IdUDPServer1UDPRead(kQso, kDigitalMode);
    const QDateTime firstReceived = QDateTime::currentDateTimeUtc();
    h.time.now += 30s;
    h.handler.IdUDPServer1UDPRead(test::loggedAdifMessage("<EOH>" + kQso), kOtherSender);

    ASSERT_EQ(upload.posts().size(), 1u);
    const auto notes = h.notes.taken();
    ASSERT_EQ(notes.size(), 1u);
    const RecordNotes::Note& note = notes.front();
    EXPECT_EQ(note.why, RecordNotes::Why::Duplicate);
    EXPECT_EQ(note.sender, "127.0.0.1:52001");
    EXPECT_EQ(note.call, "EA1AB");
    EXPECT_EQ(note.band, "20M");
    EXPECT_TRUE(note.reason.startsWith("copia del QSO recibido a las ")) << note.reason.toStdString();
    EXPECT_TRUE(note.reason.endsWith(" desde 127.0.0.1:2237")) << note.reason.toStdString();
    // The time of the first copy, to the second (allowing for a second that just turned).
    const QString at = note.reason.section(' ', 5, 5);
    const QTime firstLocal = firstReceived.toLocalTime().time();
    EXPECT_LE(std::abs(QTime::fromString(at, "HH:mm:ss").secsTo(firstLocal)), 1) << at.toStdString();
}

TEST(DuplicateCheck, ReasonNamesTheDayWhenTheFirstCopyCameAnotherDay) {
    const QDateTime now = QDateTime(QDate(2024, 5, 2), QTime(10, 0, 5)).toUTC();
    const QDateTime earlier = QDateTime(QDate(2024, 5, 2), QTime(9, 58, 7)).toUTC();
    const QDateTime yesterday = QDateTime(QDate(2024, 5, 1), QTime(23, 59, 0)).toUTC();
    EXPECT_EQ(duplicateReason({earlier, "192.0.2.7:2237"}, now),
              "copia del QSO recibido a las 09:58:07 desde 192.0.2.7:2237");
    EXPECT_EQ(duplicateReason({yesterday, "192.0.2.7:2237"}, now),
              "copia del QSO recibido el 2024-05-01 a las 23:59:00 desde 192.0.2.7:2237");
}

TEST(DuplicateCheck, SendDuplicatesPostsEveryCopy) {
    ScriptedUpload upload;
    Handling h(upload);
    h.handler.setPostDuplicates(true);
    h.handler.IdUDPServer1UDPRead(kQso, kDigitalMode);
    h.handler.IdUDPServer1UDPRead(test::loggedAdifMessage("<EOH>" + kQso), kDigitalMode);
    EXPECT_EQ(upload.posts().size(), 2u);
    EXPECT_TRUE(h.notes.taken().empty());

    // Off again: the QSO received meanwhile counts.
    h.handler.setPostDuplicates(false);
    h.handler.IdUDPServer1UDPRead(kQso + " ", kDigitalMode);
    EXPECT_EQ(upload.posts().size(), 2u);
    EXPECT_EQ(h.notes.taken().size(), 1u);
}

// A record waiting in the outbox is not posted a second time: not after the
// ten minutes, nor in a later run that never saw the first copy.
TEST(DuplicateCheck, ARecordWaitingInTheOutboxIsNotPostedOrKeptTwice) {
    QTemporaryDir dir;
    OutboxFile file(dir.path() + "/outbox.jsonl");
    ScriptedUpload upload;
    upload.answer.clear(); // no connection: kept to retry
    upload.retryable = true;
    Handling h(upload);
    RecordedBalloons outboxBalloons;
    Outbox outbox(file, upload, h.settings, outboxBalloons); // never connected: nothing is retried
    h.handler.setOutbox(&outbox);
    h.duplicates.setOutbox(&outbox);

    h.handler.IdUDPServer1UDPRead(kQso, kDigitalMode);
    ASSERT_EQ(outbox.waitingCount(), 1u);
    h.time.now += 11min;
    h.handler.IdUDPServer1UDPRead(test::loggedAdifMessage("<EOH>" + kQso), kDigitalMode);

    ManualClock later;
    DuplicateCheck nextRun(later.clock());
    nextRun.setOutbox(&outbox);
    h.handler.setDuplicates(&nextRun);
    h.handler.IdUDPServer1UDPRead(kQso + "\r\n", kOtherSender);

    // The first copy waits in the outbox (never connected, so never posted);
    // the copies went neither to the logbook nor into the outbox.
    EXPECT_TRUE(upload.posts().empty());
    EXPECT_EQ(outbox.entries(1000).size(), 1u);
    EXPECT_EQ(h.notes.taken().size(), 2u);
    for (const auto& note : h.notes.taken())
        EXPECT_TRUE(note.reason.endsWith(" desde 127.0.0.1:2237")) << note.reason.toStdString();

    // Another QSO still goes in behind it.
    h.handler.IdUDPServer1UDPRead(withFields("<call:4>K1AB <qso_date:8>20240501 <time_on:4>1511 <band:3>20m"),
                                  kDigitalMode);
    EXPECT_EQ(outbox.entries(1000).size(), 2u);
}

// The same bytes from the same sender within 2 s are a network copy (a group
// joined on several interfaces): dropped unseen, not listed.
TEST(DuplicateCheck, RepeatedDatagramsAreDroppedBeforeAnythingReadsThem) {
    ScriptedUpload upload;
    Handling h(upload);
    const QByteArray unreadable = test::loggedAdifMessage("<EOH><call:4>K1AB<eor>").chopped(1);

    h.handler.IdUDPServer1UDPRead(unreadable, kDigitalMode);
    h.handler.IdUDPServer1UDPRead(unreadable, kDigitalMode);
    EXPECT_EQ(h.notes.taken().size(), 1u) << "the second copy is not even read";

    h.handler.IdUDPServer1UDPRead(kQso, kDigitalMode);
    const int reads = h.settings.reads();
    h.time.now += 1900ms;
    h.handler.IdUDPServer1UDPRead(kQso, kDigitalMode);
    EXPECT_EQ(upload.posts().size(), 1u);
    EXPECT_EQ(h.notes.taken().size(), 1u);
    EXPECT_EQ(h.settings.reads(), reads);

    // Later, or from another sender, the bytes are read: the same QSO, listed.
    h.time.now += 200ms;
    h.handler.IdUDPServer1UDPRead(kQso, kDigitalMode);
    h.handler.IdUDPServer1UDPRead(kQso, kOtherSender);
    EXPECT_EQ(upload.posts().size(), 1u);
    EXPECT_EQ(h.notes.taken().size(), 3u);
}

} // namespace
} // namespace mvkl
