#include "outbox/Outbox.h"

#include "outbox/OutboxFile.h"
#include "service/BalloonSink.h"
#include "service/FailureReason.h"
#include "service/QsoUploader.h"
#include "service/UploadSettings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

namespace mvkl {

namespace {

// Records delivered whose removal is not on the disk yet. The sender waits
// rather than go beyond: a crash then posts at most this many again.
constexpr std::size_t kUnflushedDeliveries = 64;
// After this many 5xx in a row for the first record, the next one goes once:
// does the logbook refuse that record alone, or all of them?
constexpr int kServerFailuresBeforeTheNext = 3;
// Removals are flushed together, when the sender asks or after this at most.
constexpr std::chrono::milliseconds kFlushWithin{100};

const QString kQueuedReason = QStringLiteral("en cola detrás de los QSO pendientes");

bool sameAddress(const OutboxEntry& e, const UploadSettings& settings) {
    return e.servidor == settings.servidor && e.indicativo == settings.indicativo;
}

bool listed(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What the user did, and what had happened before, if anything.
QString discardedReason(const QString& before) {
    const QString byUser = QStringLiteral("descartado por el usuario");
    return before.isEmpty() ? byUser : byUser + QStringLiteral("; antes: ") + before;
}

QString deliveredText(const OutboxEntry& e) {
    return outcomeText(QStringLiteral("created"), e.call, e.band);
}

} // namespace

Outbox::Outbox(OutboxFile& file, QsoUploader& upload, const UploadSettingsSource& settings, BalloonSink& balloon,
               OutboxTiming timing, const OutboxClock& clock)
    : m_file(file), m_upload(upload), m_settings(settings), m_balloon(balloon), m_timing(timing), m_clock(clock),
      m_random(std::random_device{}()) {
    OutboxFile::Loaded loaded;
    try {
        loaded = m_file.load();
    } catch (const OutboxError& e) {
        stopKeeping(QString::fromStdString(e.what()));
    }
    for (const QString& aside : m_file.setAside())
        m_notices << QStringLiteral("archivo de pendientes dañado, apartado en ") + aside;
    if (!loaded.unwritable.isEmpty())
        stopKeeping(loaded.unwritable); // the records kept stay, and wait for a run that can write
    m_lastId = loaded.lastId;
    for (OutboxEntry& e : loaded.entries) {
        m_lastId = std::max(m_lastId, e.id);
        const std::uint64_t id = e.id;
        Item& item = m_items[id];
        item.entry = std::move(e);
        if (item.entry.waiting())
            enqueue(item);
    }
    m_thread = std::thread([this] { run(); });
    m_syncer = std::thread([this] { syncRemovals(); });
}

Outbox::~Outbox() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        wake();
    }
    m_syncWake.notify_all();
    m_thread.join();
    m_syncer.join();
}

void Outbox::setEnabled(bool on) {
    std::lock_guard lock(m_mutex);
    m_enabled = on;
    wake();
}

