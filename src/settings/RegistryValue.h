#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace mvkl {

// Value types as the registry numbers them; any other number is kept as is.
enum RegistryType : std::uint32_t {
    RegNone = 0,
    RegSz = 1,
    RegExpandSz = 2,
    RegBinary = 3,
    RegDword = 4,
    RegMultiSz = 7,
    RegQword = 11,
};

// One registry value: its type and its data bytes exactly as the registry
// holds them (REG_SZ: UTF-16LE units and a terminating U+0000).
struct RegistryValue {
    std::uint32_t type = RegNone;
    QByteArray data;

    // A REG_SZ holding `text` and its terminating U+0000: (length + 1) * 2 bytes.
    static RegistryValue fromString(const QString& text, std::uint32_t type = RegSz);
    // A REG_DWORD, little-endian.
    static RegistryValue fromDword(std::uint32_t number);

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

} // namespace mvkl
