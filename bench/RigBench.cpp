// Radio benchmark: the radio bridge between a rig and a loopback logbook.
// - Change to post: with the real clock, the dummy rig of a real rigctld is
//   tuned from a connection of its own, as another program would, at moments
//   spread evenly over the bridge's one-second poll; each time from
//   rigctld's answer to the status with the new frequency reaching the
//   logbook.
// - Idle posts: with a clock moved by hand and a rig that never changes, the
//   statuses posted over an hour after the first one (the keep-alives).
// - Idle wake-ups: with the real clock and the rig left alone, how often the
//   bridge's thread wakes from its wait, against what its polls need (a rig
//   read every second, a command ask every two on the same beat).
// Ends with one line that scripts read:
// rig: change_to_post_ms_p50=N change_to_post_ms_p99=N idle_posts_per_hour=N idle_wakeups_per_s=R
//      idle_wakeups_needed_per_s=R
// or "rig: skipped (rigctld not installed)".

#include "control/RadioBridge.h"
#include "control/RadioNotes.h"
#include "outbox/OutboxClock.h"
#include "rig/RigctldRig.h"
#include "service/HttpClient.h"
#include "service/LogbookRadio.h"
#include "support/FakeRadioLogbook.h"
#include "support/Rigctld.h"
#include "support/TestClock.h"
#include "support/ThreadIds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using mvkl::test::threadIds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChanges = 90; // about 2.5 minutes with the waits for late statuses
// Changes kStep apart, each moved at random by up to kJitter either way. A
// second and the golden ratio's fraction of one: the moments fall evenly
// over the poll's second, whatever their number.
constexpr auto kStep = 1618ms;
constexpr auto kJitter = 100ms;
constexpr auto kPostLimit = 5s; // a change whose status takes longer fails the run
constexpr auto kIdleWindow = 10s;
constexpr auto kHour = 3600s;
constexpr std::int64_t kFirstHz = 14'074'000;

// The system's clock, counting the waits that put the caller to sleep: each
// one ends in a wake-up.
class CountingClock : public mvkl::OutboxClock {
public:
    TimePoint now() const override { return mvkl::SystemClock::instance().now(); }
    QDateTime utcNow() const override { return mvkl::SystemClock::instance().utcNow(); }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& done) const override {
        if (!done() && now() < deadline)
            ++m_sleeps;
        mvkl::SystemClock::instance().waitUntil(wake, lock, deadline, done);
    }
    long sleeps() const { return m_sleeps; }

private:
    mutable std::atomic<long> m_sleeps{0};
};

// A rig counting its reads.
class CountingRig : public mvkl::Rig {
public:
    explicit CountingRig(std::unique_ptr<mvkl::Rig> rig) : m_rig(std::move(rig)) {}
    mvkl::RigReading read() override {
        ++m_reads;
        return m_rig->read();
    }
    void setFrequency(std::int64_t hz) override { m_rig->setFrequency(hz); }
    void setMode(const QString& mode) override { m_rig->setMode(mode); }
    void setVfo(const QString& vfo) override { m_rig->setVfo(vfo); }
    void setPower(double watts) override { m_rig->setPower(watts); }
    void disconnect() override { m_rig->disconnect(); }
    long reads() const { return m_reads; }

private:
    std::unique_ptr<mvkl::Rig> m_rig;
    std::atomic<long> m_reads{0};
};

// A rig in memory that reads the same every time.
class SteadyRig : public mvkl::Rig {
public:
    mvkl::RigReading read() override { return {kFirstHz, QStringLiteral("PKTUSB"), false, 0, {}, 50.0}; }
    void setFrequency(std::int64_t) override {}
    void setMode(const QString&) override {}
    void setVfo(const QString&) override {}
    void setPower(double) override {}
    void disconnect() override {}
};

class NoNotes : public mvkl::RadioNotes {
public:
    void radioNote(What, const QString&, const QString&) override {}
};