bool Outbox::enabled() const {
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

void Outbox::stopKeeping(const QString& why) {
    if (!m_keeping)
        return;
    m_keeping = false;
    const QString text = QStringLiteral("No se pueden guardar los QSO pendientes: ") + why;
    m_notices << text;
    m_unshown << text;
    std::fprintf(stderr, "MVKLink: %s\n", qPrintable(text));
    wake(); // the sender shows it
}

void Outbox::connect() {
    std::unique_lock lock(m_mutex);
    m_connected = true;
    // A new connect tries the waiting records at once.
    const TimePoint now = m_clock.now();
    for (auto& [id, item] : m_items)
        if (item.entry.state == OutboxEntry::State::Retrying) {
            item.due = now;
            item.entry.nextTry = m_clock.utcNow();
        }
    wake();
    // Said once, now that the tray is there to show it.
    QStringList unshown;
    unshown.swap(m_unshown);
    lock.unlock();
    for (const QString& text : unshown)
        m_balloon.showBalloon(text);
}

void Outbox::disconnect() {
    std::unique_lock lock(m_mutex);
    m_connected = false;
    wake();
    // Everything written so far on the disk: removals of records delivered,
    // and records kept without being posted.
    const std::uint64_t written = m_file.written();
    if (m_keeping && (!m_unsynced.empty() || m_file.flushed() < written))
        flushSoon();
    m_wake.wait(lock, [&] {
        return !m_busy && m_unsynced.empty() && !m_syncing && (!m_keeping || m_file.flushed() >= written);
    });
}

void Outbox::flushSoon() {
    if (!m_flushWanted && !m_syncing)
        m_syncWake.notify_one(); // else it looks again once done
    m_flushWanted = true;
}

void Outbox::wake() {
    ++m_changes;
    m_wake.notify_all();
}

Outbox::Item Outbox::newItem(const Arrival& arrival, const QString& record) {
    Item item;
    item.entry.id = ++m_lastId;
    item.entry.record = record;
    item.entry.profile = arrival.profile;
    item.entry.servidor = arrival.servidor;
    item.entry.indicativo = arrival.indicativo;
    item.entry.received = arrival.received;
    item.entry.order = arrival.order;
    item.entry.sender = arrival.sender;
    item.entry.call = arrival.call;
    item.entry.band = arrival.band;
    item.quiet = arrival.quiet;
    return item;
}

QString Outbox::queueOf(const Item& item) {
    // Records not kept never wait behind kept ones, which don't go then.
    return item.entry.servidor + QLatin1Char('\n') + item.entry.indicativo +
           (item.unkept ? QStringLiteral("\n-") : QString());
}

Outbox::Item* Outbox::find(std::uint64_t id) {
    const auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : &it->second;
}

void Outbox::enqueue(Item& item) {
    Queue& queue = m_queues[queueOf(item)];
    if (queue.ids.insert(item.entry.id).second) {
        ++m_waiting;
        if (!item.live)
            ++queue.kept;
    }
}

void Outbox::dequeue(Item& item) {
    const auto queue = m_queues.find(queueOf(item));
    if (queue == m_queues.end() || queue->second.ids.erase(item.entry.id) == 0)
        return;
    --m_waiting;
    if (!item.live)
        --queue->second.kept;
    if (queue->second.ids.empty())
        m_queues.erase(queue);
}

bool Outbox::posting(const Item& item) const {
    return item.posted || item.entry.id == m_inFlight;
}

Outbox::Admission Outbox::admit(const Arrival& arrival, const QString& record) {
    std::unique_lock lock(m_mutex);
    if (!m_enabled)
        return Admission::NotKept;
    Item item = newItem(arrival, record);
    item.key = arrival.claveApi;
    item.entry.state = OutboxEntry::State::Pending;
    if (m_keeping) {
        const auto queue = m_queues.find(queueOf(item));
        const bool behind = queue != m_queues.end() && queue->second.kept > 0;
        if (behind)
            item.entry.reason = kQueuedReason;
        try {
            item.addedAt = m_file.addLater(item.entry);
            item.live = !behind;
            item.owesOutcome = !behind && !item.quiet;
            const std::uint64_t id = item.entry.id;
            enqueue(m_items.emplace(id, std::move(item)).first->second);
            // It goes once on the disk, with the others written meanwhile. A
            // sender under way asks for the flush once it gets there, so that
            // a burst makes few flushes; an idle one is woken by the syncer.
            if (!m_busy)
                flushSoon();
            notify(lock);
            return behind ? Admission::Behind : Admission::Admitted;
        } catch (const OutboxError& e) {
            stopKeeping(QString::fromStdString(e.what()));
        }
    }
    // Not kept: posted once, in turn after the records of this run before
    // it, and forgotten if it fails, as with the outbox off.
    item.unkept = true;
    item.live = true;
    item.owesOutcome = !item.quiet;
    item.entry.reason.clear();
    const std::uint64_t id = item.entry.id;
    enqueue(m_items.emplace(id, std::move(item)).first->second);
    wake();
    notify(lock);
    return Admission::Admitted;
}

bool Outbox::keepUnsent(const Arrival& arrival, const QString& record) {
    std::unique_lock lock(m_mutex);
    if (!m_keeping)
        return false;
    Item item = newItem(arrival, record);
    item.entry.state = OutboxEntry::State::Pending;
    item.entry.reason = QStringLiteral("guardado sin enviar");
    try {
        item.addedAt = m_file.addLater(item.entry);
    } catch (const OutboxError& e) {
        stopKeeping(QString::fromStdString(e.what()));
        notify(lock);
        return false;
    }
    const std::uint64_t id = item.entry.id;
    enqueue(m_items.emplace(id, std::move(item)).first->second);
    flushSoon(); // with the others kept meanwhile: many at close cost one flush
    wake();
    notify(lock);
    return true;
}

void Outbox::handled(const Arrival& arrival, const UploadOutcome& outcome) {
    std::unique_lock lock(m_mutex);
    OutboxEntry entry = newItem(arrival, outcome.record).entry;
    entry.state = outcome.delivered ? OutboxEntry::State::Sent : OutboxEntry::State::Discarded;
    entry.reason = outcome.delivered ? notStoredReason(outcome.answer) : outcome.reason;
    remember(entry);
    notify(lock);
}

void Outbox::remember(const OutboxEntry& entry) {
    // Under the lock, so that a reader never misses a record on its way out.
    if (m_leftCallback)
        m_leftCallback(entry);
}

void Outbox::done(Item& item, OutboxEntry::State state, QString reason) {
    dequeue(item);
    OutboxEntry entry = std::move(item.entry);
    entry.state = state;
    entry.reason = std::move(reason);
    m_items.erase(entry.id);
    remember(entry);
}

Outbox::Item* Outbox::nextToSend(TimePoint now, TimePoint& wakeAt) {
    wakeAt = TimePoint::max();
    // A record is posted only once its line is on the disk, unless the file
    // can't be written: then only records of this run go, live, as with the
    // outbox off, since a delivery could not be recorded.
    const std::uint64_t durable = m_file.flushed();
    const auto ready = [&](const Item& item) { return m_keeping ? item.addedAt <= durable : item.live; };

    // The user's "retry now" first, whatever the address.
    for (auto it = m_forced.begin(); it != m_forced.end();) {
        Item* item = find(*it);
        if (!item || !item->forced || !item->entry.waiting() || item->posted) {
            it = m_forced.erase(it);
            continue;
        }
        if (m_keeping && ready(*item))
            return item;
        if (m_keeping)
            flushSoon();
        ++it;
    }

    // Otherwise the first waiting record of each logbook address, the
    // oldest of them first; the rest wait behind it. A record kept goes to
    // the logbook in the window; one of this run not tried yet goes to its own.
    Item* best = nullptr;
    std::uint64_t probeFor = 0;
    std::optional<UploadSettings> settings;
    for (auto& [address, queue] : m_queues) {
        Item& head = m_items.at(*queue.ids.begin());
        if (!ready(head)) {
            if (m_keeping)
                flushSoon(); // the syncer wakes the sender once it is on the disk
            continue;
        }
        if (!head.live) {
            if (!settings)
                settings = m_settings.uploadSettings();
            if (!m_enabled || !sameAddress(head.entry, *settings))
                continue;
        }
        Item* candidate = &head;
        if (head.entry.state == OutboxEntry::State::Retrying && head.due > now) {
            // A record the logbook keeps failing with 5xx may be one it will
            // never take: the next one goes once, meanwhile, to tell.
            Item* second = head.probeNext && queue.ids.size() > 1 ? find(*std::next(queue.ids.begin())) : nullptr;
            if (!second || !ready(*second)) {
                if (second && m_keeping)
                    flushSoon();
                wakeAt = std::min(wakeAt, head.due);
                continue;
            }
            candidate = second;
        }
        if (!best || candidate->entry.id < best->entry.id) {
            best = candidate;
            probeFor = candidate == &head ? 0 : head.entry.id;
        }
    }
    m_probeFor = probeFor;
    return best;
}

void Outbox::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // Whatever changes from here on, balloons shown meanwhile included,
        // is seen by the waits below.
        const std::uint64_t seen = m_changes;
        const auto changed = [&] { return m_stopping || m_changes != seen; };
        showBalloons(lock, false);
        if (m_unsynced.size() >= kUnflushedDeliveries) {
            m_wake.wait(lock, changed); // for the syncer
            continue;
        }
        TimePoint wakeAt = TimePoint::max();
        Item* next = m_connected ? nextToSend(m_clock.now(), wakeAt) : nullptr;
        if (!next) {
            if (!m_unsynced.empty())
                flushSoon(); // nothing else to do: the deliveries show as sent
            showBalloons(lock, true);
            m_clock.waitUntil(m_wake, lock, wakeAt, changed);
            continue;
        }

        const OutboxEntry entry = next->entry;
        const std::uint64_t probeFor = m_probeFor;
        QString key = next->key;
        next->forced = false;
        m_forced.erase(entry.id);
        m_busy = true;
        m_inFlight = entry.id;
        lock.unlock();
        if (key.isEmpty())
            key = m_settings.uploadSettings().claveApi;
        const UploadOutcome outcome = m_upload.post(entry.record, key, entry.profile, entry.servidor, entry.indicativo);
        lock.lock();
        m_busy = false;
        m_inFlight = 0;
        if (Item* item = find(entry.id))
            ++item->tries;
        finish(entry.id, outcome, probeFor);
        wake(); // disconnect() may be waiting
        notify(lock);
    }
}

