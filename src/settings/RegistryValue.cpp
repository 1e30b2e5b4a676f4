#include "settings/RegistryValue.h"

namespace mvkl {

RegistryValue RegistryValue::fromString(const QString& text, std::uint32_t type) {
    QByteArray data;
    data.reserve((text.size() + 1) * 2);
    for (QChar unit : text) {
        data.append(static_cast<char>(unit.unicode() & 0xFF));
        data.append(static_cast<char>(unit.unicode() >> 8));
    }
    data.append(2, '\0');
    return {type, data};
}

RegistryValue RegistryValue::fromDword(std::uint32_t number) {
    QByteArray data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    return {RegDword, data};
}

} // namespace mvkl
