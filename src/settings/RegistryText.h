#pragma once

#include "settings/RegistryHive.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace mvkl {

// The registry export format <-> a hive. Reads UTF-8 (with or without BOM),
// UTF-16LE with BOM, and anything else as Windows-1252 (a file saved by an
// 8-bit editor); writes UTF-8 without BOM. Pure; any thread.
class RegistryText {
public:
    // Where a text was refused: its 1-based line (0 when the text as a whole
    // was) and that line's text.
    struct ParseFailure {
        qsizetype line = 0;
        QString text;
    };
    // The hive the text describes, or nothing when the text is not a registry
    // export this program can keep intact; *failure then says where. Empty
    // bytes are an empty hive.
    static std::optional<RegistryHive> parse(const QByteArray& bytes, ParseFailure* failure = nullptr);
    // Text that parse() reads back as the same hive.
    static QByteArray serialize(const RegistryHive& hive);
};

} // namespace mvkl
