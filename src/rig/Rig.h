#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace mvkl {

// What the rig says about itself at one moment.
struct RigReading {
    std::int64_t frequencyHz = 0; // the VFO in use (the receive side when split)
    QString mode;                 // the rig's own name for it: "USB", "PKTUSB", "CWR"...
    bool split = false;
    std::int64_t txFrequencyHz = 0;   // only when split
    QString txMode;                   // only when split; may be empty when the rig doesn't say
    std::optional<double> powerWatts; // RF power set, in watts; empty when the rig doesn't say

    bool operator==(const RigReading&) const = default;
};

// A rig that could not be read or set. what() is a short Spanish reason for
// the user ("conexión rechazada", "la radio respondió con el error -9 ...").
class RigError : public std::runtime_error {
public:
    enum class Kind {
        Unreachable, // no connection, no answer in time, connection lost, an answer we can't read
        Refused,     // the rig (or its daemon) answered, and refused what was asked
    };
    RigError(const std::string& what, Kind kind) : std::runtime_error(what), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// How long a rig's daemon may take: to connect (name lookup included), and to
// answer each request.
struct RigLimits {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds answer{3000};
};

// One rig behind a daemon that shares it between programs. A connection is
// made when needed and kept; after an Unreachable failure the next call
// connects again (a refusal leaves the connection as it was).
// Every call runs to completion or to its deadline (a few seconds at most)
// and throws RigError. One thread at a time; the object may be moved between
// threads between calls.
class Rig {
public:
    virtual ~Rig() = default;
    virtual RigReading read() = 0;
    virtual void setFrequency(std::int64_t hz) = 0;
    virtual void setMode(const QString& rigMode) = 0; // the rig's name: "USB", "PKTUSB"...; default passband
    virtual void setVfo(const QString& vfo) = 0;      // "VFOA" or "VFOB"
    virtual void setPower(double watts) = 0;
    // Drops the connection (the daemon may be going away); the next call connects again.
    virtual void disconnect() = 0;
};

} // namespace mvkl
