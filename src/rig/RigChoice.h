#pragma once

#include "rig/Rig.h"

#include <QString>

#include <memory>
#include <optional>

namespace mvkl {

// Which rig daemon the settings name: the "radio" value.
enum class RigKind { Off, Rigctld, Flrig };

// "" -> Off, "rigctld", "flrig" (case and surrounding spaces ignored);
// anything else -> Off, as a value a newer version may have written.
RigKind rigKindFromSetting(const QString& value);

// The "radiodireccion" value as host and port; empty -> the kind's default
// (127.0.0.1:4532 for rigctld, 127.0.0.1:12345 for flrig), a host alone takes
// the default port, an empty host the default host; "[v6]:port" is accepted,
// and so is an IPv6 address alone, without brackets. nullopt when the port
// isn't a number from 1 to 65535, or a "[" isn't closed. Off: always an empty
// address. Pure.
struct RigAddress {
    QString host; // an IPv6 address without its brackets
    unsigned short port = 0;
    bool operator==(const RigAddress&) const = default;
};
std::optional<RigAddress> rigAddressFromSetting(RigKind kind, const QString& value);

// The rig of that kind at that address; null for Off.
std::unique_ptr<Rig> makeRig(RigKind kind, const RigAddress& address, RigLimits limits = {});

} // namespace mvkl
