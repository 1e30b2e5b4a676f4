// Forwarding benchmark: the real listener, record handler, QSO upload and HTTP
// client against a loopback logbook that answers 201 "created". Every figure
// is set against a floor measured in the same run: the physical path of the
// job, a thread blocked in a UDP receive that then opens a TCP connection and
// sends the same POST bytes to the same server. No forwarder can beat that.
// Ends with one line that scripts read:
// forwarding: median_ratio=R p99_ratio=R burst_lost=N burst_in_order=yes|no burst_rps=N idle_wakeups=N
// and one for bursts of the same size sent to a multicast group that a second
// listener shares, every tenth datagram a copy of the QSO before it in other
// bytes (a program's second output), through the duplicate check the program
// uses; three of them, in turn with unicast bursts, the first of which is the
// one above; losses and copies posted summed, the rates' medians:
// multicast: listeners=2 datagrams=N bursts=3 lost_ours=N lost_peer=N dupes_posted=N burst_rps=N unicast_burst_rps=N
// The group is joined on loopback only, so nothing leaves the machine.
// With --outbox the handler keeps records in an outbox, as the program does
// with "Reintentar los QSO no enviados" ticked.

#include "control/SettingsBridge.h"
#include "link/DuplicateCheck.h"
#include "link/RecordHandler.h"
#include "link/RecordNotes.h"
#include "link/SenderFilter.h"
#include "outbox/Outbox.h"
#include "outbox/OutboxFile.h"
#include "service/BalloonSink.h"
#include "service/BodyCopySink.h"
#include "service/HttpClient.h"
#include "service/QsoUpload.h"
#include "settings/SharedSettings.h"
#include "support/LoopbackHttpServer.h"
#include "support/MulticastPeer.h"
#include "support/SenderMessages.h"
#include "support/UdpSender.h"
#include "support/ThreadIds.h"
#include "udp/MulticastGroup.h"
#include "udp/UdpListener.h"

#include <QTemporaryDir>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using mvkl::test::threadIds;
using Clock = std::chrono::steady_clock;

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr int kSteadyRecords = 1000;
constexpr auto kSteadyPace = 2ms; // one forwarded record and one floor request per step
constexpr int kBurstRecords = 10'000;
constexpr auto kBurstStall = 5s; // no progress for this long: the rest is lost
constexpr auto kIdleWindow = 2s;
constexpr int kCopyEvery = 10;      // in the multicast burst, every tenth datagram is a copy
constexpr int kMulticastRounds = 3; // each a unicast and a multicast burst; the medians are compared

// When each request's body had arrived at the logbook, and which record it carried.
class Arrivals {
public:
    void add(long sequence) {
        const auto now = Clock::now();
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back({sequence, now});
        }
        m_changed.notify_all();
    }
    // Waits until n arrived or nothing new came for `stall`; returns how many arrived.
    std::size_t waitFor(std::size_t n, Clock::duration stall) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const std::size_t before = m_items.size();
            if (before >= n)
                return before;
            if (!m_changed.wait_for(lock, stall, [&] { return m_items.size() != before; }))
                return m_items.size();
        }
    }
    std::pair<long, Clock::time_point> at(std::size_t i) {
        std::lock_guard lock(m_mutex);
        return m_items.at(i);
    }
    std::size_t size() {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<long, Clock::time_point>> m_items;
};

class QuietBalloon : public mvkl::BalloonSink {
public:
    void showBalloon(const QString&) override {}
};

class NoMemo : public mvkl::BodyCopySink {
public:
    void setBodyCopy(const QString&) override {}
};

// The record number in "<app_mvkl_seq:N>digits"; -1 for the floor's requests.
long sequenceOf(const std::string& body) {
    const auto tag = body.find("<app_mvkl_seq:");
    if (tag == std::string::npos)
        return -1;
    const auto close = body.find('>', tag);
    return close == std::string::npos ? -1 : std::atol(body.c_str() + close + 1);
}