void Outbox::finish(std::uint64_t id, const UploadOutcome& outcome, std::uint64_t probeFor) {
    Item* item = find(id);
    if (!item)
        return;        // never: a record under way is neither discarded nor delivered twice
    item->key.clear(); // later tries take the window's key
    if (Item* head = probeFor ? find(probeFor) : nullptr) {
        head->probeNext = false;
        if (!outcome.delivered) {
            head->serverFailures = 0; // the logbook fails them all: the order holds, and waits
        } else if (head->entry.waiting() && !posting(*head)) {
            // It takes others: the one in front is a record it will never take.
            dequeue(*head);
            try {
                m_file.setState(head->entry.id, OutboxEntry::State::Rejected, head->entry.reason);
            } catch (const OutboxError&) {
                // Pending again after a restart, and found out again.
            }
            head->entry.state = OutboxEntry::State::Rejected;
            head->failures = 0;
            head->serverFailures = 0;
        }
    }
    if (!outcome.delivered)
        return failed(*item, outcome);

    dequeue(*item);
    item->failures = 0;
    item->entry.reason = notStoredReason(outcome.answer); // the balloon says sent all the same
    if (!m_keeping) {
        if (item->owesOutcome)
            m_balloons.push_back(deliveredText(item->entry));
        done(*item, OutboxEntry::State::Sent, item->entry.reason);
        return;
    }
    // The next record goes while this removal reaches the disk; the record
    // shows as sent once it has.
    try {
        m_unsynced.push_back({id, m_file.removeLater(id)});
        item->posted = true;
        if (m_unsynced.size() >= kUnflushedDeliveries / 2)
            flushSoon(); // the rest may go while these reach the disk
    } catch (const OutboxError& e) {
        stopKeeping(QString::fromStdString(e.what()));
        if (item->owesOutcome)
            m_balloons.push_back(deliveredText(item->entry));
        done(*item, OutboxEntry::State::Sent,
             QStringLiteral("enviado, pero sin anotar en los QSO pendientes: puede enviarse otra vez"));
    }
}