mvkl::RadioAccount accountOf(const mvkl::test::FakeRadioLogbook& logbook) {
    return {logbook.servidor(), logbook.account().indicativo, logbook.account().claveApi, logbook.account().radioName};
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

double millis(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// Voluntary context switches of the given threads so far.
long long voluntarySwitches(const std::set<std::string>& tids) {
    long long total = 0;
    for (const auto& tid : tids) {
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atoll(line.c_str() + line.find(':') + 1);
        }
    }
    return total;
}

// The statuses posted over an hour after the first, with a rig that doesn't
// change; nullopt when the bridge didn't keep up with the clock.
std::optional<std::size_t> idlePostsInAnHour() {
    mvkl::test::FakeRadioLogbook logbook;
    mvkl::HttpClient http;
    mvkl::LogbookRadio radio(http);
    mvkl::test::TestClock clock;
    NoNotes notes;
    mvkl::RadioBridge bridge(
        std::make_unique<SteadyRig>(), radio, accountOf(logbook), notes, clock, [&] { http.abandonRequests(); },
        [&] { http.reopen(); });
    bridge.start();
    if (!clock.settle() || logbook.statuses().size() != 1)
        return std::nullopt;
    for (auto passed = 0s; passed < kHour; passed += 1s) {
        clock.advance(1s);
        if (!clock.settle())
            return std::nullopt;
    }
    bridge.stop();
    return logbook.statuses().size() - 1;
}

} // namespace

