#include "outbox/Outbox.h"

#include "outbox/OutboxFile.h"
#include "service/BalloonSink.h"
#include "service/QsoUploader.h"
#include "service/UploadSettings.h"

#include <algorithm>
#include <cstdio>

namespace mvkl {

namespace {

constexpr std::size_t kListed = 1000;

bool sameAddress(const OutboxEntry& e, const QString& servidor, const QString& indicativo) {
    return e.servidor == servidor && e.indicativo == indicativo;
}

bool listed(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

Outbox::Outbox(OutboxFile& file, QsoUploader& upload, const UploadSettingsSource& settings, BalloonSink& balloon,
               OutboxTiming timing)
    : m_file(file), m_upload(upload), m_settings(settings), m_balloon(balloon), m_timing(timing),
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
        m_items.push_back(Item{std::move(e)});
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
}

void Outbox::connect() {
    QStringList unshown;
    {
        std::lock_guard lock(m_mutex);
        unshown.swap(m_unshown);
        m_connected = true;
        // A new connect tries the waiting records at once.
        for (Item& item : m_items)
            if (item.entry.state == OutboxEntry::State::Retrying)
                item.entry.nextTry = QDateTime::currentDateTimeUtc();
        wake();
    }
    // Said once, when the tray is there to show it.
    for (const QString& text : unshown)
        m_balloon.showBalloon(text);
}

void Outbox::disconnect() {
    std::unique_lock lock(m_mutex);
    m_connected = false;
    wake();
    m_wake.wait(lock, [this] { return !m_busy && m_unsynced.empty() && !m_syncing; });
}

std::uint64_t Outbox::nextId() {
    std::lock_guard lock(m_mutex);
    return ++m_lastId;
}

bool Outbox::sendable(const Item& item, const UploadSettings& settings) const {
    return item.forced || sameAddress(item.entry, settings.servidor, settings.indicativo);
}

bool Outbox::holdsBack(const QString& servidor, const QString& indicativo) const {
    std::lock_guard lock(m_mutex);
    if (!m_enabled || !m_keeping)
        return false;
    return std::any_of(m_items.begin(), m_items.end(), [&](const Item& item) {
        return item.entry.waiting() && sameAddress(item.entry, servidor, indicativo);
    });
}

bool Outbox::keep(Item& item) {
    try {
        m_file.add(item.entry);
        return true;
    } catch (const OutboxError& e) {
        item.entry.state = OutboxEntry::State::Discarded;
        item.entry.reason += QStringLiteral(" (no guardado: ") + QString::fromStdString(e.what()) + u')';
        return false;
    }
}

void Outbox::handled(const Arrival& arrival, const UploadOutcome& outcome) {
    std::unique_lock lock(m_mutex);
    Item item = newItem(arrival, outcome.record);
    item.entry.reason = outcome.reason;
    if (outcome.delivered) {
        item.entry.state = OutboxEntry::State::Sent;
    } else if (!m_enabled || !m_keeping) {
        item.entry.state = OutboxEntry::State::Discarded;
    } else if (outcome.retryable) {
        item.failures = 1;
        item.entry.state = OutboxEntry::State::Retrying;
        item.entry.nextTry = QDateTime::currentDateTimeUtc().addMSecs(backoff(1).count());
        keep(item);
    } else {
        item.entry.state = OutboxEntry::State::Rejected;
        keep(item);
    }
    m_items.push_back(std::move(item));
    trim();
    wake();
    notify(lock);
}

bool Outbox::queueBehind(const Arrival& arrival, const QString& record) {
    std::unique_lock lock(m_mutex);
    Item item = newItem(arrival, record);
    item.entry.state = OutboxEntry::State::Pending;
    item.entry.reason = QStringLiteral("en cola detrás de los QSO pendientes");
    const bool kept = keep(item);
    m_items.push_back(std::move(item));
    trim();
    wake();
    notify(lock);
    return kept;
}

Outbox::Item Outbox::newItem(const Arrival& arrival, const QString& record) {
    Item item;
    item.entry.id = ++m_lastId;
    item.entry.record = record;
    item.entry.profile = arrival.profile;
    item.entry.servidor = arrival.servidor;
    item.entry.indicativo = arrival.indicativo;
    item.entry.received = arrival.received;
    item.entry.sender = arrival.sender;
    item.entry.call = arrival.call;
    item.entry.band = arrival.band;
    return item;
}

std::chrono::milliseconds Outbox::backoff(int failures) {
    auto wait = m_timing.firstWait;
    for (int i = 1; i < failures && wait < m_timing.longestWait; ++i)
        wait *= 2;
    wait = std::min(wait, m_timing.longestWait);
    std::uniform_real_distribution<double> spread(1.0 - m_timing.jitter, 1.0 + m_timing.jitter);
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(wait.count()) * spread(m_random)));
}