QByteArray record(long sequence) {
    const QByteArray number = QByteArray::number(sequence);
    return "<call:5>EA1AB <band:3>20m <mode:3>FT8 <qso_date:8>20240501 <time_on:6>101500 <app_mvkl_seq:" +
           QByteArray::number(number.size()) + ">" + number + " <eor>\r\n";
}

// A QSO of its own for each number (the call differs), for the duplicate check.
QByteArray distinctQso(long sequence) {
    const QByteArray number = QByteArray::number(sequence);
    const QByteArray call = "K" + number;
    return "<call:" + QByteArray::number(call.size()) + ">" + call +
           " <band:3>20m <mode:3>FT8 <qso_date:8>20240501 <time_on:6>101500 <app_mvkl_seq:" +
           QByteArray::number(number.size()) + ">" + number + " <eor>\r\n";
}

class CountedNotes : public mvkl::RecordNotes {
public:
    void noted(const Note&) override { ++count; }
    std::atomic<long> count{0};
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Voluntary and involuntary context switches of the given threads so far.
long long contextSwitches(const std::set<std::string>& tids) {
    long long total = 0;
    for (const auto& tid : tids) {
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atoll(line.c_str() + line.find(':') + 1);
        }
    }
    return total;
}

// The floor: one thread that waits in a blocking UDP receive and, for each
// datagram, opens a fresh TCP connection carrying the given POST bytes and
// reads the answer to the end. An empty datagram ends it.
class FloorForwarder {
public:
    FloorForwarder(unsigned short httpPort, std::string postBytes)
        : m_socket(m_io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)), m_httpPort(httpPort),
          m_postBytes(std::move(postBytes)), m_thread([this] { run(); }) {}
    ~FloorForwarder() {
        mvkl::test::UdpSender(asio::ip::address_v4::loopback(), port()).send(QByteArray());
        m_thread.join();
    }
    unsigned short port() const { return m_socket.local_endpoint().port(); }
    // When the last datagram came out of the receive.
    Clock::time_point lastReceived() {
        std::lock_guard lock(m_mutex);
        return m_lastReceived;
    }

