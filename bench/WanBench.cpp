// Slow-link benchmark: the real listener, record handler, QSO upload and HTTP
// client send a back-to-back burst of records to a loopback logbook through a
// relay that holds every chunk 25 ms each way (a 50 ms round trip), once over
// plain HTTP and once over HTTPS. A sequential request and answer can't beat
// one record per round trip; that is the limit the https figure is set
// against. Ends with one line that scripts read:
// wan: rtt_ms=50 http_rps=N https_rps=N https_limit_ratio=R

#include "control/SettingsBridge.h"
#include "service/BalloonSink.h"
#include "link/RecordHandler.h"
#include "link/SenderFilter.h"
#include "udp/UdpListener.h"
#include "relay/DelayRelay.h"
#include "service/BodyCopySink.h"
#include "service/HttpClient.h"
#include "service/QsoUpload.h"
#include "settings/SharedSettings.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestPki.h"
#include "support/UdpSender.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

constexpr auto kOneWay = 25ms;
constexpr int kRecords = 200;
constexpr auto kStall = 10s; // no outcome for this long: the run failed

// Counts the outcomes the handler shows, as the tray would.
class Outcomes : public mvkl::BalloonSink {
public:
    void showBalloon(const QString& text) override {
        {
            std::lock_guard lock(m_mutex);
            ++(text.startsWith(QStringLiteral("QSO enviado")) ? m_sent : m_failed);
        }
        m_changed.notify_all();
    }
    // Waits until n outcomes were shown or none came for `stall`; returns the records sent.
    int waitFor(int n, Clock::duration stall) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const int before = m_sent + m_failed;
            if (before >= n)
                return m_sent;
            if (!m_changed.wait_for(lock, stall, [&] { return m_sent + m_failed != before; }))
                return m_sent;
        }
    }
    int failed() {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_sent = 0;
    int m_failed = 0;
};

class NoMemo : public mvkl::BodyCopySink {
public:
    void setBodyCopy(const QString&) override {}
};

QByteArray record(int sequence) {
    const QByteArray number = QByteArray::number(sequence);
    return "<call:5>EA1AB <band:3>20m <mode:3>FT8 <qso_date:8>20240501 <time_on:6>101500 <app_mvkl_seq:" +
           QByteArray::number(number.size()) + ">" + number + " <eor>\r\n";
}

// Records per second for a burst of kRecords through the listener and handler
// to servidor; 0 when any record failed.
double burst(const QString& servidor, const QString& extraCaFile) {
    mvkl::SharedSettings settings;
    settings.setText(mvkl::SettingField::Servidor, servidor);
    settings.setText(mvkl::SettingField::Indicativo, "EA4ABC");
    settings.setText(mvkl::SettingField::ClaveApi, "0123456789abcdef");
    settings.setText(mvkl::SettingField::Profile, "1");
    settings.setText(mvkl::SettingField::Operador, "EA4XYZ");
    mvkl::HttpClient http({}, extraCaFile);
    NoMemo memo;
    mvkl::SettingsBridge bridge(settings);
    mvkl::QsoUpload upload(http, bridge, memo);
    Outcomes outcomes;
    mvkl::SenderFilter senders;
    mvkl::RecordHandler handler(bridge, upload, outcomes, senders);
    mvkl::UdpListener listener([&](const QByteArray& data, const asio::ip::udp::endpoint& sender) {
        handler.IdUDPServer1UDPRead(data, sender);
    });
    listener.start(0);
    mvkl::test::UdpSender sender(asio::ip::address_v4::loopback(), listener.port());

    const auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i)
        sender.send(record(i));
    const int sent = outcomes.waitFor(kRecords, kStall);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    listener.stop();
    if (sent < kRecords) {
        std::fprintf(stderr, "%s: %d of %d records sent, %d failed\n", qPrintable(servidor), sent, kRecords,
                     outcomes.failed());
        return 0;
    }
    return kRecords / seconds;
}

} // namespace

int main() {
    mvkl::test::TestPki pki;
    const auto answer = mvkl::test::ScriptedAnswer{.bytes = mvkl::test::httpAnswer(201, "{\"status\":\"created\"}")};
    // Plain HTTP: the logbook answers and closes, as a new connection per POST expects.
    mvkl::test::LoopbackHttpServer plain;
    plain.setResponder([&](const mvkl::test::RecordedRequest&) {
        auto closing = answer;
        closing.closeAfter = true;
        return closing;
    });
    mvkl::test::LoopbackHttpServer tls(mvkl::test::LoopbackHttpServer::Family::V4, pki.issue());
    tls.setResponder([&](const mvkl::test::RecordedRequest&) { return answer; });
    mvkl::bench::DelayRelay plainRelay(plain.port(), kOneWay);
    mvkl::bench::DelayRelay tlsRelay(tls.port(), kOneWay);

    const double httpRps = burst(QStringLiteral("127.0.0.1:%1").arg(plainRelay.port()), {});
    const double httpsRps = burst(QStringLiteral("https://127.0.0.1:%1").arg(tlsRelay.port()), pki.caFile());
    const auto rtt = 2 * kOneWay;
    const double limit = 1000.0 / static_cast<double>(rtt.count());
    std::printf("wan: %d records per burst; http %zu connections, https %zu connections\n", kRecords,
                plain.connectionCount(), tls.connectionCount());
    std::printf("wan: rtt_ms=%lld http_rps=%.1f https_rps=%.1f https_limit_ratio=%.2f\n",
                static_cast<long long>(rtt.count()), httpRps, httpsRps, httpsRps / limit);
    return httpRps > 0 && httpsRps > 0 ? 0 : 1;
}