Outbox::Item* Outbox::find(std::uint64_t id) {
    for (Item& item : m_items)
        if (item.entry.id == id)
            return &item;
    return nullptr;
}

Outbox::Item* Outbox::nextToSend(Clock::time_point now, Clock::time_point& wakeAt) {
    wakeAt = Clock::time_point::max();
    if (!m_keeping)
        return nullptr; // a delivery could not be recorded: it would go again after a restart
    for (Item& item : m_items)
        if (item.forced && item.entry.waiting() && !item.posted)
            return &item;
    if (!m_enabled)
        return nullptr;
    // The first waiting record for this logbook goes first; the rest wait behind it.
    const UploadSettings settings = m_settings.uploadSettings();
    for (Item& item : m_items) {
        if (!item.entry.waiting() || item.posted || !sendable(item, settings))
            continue;
        if (item.entry.state == OutboxEntry::State::Retrying) {
            const auto left = QDateTime::currentDateTimeUtc().msecsTo(item.entry.nextTry);
            if (left > 0) {
                wakeAt = now + std::chrono::milliseconds(left);
                return nullptr;
            }
        }
        return &item;
    }
    return nullptr;
}

void Outbox::wake() {
    ++m_changes;
    m_wake.notify_all();
}

void Outbox::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // Whatever changes from here on, balloons shown meanwhile included,
        // is seen by the wait below.
        const std::uint64_t seen = m_changes;
        Clock::time_point wakeAt = Clock::time_point::max();
        Item* next = m_connected ? nextToSend(Clock::now(), wakeAt) : nullptr;
        if (!next) {
            flushBalloons(lock, true);
            const auto changed = [&] { return m_stopping || m_changes != seen; };
            if (wakeAt == Clock::time_point::max())
                m_wake.wait(lock, changed);
            else
                m_wake.wait_until(lock, wakeAt, changed);
            continue;
        }

        const OutboxEntry entry = next->entry;
        next->forced = false;
        m_busy = true;
        m_inFlight = entry.id;
        lock.unlock();
        const QString key = m_settings.uploadSettings().claveApi;
        const UploadOutcome outcome = m_upload.post(entry.record, key, entry.profile, entry.servidor, entry.indicativo);
        lock.lock();
        m_busy = false;
        m_inFlight = 0;
        wake(); // disconnect() may be waiting

        Item* item = find(entry.id);
        if (outcome.delivered) {
            // The next record goes while this removal reaches the disk; the
            // record shows as sent once it has.
            if (item && item->entry.inOutbox()) {
                try {
                    m_file.removeLater(entry.id);
                } catch (const OutboxError&) {
                    // Still in the file: it would go again after a restart.
                }
            }
            if (item)
                item->posted = true;
            m_unsynced.push_back(entry.id);
            m_syncWake.notify_all();
            continue;
        } else if (item && item->entry.waiting()) {
            failedAgain(*item, outcome);
        }
        notify(lock);
    }
}

void Outbox::syncRemovals() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_syncWake.wait(lock, [this] { return m_stopping || !m_unsynced.empty(); });
        if (m_unsynced.empty())
            return; // stopping, nothing left
        std::vector<std::uint64_t> batch;
        batch.swap(m_unsynced);
        m_syncing = true;
        lock.unlock();
        try {
            m_file.flush();
        } catch (const OutboxError&) {
            // Still in the file: it would go again after a restart.
        }
        lock.lock();
        m_syncing = false;
        try {
            m_file.compactIfEmpty();
        } catch (const OutboxError&) {
            // The journal stays as it is; the next load compacts it.
        }
        for (std::uint64_t id : batch) {
            Item* item = find(id);
            if (!item)
                continue;
            item->posted = false;
            item->failures = 0;
            item->entry.state = OutboxEntry::State::Sent;
            item->entry.reason.clear();
            if (m_delivered.empty())
                m_firstDelivered = Clock::now();
            m_delivered.push_back(outcomeText(QStringLiteral("created"), item->entry.call, item->entry.band));
            while (m_delivered.size() > m_timing.balloonsPerWindow)
                m_delivered.pop_front();
        }
        wake(); // the sender shows the balloons, disconnect() may be waiting
        flushBalloons(lock, false);
        notify(lock);
    }
}

