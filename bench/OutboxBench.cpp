// Outbox benchmark: 1,000 records kept during an outage, then drained to a
// loopback logbook that answers 201 "created", against the live rate of the
// same 1,000 records forwarded while the logbook is up, in the same run. The
// live path is the record handler with the outbox attached and empty: each
// record written to the outbox, flushed with the others written meanwhile,
// then posted. Draining adds the removal of each record, flushed together.
// Ends with one line that scripts read:
// outbox: pending=N drain_rps=R live_rps=R ratio=R drain100k_rps=R drain100k_ratio=R
//         drain100k_late_over_first=R
// (drain100k: the same after an outage of 100,000 records, against the same
// live rate; late_over_first: the time its last tenth took over the time its
// first tenth took, about 1 when sending a record costs the same at the end.)

#include "link/RecordHandler.h"
#include "link/SenderFilter.h"
#include "outbox/Outbox.h"
#include "outbox/OutboxFile.h"
#include "service/BalloonSink.h"
#include "service/BodyCopySink.h"
#include "service/HttpClient.h"
#include "service/QsoUpload.h"
#include "service/UploadSettings.h"
#include "support/LoopbackHttpServer.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRecords = 1000;
constexpr int kBigOutage = 100'000;

class Settings : public mvkl::UploadSettingsSource {
public:
    explicit Settings(QString servidor) : m_servidor(std::move(servidor)) {}
    mvkl::UploadSettings uploadSettings() const override {
        return {.servidor = m_servidor,
                .indicativo = QStringLiteral("EA4ABC"),
                .claveApi = QStringLiteral("k1"),
                .profile = QStringLiteral("7"),
                .operador = QStringLiteral("EA4XYZ")};
    }

private:
    QString m_servidor;
};

class NoMemo : public mvkl::BodyCopySink {
public:
    void setBodyCopy(const QString&) override {}
};

class NoBalloon : public mvkl::BalloonSink {
public:
    void showBalloon(const QString&) override {}
};

QByteArray record(int n) {
    const QByteArray call = "EA" + QByteArray::number(n);
    return "<CALL:" + QByteArray::number(call.size()) + ">" + call +
           "<BAND:3>20M<MODE:3>FT8<QSO_DATE:8>20261213<TIME_ON:6>030000<EOR>";
}

mvkl::test::ScriptedAnswer created(const mvkl::test::RecordedRequest&) {
    return {.bytes = mvkl::test::httpAnswer(201, R"({"status":"created"})"), .closeAfter = true};
}

} // namespace

int main() {
    using namespace mvkl;
    QTemporaryDir dir;
    unsigned short port = 0;
    {
        test::LoopbackHttpServer probe;
        port = probe.port();
    }
    Settings settings(QStringLiteral("127.0.0.1:") + QString::number(port));
    HttpClient http(HttpLimits{.connect = 2s, .answer = 5s});
    NoMemo memo;
    NoBalloon balloon;
    QsoUpload upload(http, settings, memo);
    SenderFilter senders;
    OutboxFile file(dir.path() + QStringLiteral("/Telvanor/outbox.jsonl"));
    Outbox outbox(file, upload, settings, balloon);
    RecordHandler handler(settings, upload, balloon, senders);
    handler.setOutbox(&outbox);
    const boost::asio::ip::udp::endpoint sender(boost::asio::ip::address_v4::loopback(), 2237);

    // Live: the logbook up, every record posted as it comes.
    std::optional<test::LoopbackHttpServer> logbook;
    logbook.emplace(test::LoopbackHttpServer::Family::V4, std::nullopt, port, created);
    outbox.connect();
    const auto start = Clock::now();
    for (int n = 0; n < kRecords; ++n)
        handler.IdUDPServer1UDPRead(record(n), sender);
    // Each record goes into the outbox, which posts it once on the disk.
    logbook->waitForRequests(kRecords, 120s);
    while (outbox.waitingCount() > 0 && Clock::now() < start + 120s)
        std::this_thread::sleep_for(1ms);
    const double liveSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (logbook->requests().size() != kRecords)
        return std::fprintf(stderr, "live: %zu of %d arrived\n", logbook->requests().size(), kRecords), 1;
    outbox.disconnect();
    logbook.reset();

    // An outage of `records` records (the first fails, the rest queue behind
    // it), then the logbook back up: seconds to drain them, or < 0.
    int next = kRecords;
    double lateOverFirst = 0; // of the last drain
    const auto outageThenDrain = [&](int records) {
        outbox.connect();
        for (int n = 0; n < records; ++n)
            handler.IdUDPServer1UDPRead(record(next++), sender);
        outbox.disconnect();
        if (outbox.waitingCount() != static_cast<std::size_t>(records))
            return std::fprintf(stderr, "outage: %zu of %d kept\n", outbox.waitingCount(), records), -1.0;
        logbook.emplace(test::LoopbackHttpServer::Family::V4, std::nullopt, port, created);
        const auto begin = Clock::now();
        outbox.connect();
        const auto limit = begin + 600s;
        // When the first window of records had gone and when only the last
        // window was left: a drain whose per-record cost grows with the
        // records already sent shows it as a last window slower than the first.
        const std::size_t window = static_cast<std::size_t>(records) / 10;
        std::optional<Clock::time_point> firstGone, lastLeft;
        for (std::size_t left = outbox.waitingCount(); left > 0 && Clock::now() < limit; left = outbox.waitingCount()) {
            if (!firstGone && left <= static_cast<std::size_t>(records) - window)
                firstGone = Clock::now();
            if (!lastLeft && left <= window)
                lastLeft = Clock::now();
            std::this_thread::sleep_for(1ms);
        }
        const auto end = Clock::now();
        const double seconds = std::chrono::duration<double>(end - begin).count();
        if (firstGone && lastLeft)
            lateOverFirst = std::chrono::duration<double>(end - *lastLeft).count() /
                            std::chrono::duration<double>(*firstGone - begin).count();
        outbox.disconnect();
        const std::size_t arrived = logbook->requests().size();
        logbook.reset();
        if (arrived != static_cast<std::size_t>(records))
            return std::fprintf(stderr, "drain: %zu of %d arrived\n", arrived, records), -1.0;
        return seconds;
    };
    const double drainSeconds = outageThenDrain(kRecords);
    const double bigDrainSeconds = drainSeconds < 0 ? -1.0 : outageThenDrain(kBigOutage);
    if (bigDrainSeconds < 0)
        return 1;

    const double liveRps = kRecords / liveSeconds;
    const double drainRps = kRecords / drainSeconds;
    const double bigDrainRps = kBigOutage / bigDrainSeconds;
    std::printf("live: %d records in %.3f s; drain: %d records in %.3f s, %d in %.3f s\n", kRecords, liveSeconds,
                kRecords, drainSeconds, kBigOutage, bigDrainSeconds);
    std::printf("outbox: pending=%d drain_rps=%.0f live_rps=%.0f ratio=%.2f drain100k_rps=%.0f drain100k_ratio=%.2f "
                "drain100k_late_over_first=%.2f\n",
                kRecords, drainRps, liveRps, drainRps / liveRps, bigDrainRps, bigDrainRps / liveRps, lateOverFirst);
    return 0;
}
