#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace mvkl::test {

class LoopbackHttpServer;

// A fake flrig for tests: an XML-RPC server at "/RPC2" on 127.0.0.1, on a port
// the system picks, answering from a small rig state of its own. It knows
// rig.get_vfo, get_vfoA, get_vfoB, get_mode, get_modeA, get_modeB, get_modes,
// get_power, get_split, get_AB and rig.set_vfo, set_frequency, set_vfoA,
// set_vfoB, set_mode, set_modeA, set_modeB, set_power, set_split, set_AB
// (and main.set_frequency); any other method, a mode the rig doesn't offer
// and a call it can't read get a fault. Every public member is thread-safe.
class FakeFlrig {
public:
    struct State {
        std::int64_t frequencyA = 14'074'000;
        std::int64_t frequencyB = 14'076'000;
        QString modeA = QStringLiteral("USB");
        QString modeB = QStringLiteral("USB");
        int powerWatts = 50;
        bool split = false;
        bool onB = false; // VFO B in use: what get_vfo, get_mode, set_vfo and set_mode reach
        // The rig's own names of its modes (rig.get_modes), in flrig's spelling.
        QStringList modes{QStringLiteral("LSB"),  QStringLiteral("USB"),    QStringLiteral("CW"),
                          QStringLiteral("CW-R"), QStringLiteral("AM"),     QStringLiteral("FM"),
                          QStringLiteral("RTTY"), QStringLiteral("RTTY-R"), QStringLiteral("LSB-D"),
                          QStringLiteral("USB-D")};
        bool operator==(const State&) const = default;
    };

    // Throws std::system_error when it can't listen.
    FakeFlrig();
    explicit FakeFlrig(State state);
    ~FakeFlrig();
    FakeFlrig(const FakeFlrig&) = delete;
    FakeFlrig& operator=(const FakeFlrig&) = delete;

    unsigned short port() const { return m_port; }
    State state() const;
    void setState(State state);

    // Every later call of `method` (of any method, when empty) answers a
    // fault with this string, until clearFaults().
    void setFault(const QString& method, const QString& faultString);
    void clearFaults();

    // The methods called so far, in the order they came.
    QStringList calls() const;

    // Stops listening and drops every connection: calls are refused.
    void stop();
    // Listens again on the same port, with the state it had.
    void start();

private:
    QByteArray answer(const QByteArray& request);

    unsigned short m_port = 0;
    std::unique_ptr<LoopbackHttpServer> m_server;

    mutable std::mutex m_mutex;
    State m_state;
    std::map<QString, QString> m_faults; // by method; "" for all
    QStringList m_calls;
};

} // namespace mvkl::test