void Outbox::failed(Item& item, const UploadOutcome& outcome) {
    ++item.failures;
    // The logbook may have stored a record whose answer never came, and
    // checks for duplicates itself: the record goes again, never while a
    // request for it is under way, and the count of tries shows.
    const QString reason =
        item.tries > 1 ? QStringLiteral("%1 intentos: %2").arg(item.tries).arg(outcome.reason) : outcome.reason;
    if (item.owesOutcome && !item.quiet)
        m_balloons.push_back(outcomeText(outcome.answer, item.entry.call, item.entry.band));
    item.owesOutcome = false;
    if (!m_keeping && item.live)
        return done(item, OutboxEntry::State::Discarded, reason + QStringLiteral(" (no guardado)"));

    item.entry.reason = reason;
    // Only a logbook's own failure counts; failures to reach it always hold
    // the queue.
    item.serverFailures = outcome.status >= 500 && outcome.status <= 599 ? item.serverFailures + 1 : 0;
    if (outcome.retryable) {
        const auto wait =
            retryWait(m_timing, item.failures, std::uniform_real_distribution<double>(0.0, 1.0)(m_random));
        item.entry.state = OutboxEntry::State::Retrying;
        item.due = m_clock.now() + wait;
        item.entry.nextTry = m_clock.utcNow().addMSecs(wait.count());
        const auto queue = m_queues.find(queueOf(item));
        item.probeNext = item.serverFailures >= kServerFailuresBeforeTheNext && queue != m_queues.end() &&
                         *queue->second.ids.begin() == item.entry.id && queue->second.ids.size() > 1;
        hold(item);
        return;
    }
    dequeue(item);
    try {
        m_file.setState(item.entry.id, OutboxEntry::State::Rejected, reason);
    } catch (const OutboxError&) {
        // Pending again after a restart: tried once more, refused once more.
    }
    item.entry.state = OutboxEntry::State::Rejected;
    item.failures = 0;
    item.live = false;
}

