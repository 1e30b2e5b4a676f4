#pragma once

#include "rig/Rig.h"
#include "rig/XmlRpc.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace mvkl {

class HttpClient;

// A rig behind flrig, spoken to in XML-RPC over HTTP at "/RPC2", each call
// one HTTP/1.0 request on a connection of its own. A rig (or flrig) that refuses split or power leaves them out of the
// reading rather than failing it. One thread at a time, as Rig says.
class FlrigRig : public Rig {
public:
    FlrigRig(QString host, unsigned short port, RigLimits limits = {});
    ~FlrigRig() override;

    RigReading read() override;
    void setFrequency(std::int64_t hz) override;
    void setMode(const QString& rigMode) override; // in the rig's spelling of it (RigModes' rigModeAmong)
    void setVfo(const QString& vfo) override;      // "VFOA" or "VFOB": flrig knows no other
    void setPower(double watts) override;          // in whole watts
    void disconnect() override;

private:
    // Posts the call and reads its answer; throws RigError: Refused for a
    // fault, Unreachable for anything else that goes wrong.
    XmlRpcAnswer call(const QString& method, const std::vector<XmlRpcParam>& params = {});
    // call(), where a fault is no error: nullopt.
    std::optional<XmlRpcAnswer> ask(const QString& method);
    [[noreturn]] void unreachable(const QString& reason) const;
    std::int64_t frequencyFrom(const QString& value) const;

    QString m_url;
    QString m_where; // "flrig en host:port"
    RigLimits m_limits;
    std::unique_ptr<HttpClient> m_http; // made anew by disconnect(), with whatever it kept open
};

} // namespace mvkl