void Outbox::failedAgain(Item& item, const UploadOutcome& outcome) {
    item.entry.reason = outcome.reason;
    if (outcome.retryable) {
        ++item.failures;
        item.entry.state = OutboxEntry::State::Retrying;
        item.entry.nextTry = QDateTime::currentDateTimeUtc().addMSecs(backoff(item.failures).count());
        return;
    }
    try {
        m_file.setState(item.entry.id, OutboxEntry::State::Rejected, outcome.reason);
    } catch (const OutboxError&) {
        // Pending again after a restart: tried once more, refused once more.
    }
    item.entry.state = OutboxEntry::State::Rejected;
    item.failures = 0;
}

void Outbox::flushBalloons(std::unique_lock<std::mutex>& lock, bool force) {
    if (m_delivered.empty())
        return;
    if (!force && Clock::now() - m_firstDelivered < m_timing.balloonWindow)
        return;
    std::deque<QString> shown;
    shown.swap(m_delivered);
    lock.unlock();
    for (const QString& text : shown)
        m_balloon.showBalloon(text);
    lock.lock();
}

void Outbox::notify(std::unique_lock<std::mutex>& lock) {
    const std::function<void()> changed = m_changed;
    if (!changed)
        return;
    lock.unlock();
    changed();
    lock.lock();
}

void Outbox::trim() {
    // Records of this run that are done leave the list first, oldest first.
    std::size_t excess = m_items.size() > kListed ? m_items.size() - kListed : 0;
    for (auto it = m_items.begin(); excess > 0 && it != m_items.end();) {
        if (!it->entry.inOutbox() && it->entry.id != m_inFlight) {
            it = m_items.erase(it);
            --excess;
        } else {
            ++it;
        }
    }
}

std::vector<OutboxEntry> Outbox::entries() const {
    std::lock_guard lock(m_mutex);
    std::vector<OutboxEntry> list;
    list.reserve(std::min(m_items.size(), kListed));
    for (auto it = m_items.rbegin(); it != m_items.rend() && list.size() < kListed; ++it)
        list.push_back(it->entry);
    return list;
}

std::size_t Outbox::waitingCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_items.begin(), m_items.end(), [](const Item& item) { return item.entry.waiting(); }));
}

void Outbox::retryNow(const std::vector<std::uint64_t>& ids) {
    std::unique_lock lock(m_mutex);
    for (Item& item : m_items) {
        if (!listed(ids, item.entry.id) || !item.entry.inOutbox() || item.posted)
            continue; // a record delivered a moment ago is on its way out
        if (item.entry.state == OutboxEntry::State::Rejected) {
            try {
                m_file.setState(item.entry.id, OutboxEntry::State::Pending, item.entry.reason);
            } catch (const OutboxError&) {
                continue;
            }
        }
        item.entry.state = OutboxEntry::State::Pending;
        item.forced = true;
    }
    wake();
    notify(lock);
}

void Outbox::discard(const std::vector<std::uint64_t>& ids) {
    std::unique_lock lock(m_mutex);
    for (Item& item : m_items) {
        if (!listed(ids, item.entry.id) || !item.entry.inOutbox() || item.posted)
            continue; // a record delivered a moment ago is on its way out
        try {
            m_file.remove(item.entry.id);
        } catch (const OutboxError&) {
            continue;
        }
        item.entry.state = OutboxEntry::State::Discarded;
        item.forced = false;
    }
    wake(); // the records behind go now
    notify(lock);
}

QString Outbox::adifOf(const std::vector<std::uint64_t>& ids) const {
    std::lock_guard lock(m_mutex);
    QString text = QStringLiteral("QSO no enviados de MVKLink\r\n<ADIF_VER:5>3.1.4\r\n<EOH>\r\n");
    for (const Item& item : m_items)
        if (item.entry.inOutbox() && (ids.empty() || listed(ids, item.entry.id)))
            text += item.entry.record.trimmed() + QStringLiteral("\r\n");
    return text;
}

QStringList Outbox::notices() const {
    std::lock_guard lock(m_mutex);
    return m_notices;
}

void Outbox::setChangedCallback(std::function<void()> changed) {
    std::lock_guard lock(m_mutex);
    m_changed = std::move(changed);
}

} // namespace mvkl