void Outbox::hold(Item& failed) {
    // The failed record, and the records of this run behind it, wait as kept
    // ones do: for their turn and for the logbook in the window. Records of
    // this run come only while no kept one waits before them, so they are the
    // last ones of the queue.
    const auto queue = m_queues.find(queueOf(failed));
    if (queue == m_queues.end())
        return;
    if (failed.live) {
        failed.live = false;
        ++queue->second.kept;
    }
    auto& ids = queue->second.ids;
    for (auto it = ids.upper_bound(failed.entry.id); it != ids.end(); ++it) {
        Item& item = m_items.at(*it);
        if (!item.live)
            break;
        item.live = false;
        ++queue->second.kept;
        item.entry.reason = kQueuedReason;
        if (item.owesOutcome && !item.quiet)
            m_balloons.push_back(outcomeText(QString(), item.entry.call, item.entry.band));
        item.owesOutcome = false;
    }
}

void Outbox::syncRemovals() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto wanted = [this] { return m_stopping || m_flushWanted; };
        // Removals not asked for yet still reach the disk soon, even while
        // the sender waits on a slow logbook.
        if (m_unsynced.empty())
            m_syncWake.wait(lock, wanted);
        else if (!m_syncWake.wait_for(lock, kFlushWithin, wanted))
            m_flushWanted = true;
        if (m_stopping && !m_unsynced.empty())
            m_flushWanted = true; // the last removals reach the disk before it goes
        if (!m_flushWanted)
            return; // stopping, nothing left
        m_flushWanted = false;
        m_syncing = true;
        lock.unlock();
        QString failure;
        try {
            m_file.flush();
        } catch (const OutboxError& e) {
            failure = QString::fromStdString(e.what());
        }
        lock.lock();
        m_syncing = false;
        if (!failure.isEmpty())
            stopKeeping(failure);
        const std::uint64_t durable = m_file.flushed();
        while (!m_unsynced.empty() && (!failure.isEmpty() || m_unsynced.front().removedAt <= durable)) {
            Item* item = find(m_unsynced.front().id);
            m_unsynced.pop_front();
            if (!item)
                continue;
            if (item->quiet) {
                // No balloon: its call or band can't be read.
            } else if (item->owesOutcome) {
                m_balloons.push_back(deliveredText(item->entry));
            } else {
                // Kept records delivered together show as a few balloons.
                if (m_delivered.empty())
                    m_firstDelivered = m_clock.now();
                m_delivered.push_back(deliveredText(item->entry));
                while (m_delivered.size() > m_timing.balloonsPerWindow)
                    m_delivered.pop_front();
            }
            done(*item, OutboxEntry::State::Sent,
                 failure.isEmpty() ? item->entry.reason
                                   : QStringLiteral("enviado, pero sin anotar en los QSO pendientes: ") + failure);
        }
        const bool empty = m_items.empty();
        wake(); // the sender may go on; disconnect() may be waiting
        if (empty && m_keeping) {
            lock.unlock();
            try {
                m_file.compactIfEmpty();
            } catch (const OutboxError&) {
                // The journal stays as it is; the next load compacts it.
            }
            lock.lock();
        }
        showBalloons(lock, false);
        notify(lock);
    }
}

