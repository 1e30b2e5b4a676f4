#pragma once

#include "outbox/Outbox.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace mvkl::test {

// Every record of an outbox, as the activity list sees them: those it holds
// and those that left it (sent, discarded, or posted without it). Watches
// from its construction on; the outbox must outlive it.
class OutboxWatch {
public:
    explicit OutboxWatch(Outbox& outbox) : m_outbox(outbox) {
        m_outbox.setLeftCallback([this](const OutboxEntry& entry) {
            std::lock_guard lock(m_mutex);
            m_left.push_back(entry);
        });
    }
    ~OutboxWatch() { m_outbox.setLeftCallback({}); }
    OutboxWatch(const OutboxWatch&) = delete;
    OutboxWatch& operator=(const OutboxWatch&) = delete;

    // Newest first.
    std::vector<OutboxEntry> entries() const {
        // The outbox first: a record that leaves meanwhile is in both, and
        // the line of its leaving stays.
        std::vector<OutboxEntry> list = m_outbox.entries(SIZE_MAX);
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(list, [&](const OutboxEntry& e) {
                return std::any_of(m_left.begin(), m_left.end(), [&](const OutboxEntry& l) { return l.id == e.id; });
            });
            list.insert(list.end(), m_left.begin(), m_left.end());
        }
        std::sort(list.begin(), list.end(), [](const OutboxEntry& a, const OutboxEntry& b) { return a.id > b.id; });
        return list;
    }
    // The newest record with this call; an empty one when there is none.
    OutboxEntry entryFor(const QString& call) const {
        for (const OutboxEntry& e : entries())
            if (e.call == call)
                return e;
        return {};
    }

private:
    Outbox& m_outbox;
    mutable std::mutex m_mutex;
    std::vector<OutboxEntry> m_left;
};

} // namespace mvkl::test