int main() {
    using namespace mvkl;
    if (!test::Rigctld::installed()) {
        std::printf("rig: skipped (rigctld not installed)\n");
        return 0;
    }

    const Clock::time_point hourStart = Clock::now();
    const std::optional<std::size_t> idlePosts = idlePostsInAnHour();
    const double hourSeconds = std::chrono::duration<double>(Clock::now() - hourStart).count();
    if (!idlePosts)
        return std::fprintf(stderr, "idle hour: the bridge didn't keep up with the test clock\n"), 1;

    test::Rigctld daemon;
    if (!daemon.running())
        return std::fprintf(stderr, "rigctld didn't start\n"), 1;
    const auto tune = [&](std::int64_t hz) {
        return daemon.send({"F " + std::to_string(hz)}).find("RPRT 0") != std::string::npos;
    };
    if (!tune(kFirstHz))
        return std::fprintf(stderr, "rigctld didn't take a frequency\n"), 1;

    test::FakeRadioLogbook logbook;
    HttpClient http;
    LogbookRadio radio(http);
    CountingClock clock;
    NoNotes notes;
    auto rig = std::make_unique<CountingRig>(std::make_unique<RigctldRig>(QStringLiteral("127.0.0.1"), daemon.port()));
    CountingRig* counted = rig.get();
    RadioBridge bridge(
        std::move(rig), radio, accountOf(logbook), notes, clock, [&] { http.abandonRequests(); },
        [&] { http.reopen(); });

    const std::set<std::string> threadsBefore = threadIds();
    // The bridge polls the rig at start and then on a one-second beat from there.
    const Clock::time_point beat = Clock::now();
    bridge.start();
    std::set<std::string> bridgeThreads;
    for (const auto& tid : threadIds()) {
        if (!threadsBefore.count(tid))
            bridgeThreads.insert(tid);
    }
    if (!logbook.waitForStatuses(1, kPostLimit))
        return std::fprintf(stderr, "no first status\n"), 1;

    // A change 1.4 to 1.8 s after the last; whole seconds later while the
    // last one's status is still on its way, so that each is measured.
    std::mt19937 random(1963);
    const auto jitterUs = std::chrono::duration_cast<std::chrono::microseconds>(kJitter).count();
    std::uniform_int_distribution<long> jitter(-jitterUs, jitterUs);
    std::vector<double> latencies;
    int quarters[4] = {0, 0, 0, 0};
    int beatLate = 0; // posted after the poll that followed the change
    std::size_t seen = logbook.statuses().size();
    const Clock::time_point first = Clock::now() + kStep;
    Clock::duration waited{0};
    Clock::time_point lastArrival = logbook.statuses().back().arrival;
    for (int i = 0; i < kChanges; ++i) {
        const std::int64_t hz = kFirstHz + 100 * (i + 1);
        Clock::time_point at = first + i * kStep + std::chrono::microseconds(jitter(random)) + waited;
        while (at < lastArrival + 20ms) {
            at += 1s;
            waited += 1s;
        }
        std::this_thread::sleep_until(at);
        if (!tune(hz))
            return std::fprintf(stderr, "change %d: rigctld didn't take it\n", i), 1;
        const Clock::time_point acknowledged = Clock::now();
        const auto intoSecond = (acknowledged - beat) % 1s;
        ++quarters[intoSecond / 250ms];
        const Clock::time_point nextPoll = acknowledged - intoSecond + 1s;

        std::optional<Clock::time_point> arrival;
        const Clock::time_point limit = acknowledged + kPostLimit;
        while (!arrival && Clock::now() < limit) {
            const auto statuses = logbook.statuses();
            for (; seen < statuses.size() && !arrival; ++seen) {
                if (statuses[seen].body[QStringLiteral("frequency")].toInteger() == hz)
                    arrival = statuses[seen].arrival;
            }
            if (!arrival)
                logbook.waitForStatuses(seen + 1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::max(limit - Clock::now(), Clock::duration(0))));
        }
        if (!arrival)
            return std::fprintf(stderr, "change %d: no status with %lld Hz in %lld s\n", i, static_cast<long long>(hz),
                                static_cast<long long>(kPostLimit.count())),
                   1;
        latencies.push_back(millis(*arrival - acknowledged));
        lastArrival = *arrival;
        beatLate += *arrival > nextPoll + 500ms;
    }

    // Idle: the rig left alone, the status posted; the bridge waits out its polls.
    std::this_thread::sleep_for(1s);
    const long sleepsStart = clock.sleeps();
    const long readsStart = counted->reads();
    const std::size_t asksStart = logbook.pendingQueries();
    const long long switchesStart = voluntarySwitches(bridgeThreads);
    const Clock::time_point idleStart = Clock::now();
    std::this_thread::sleep_for(kIdleWindow);
    const long long switches = voluntarySwitches(bridgeThreads) - switchesStart;
    const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    const long wakeups = clock.sleeps() - sleepsStart;
    const long reads = counted->reads() - readsStart;
    const std::size_t asks = logbook.pendingQueries() - asksStart;
    bridge.stop();

    // The asks fall on rig polls when their period is a whole number of the polls'.
    const double neededPerSecond =
        1.0 / RadioBridge::kRigPoll.count() +
        (RadioBridge::kCommandPoll % RadioBridge::kRigPoll == 0s ? 0.0 : 1.0 / RadioBridge::kCommandPoll.count());
    std::printf("idle hour: %zu posts after the first, simulated in %.1f s\n", *idlePosts, hourSeconds);
    std::printf("changes: %d, %d/%d/%d/%d in each quarter of the poll's second; %d posted after the poll that "
                "followed; change to post min %.0f ms, max %.0f ms\n",
                kChanges, quarters[0], quarters[1], quarters[2], quarters[3], beatLate,
                *std::min_element(latencies.begin(), latencies.end()),
                *std::max_element(latencies.begin(), latencies.end()));
    std::printf("idle: %.1f s, %ld rig reads, %zu command asks, %ld wake-ups, %lld voluntary context switches of "
                "the bridge's thread (one per wait, rig answer or logbook answer)\n",
                idleSeconds, reads, asks, wakeups, switches);
    std::printf("rig: change_to_post_ms_p50=%.0f change_to_post_ms_p99=%.0f idle_posts_per_hour=%zu "
                "idle_wakeups_per_s=%.1f idle_wakeups_needed_per_s=%.1f\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), *idlePosts, wakeups / idleSeconds,
                neededPerSecond);
    return 0;
}