void Outbox::showBalloons(std::unique_lock<std::mutex>& lock, bool force) {
    std::deque<QString> shown;
    shown.swap(m_balloons);
    if (m_connected) {
        for (const QString& notice : m_unshown)
            shown.push_back(notice); // said once, when the tray is there to show it
        m_unshown.clear();
    }
    if (!m_delivered.empty() && (force || m_clock.now() - m_firstDelivered >= m_timing.balloonWindow)) {
        shown.insert(shown.end(), m_delivered.begin(), m_delivered.end());
        m_delivered.clear();
    }
    if (shown.empty())
        return;
    lock.unlock();
    for (const QString& text : shown)
        m_balloon.showBalloon(text);
    lock.lock();
}

void Outbox::notify(std::unique_lock<std::mutex>& lock) {
    const std::function<void()> changed = m_changed;
    if (!changed)
        return;
    ++m_changedCalls;
    lock.unlock();
    changed();
    lock.lock();
    if (--m_changedCalls == 0)
        m_changedIdle.notify_all();
}

std::vector<OutboxEntry> Outbox::entries(std::size_t most) const {
    std::lock_guard lock(m_mutex);
    std::vector<OutboxEntry> list;
    list.reserve(std::min(m_items.size(), most));
    for (auto it = m_items.rbegin(); it != m_items.rend() && list.size() < most; ++it)
        list.push_back(it->second.entry);
    return list;
}

std::size_t Outbox::waitingCount() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void Outbox::retryNow(const std::vector<std::uint64_t>& ids) {
    std::unique_lock lock(m_mutex);
    for (std::uint64_t id : ids) {
        Item* item = find(id);
        if (!item || posting(*item))
            continue; // a record under way, or delivered a moment ago, is on its way out
        if (item->entry.state == OutboxEntry::State::Rejected) {
            try {
                m_file.setState(id, OutboxEntry::State::Pending, item->entry.reason);
            } catch (const OutboxError&) {
                continue;
            }
            item->entry.state = OutboxEntry::State::Pending;
            enqueue(*item);
        }
        item->entry.state = OutboxEntry::State::Pending;
        item->forced = true;
        m_forced.insert(id);
    }
    wake();
    notify(lock);
}

void Outbox::discard(const std::vector<std::uint64_t>& ids) {
    std::unique_lock lock(m_mutex);
    for (std::uint64_t id : ids) {
        Item* item = find(id);
        if (!item || posting(*item))
            continue; // a record under way, or delivered a moment ago, is on its way out
        try {
            m_file.remove(id);
        } catch (const OutboxError&) {
            continue;
        }
        m_forced.erase(id);
        done(*item, OutboxEntry::State::Discarded, discardedReason(item->entry.reason));
    }
    wake(); // the records behind go now
    notify(lock);
}

QStringList Outbox::recordsOf(const std::vector<std::uint64_t>& ids) const {
    std::lock_guard lock(m_mutex);
    QStringList records;
    for (const auto& [id, item] : m_items)
        if (!item.posted && (ids.empty() || listed(ids, id)))
            records << item.entry.record;
    return records;
}

QStringList Outbox::notices() const {
    std::lock_guard lock(m_mutex);
    return m_notices;
}

void Outbox::setChangedCallback(std::function<void()> changed) {
    std::unique_lock lock(m_mutex);
    m_changed = std::move(changed);
    m_changedIdle.wait(lock, [this] { return m_changedCalls == 0; });
}

void Outbox::setLeftCallback(std::function<void(const OutboxEntry&)> left) {
    std::lock_guard lock(m_mutex);
    m_leftCallback = std::move(left);
}

} // namespace mvkl