private:
    void run() {
        std::array<char, 8193> buffer;
        for (;;) {
            asio::ip::udp::endpoint sender;
            boost::system::error_code ec;
            const std::size_t size = m_socket.receive_from(asio::buffer(buffer), sender, 0, ec);
            if (ec || size == 0)
                return;
            {
                std::lock_guard lock(m_mutex);
                m_lastReceived = Clock::now();
            }
            tcp::socket socket(m_io);
            socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), m_httpPort), ec);
            if (ec)
                continue;
            asio::write(socket, asio::buffer(m_postBytes), ec);
            std::string answer;
            asio::read(socket, asio::dynamic_buffer(answer), ec); // up to the server's close
        }
    }

    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
    const unsigned short m_httpPort;
    const std::string m_postBytes;
    std::mutex m_mutex;
    Clock::time_point m_lastReceived;
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv) {
    const bool withOutbox = argc > 1 && std::string(argv[1]) == "--outbox";
    mvkl::test::LoopbackHttpServer logbook;
    Arrivals arrivals;
    logbook.setResponder([&](const mvkl::test::RecordedRequest& request) {
        arrivals.add(sequenceOf(request.body));
        return mvkl::test::ScriptedAnswer{.bytes = mvkl::test::httpAnswer(201, "{\"status\":\"created\"}"),
                                          .closeAfter = true};
    });
    const std::set<std::string> threadsBefore = threadIds();

    mvkl::SharedSettings settings;
    settings.setText(mvkl::SettingField::Servidor, QString::fromStdString(logbook.hostPort()));
    settings.setText(mvkl::SettingField::Indicativo, "EA4ABC");
    settings.setText(mvkl::SettingField::ClaveApi, "0123456789abcdef");
    settings.setText(mvkl::SettingField::Profile, "1");
    settings.setText(mvkl::SettingField::Operador, "EA4XYZ");
    mvkl::HttpClient http;
    NoMemo memo;
    mvkl::SettingsBridge bridge(settings);
    mvkl::QsoUpload upload(http, bridge, memo);
    QuietBalloon balloon;
    mvkl::SenderFilter senders;
    mvkl::RecordHandler handler(bridge, upload, balloon, senders);
    QTemporaryDir stateDir;
    std::optional<mvkl::OutboxFile> outboxFile;
    std::optional<mvkl::Outbox> outbox;
    if (withOutbox) {
        outboxFile.emplace(stateDir.path() + QStringLiteral("/Telvanor/outbox.jsonl"));
        outbox.emplace(*outboxFile, upload, bridge, balloon);
        handler.setOutbox(&*outbox);
        outbox->connect();
    }
    // When each record reached the handler: splits the latency into the listener's part and the upload's.
    std::mutex entryMutex;
    std::vector<Clock::time_point> handlerEntry(1 + kSteadyRecords + kBurstRecords);
    mvkl::UdpListener listener([&](const QByteArray& data, const asio::ip::udp::endpoint& sender) {
        const auto now = Clock::now();
        const long sequence = sequenceOf(data.toStdString());
        if (sequence >= 0 && static_cast<std::size_t>(sequence) < handlerEntry.size()) {
            std::lock_guard lock(entryMutex);
            handlerEntry[static_cast<std::size_t>(sequence)] = now;
        }
        handler.IdUDPServer1UDPRead(data, sender);
    });
    listener.start(0);
    mvkl::test::UdpSender sender(asio::ip::address_v4::loopback(), listener.port());

    // Warm-up, and the exact bytes the floor sends again.
    long sequence = 0;
    sender.send(record(sequence++));
    if (arrivals.waitFor(1, 10s) < 1) {
        std::fprintf(stderr, "no request reached the logbook\n");
        return 1;
    }
    std::string postBytes = logbook.requests().back().raw;
    // The floor's copy carries no record number, so it is told apart.
    postBytes.replace(postBytes.find("<app_mvkl_seq:"), 14, "<app_mvkl_sex:");

    // Steady pace, floor and forwarding interleaved so both see the same machine.
    auto floor = std::make_unique<FloorForwarder>(logbook.port(), postBytes);
    mvkl::test::UdpSender floorSender(asio::ip::address_v4::loopback(), floor->port());
    const QByteArray floorRecord = record(0);
    std::vector<double> forwardMicros;
    std::vector<double> floorMicros;
    std::vector<double> listenerMicros;
    std::vector<double> floorReceiveMicros;
    auto next = Clock::now();
    for (int i = 0; i < kSteadyRecords; ++i) {
        std::this_thread::sleep_until(next);
        next += kSteadyPace;

        std::size_t expected = arrivals.size() + 1;
        const auto floorStart = Clock::now();
        floorSender.send(floorRecord);
        if (arrivals.waitFor(expected, 10s) < expected)
            return std::fprintf(stderr, "floor request lost\n"), 1;
        floorMicros.push_back(
            std::chrono::duration<double, std::micro>(arrivals.at(expected - 1).second - floorStart).count());
        floorReceiveMicros.push_back(
            std::chrono::duration<double, std::micro>(floor->lastReceived() - floorStart).count());

        expected = arrivals.size() + 1;
        const auto sent = Clock::now();
        sender.send(record(sequence++));
        if (arrivals.waitFor(expected, 10s) < expected)
            return std::fprintf(stderr, "record %ld lost at a steady pace\n", sequence - 1), 1;
        forwardMicros.push_back(
            std::chrono::duration<double, std::micro>(arrivals.at(expected - 1).second - sent).count());
        std::lock_guard lock(entryMutex);
        listenerMicros.push_back(
            std::chrono::duration<double, std::micro>(handlerEntry[static_cast<std::size_t>(sequence - 1)] - sent)
                .count());
    }
    floor.reset(); // its thread is not the listener's

    const double floorMedian = percentile(floorMicros, 0.5), floorP99 = percentile(floorMicros, 0.99);
    const double forwardMedian = percentile(forwardMicros, 0.5), forwardP99 = percentile(forwardMicros, 0.99);
    std::printf("steady: %d records, forward median %.0f us p99 %.0f us (to the handler: median %.0f us p99 %.0f us); "
                "floor median %.0f us p99 %.0f us (to the receive: median %.0f us p99 %.0f us)\n",
                kSteadyRecords, forwardMedian, forwardP99, percentile(listenerMicros, 0.5),
                percentile(listenerMicros, 0.99), floorMedian, floorP99, percentile(floorReceiveMicros, 0.5),
                percentile(floorReceiveMicros, 0.99));

    // Burst: back-to-back, far faster than uploads go.
    const std::size_t burstFirst = arrivals.size();
    const long firstSequence = sequence;
    const auto burstStart = Clock::now();
    for (int i = 0; i < kBurstRecords; ++i)
        sender.send(record(sequence++));
    const std::size_t arrived = arrivals.waitFor(burstFirst + kBurstRecords, kBurstStall) - burstFirst;
    const auto burstEnd = arrived > 0 ? arrivals.at(burstFirst + arrived - 1).second : Clock::now();
    bool inOrder = true;
    for (std::size_t i = 0; i < arrived; ++i)
        inOrder = inOrder && arrivals.at(burstFirst + i).first == firstSequence + static_cast<long>(i);
    const double seconds = std::chrono::duration<double>(burstEnd - burstStart).count();
    const long lost = kBurstRecords - static_cast<long>(arrived);
    const double rps = seconds > 0 ? static_cast<double>(arrived) / seconds : 0.0;
    std::printf("burst: %zu of %d forwarded in %.2f s, peak queue %zu datagrams\n", arrived, kBurstRecords, seconds,
                listener.stats().peakQueued);

    // Idle: the threads that came with the listener and the client, asleep.
    std::this_thread::sleep_for(200ms);
    std::set<std::string> ours;
    for (const auto& tid : threadIds()) {
        if (!threadsBefore.count(tid))
            ours.insert(tid);
    }
    const long long baselineStart = contextSwitches(ours);
    const long long baselineEnd = contextSwitches(ours); // what reading the counters itself costs
    const long long idleStart = contextSwitches(ours);
    std::this_thread::sleep_for(kIdleWindow);
    const long long idleEnd = contextSwitches(ours);
    const long long wakeups = std::max(0LL, (idleEnd - idleStart) - (baselineEnd - baselineStart));
    const double wakeupsPerSecond = static_cast<double>(wakeups) / std::chrono::duration<double>(kIdleWindow).count();
    std::printf("idle: %zu listener/client threads, %lld context switches in %.1f s\n", ours.size(), wakeups,
                std::chrono::duration<double>(kIdleWindow).count());

    // Multicast: another listener of the group shares the port; bursts of
    // the same size, every tenth datagram a copy of the QSO before it, in
    // turn with unicast bursts, so that both see the same machine.
    const auto group = asio::ip::make_address("239.255.77.1");
    mvkl::DuplicateCheck duplicates;
    CountedNotes notes;
    mvkl::RecordHandler groupHandler(bridge, upload, balloon, senders);
    groupHandler.setDuplicates(&duplicates);
    groupHandler.setNotes(&notes);
    if (outbox) {
        duplicates.setOutbox(&*outbox);
        groupHandler.setOutbox(&*outbox);
    }
    mvkl::UdpListener groupListener([&](const QByteArray& data, const asio::ip::udp::endpoint& from) {
        groupHandler.IdUDPServer1UDPRead(data, from);
    });
    mvkl::test::GroupMember peer(group, 0);
    const mvkl::MulticastGroup onLoopback{group, [] {
                                              std::vector<mvkl::NetworkInterface> loopback;
                                              for (const auto& each : mvkl::systemInterfaces())
                                                  if (each.loopback)
                                                      loopback.push_back(each);
                                              return loopback;
                                          }};
    groupListener.start(peer.port(), onLoopback);
    mvkl::test::MulticastSender groupSender(group, groupListener.port(), mvkl::test::loopbackIndex(),
                                            asio::ip::address_v4::loopback());

    // Records per second of one burst, from the first datagram sent to the last request received.
    const auto rate = [&](std::size_t first, std::size_t count, Clock::time_point start) {
        if (count == 0)
            return 0.0;
        const double s = std::chrono::duration<double>(arrivals.at(first + count - 1).second - start).count();
        return s > 0 ? static_cast<double>(count) / s : 0.0;
    };
    std::vector<double> unicastRates{rps};
    std::vector<double> groupRates;
    long lostOurs = 0;
    long lostPeer = 0;
    long dupesPosted = 0;
    for (int round = 0; round < kMulticastRounds; ++round) {
        if (round > 0) {
            const std::size_t first = arrivals.size();
            const auto start = Clock::now();
            for (int i = 0; i < kBurstRecords; ++i)
                sender.send(record(sequence++));
            unicastRates.push_back(rate(first, arrivals.waitFor(first + kBurstRecords, kBurstStall) - first, start));
        }

        const std::size_t first = arrivals.size();
        const std::size_t peerBefore = peer.received().size();
        long expected = 0;
        const auto start = Clock::now();
        for (int i = 0; i < kBurstRecords; ++i) {
            if (i % kCopyEvery == kCopyEvery - 1) {
                groupSender.send(mvkl::test::loggedAdifMessage("<EOH>" + distinctQso(sequence - 1)));
            } else {
                groupSender.send(distinctQso(sequence++));
                ++expected;
            }
        }
        const std::size_t arrived = arrivals.waitFor(first + static_cast<std::size_t>(expected), kBurstStall) - first;
        peer.waitFor(peerBefore + kBurstRecords, kBurstStall);
        std::this_thread::sleep_for(200ms); // for a post that must not come
        groupRates.push_back(rate(first, arrived, start));
        std::set<long> posted;
        const std::size_t posts = arrivals.size() - first;
        for (std::size_t i = 0; i < posts; ++i)
            dupesPosted += posted.insert(arrivals.at(first + i).first).second ? 0 : 1;
        lostOurs += expected - static_cast<long>(posted.size());
        lostPeer += kBurstRecords - static_cast<long>(peer.received().size() - peerBefore);
        std::printf("multicast burst %d: %zu of %ld QSOs posted, %.0f/s; unicast %.0f/s\n", round + 1, posted.size(),
                    expected, groupRates.back(), unicastRates.back());
    }
    std::printf("multicast: %ld copies listed, peak queue %zu datagrams\n", notes.count.load(),
                groupListener.stats().peakQueued);
    groupListener.stop();
    listener.stop();

    if (outbox)
        outbox->disconnect();
    std::printf("forwarding: median_ratio=%.2f p99_ratio=%.2f burst_lost=%ld burst_in_order=%s burst_rps=%.0f "
                "idle_wakeups=%.0f\n",
                forwardMedian / floorMedian, forwardP99 / floorP99, lost, inOrder ? "yes" : "no", rps,
                wakeupsPerSecond);
    std::printf("multicast: listeners=2 datagrams=%d bursts=%d lost_ours=%ld lost_peer=%ld dupes_posted=%ld "
                "burst_rps=%.0f unicast_burst_rps=%.0f\n",
                kBurstRecords, kMulticastRounds, lostOurs, lostPeer, dupesPosted, percentile(groupRates, 0.5),
                percentile(unicastRates, 0.5));
    return 0;
}
