#pragma once

#include "settings/RegistryHive.h"

#include <QByteArray>

#include <optional>

namespace mvkl {

// The registry export format <-> a hive. Reads UTF-8 (with or without BOM)
// and UTF-16LE with BOM; writes UTF-8 without BOM. Pure; any thread.
class RegistryText {
public:
    // The hive the text describes, or nothing when the text is not a registry
    // export this program can keep intact. Empty bytes are an empty hive.
    static std::optional<RegistryHive> parse(const QByteArray& bytes);
    // Text that parse() reads back as the same hive.
    static QByteArray serialize(const RegistryHive& hive);
};

} // namespace mvkl
