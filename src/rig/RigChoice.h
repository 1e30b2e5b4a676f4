#pragma once

#include "rig/Rig.h"

#include <QString>

#include <memory>

namespace mvkl {

// Which rig daemon the settings name: the "radio" value.
enum class RigKind { Off, Rigctld, Flrig };

// "" -> Off, "rigctld", "flrig" (case and surrounding spaces ignored);
// anything else -> Off, as a value a newer version may have written.
RigKind rigKindFromSetting(const QString& value);

// The "radiodireccion" value as host and port; empty -> the kind's default
// (127.0.0.1:4532 for rigctld, 127.0.0.1:12345 for flrig), a host alone takes
// the default port, "[v6]:port" is accepted. nullopt when the port isn't a
// number from 1 to 65535.
struct RigAddress {
    QString host;
    unsigned short port = 0;
    bool operator==(const RigAddress&) const = default;
};
std::optional<RigAddress> rigAddressFromSetting(RigKind kind, const QString& value);

// The rig of that kind at that address; null for Off.
std::unique_ptr<Rig> makeRig(RigKind kind, const RigAddress& address);

} // namespace mvkl
