#pragma once

#include "rig/Rig.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace mvkl {

class LineConnection;

// A rig behind rigctld, Hamlib's network daemon, spoken to over TCP in its
// extended protocol on one kept connection. Reads frequency, mode, split (and
// then the transmit side) and RF power in watts; a rig or daemon that refuses
// split or power leaves them out of the reading rather than failing it. A
// command whose connection the daemon closes before answering is sent once
// more on a new one. Modes and VFOs are sent only when they are one word.
// One thread at a time, as Rig says.
class RigctldRig : public Rig {
public:
    RigctldRig(QString host, unsigned short port, RigLimits limits = {});
    ~RigctldRig() override;

    RigReading read() override;
    void setFrequency(std::int64_t hz) override;
    void setMode(const QString& rigMode) override;
    void setVfo(const QString& vfo) override;
    void setPower(double watts) override;
    void disconnect() override;

private:
    // Sends "+\name arguments" and gives the values of the answer; throws
    // RigError: Refused for "RPRT n" with n other than 0, else Unreachable.
    QStringList command(const QString& name, const QString& arguments = {});
    // One try of command(); nullopt, when mayRetry, for a connection closed before any answer.
    std::optional<QStringList> exchange(const QString& name, const QString& arguments, bool mayRetry);
    void connect();
    [[noreturn]] void unreachable(const QString& reason);
    std::int64_t frequencyFrom(const QString& value);

    QString m_host;
    unsigned short m_port;
    RigLimits m_limits;
    std::unique_ptr<LineConnection> m_connection; // null when not connected
};

} // namespace mvkl
