#include "settings/Scrambler.h"

#ifndef MVKL_SCRAMBLE_SEED
#error "MVKL_SCRAMBLE_SEED must be defined by the build"
#endif

namespace mvkl {

namespace {

// The generator lives in the call: one unbroken run of draws from the seed.
QString scramble(const QString& aStr, std::int32_t aKey) {
    auto state = static_cast<std::uint32_t>(aKey);
    QString result(aStr.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < aStr.size(); ++i) {
        state = state * 134775813u + 1u;
        const auto r = static_cast<char16_t>(state >> 24);
        // Only the low byte takes part, so every result unit is U+0000..U+00FF.
        result[i] = QChar(static_cast<char16_t>(r ^ (aStr[i].unicode() & 0xFF)));
    }
    return result;
}

} // namespace

std::int32_t scrambleSeed() {
    return static_cast<std::int32_t>(MVKL_SCRAMBLE_SEED);
}

QString encriptar(const QString& aStr, std::int32_t aKey) {
    return scramble(aStr, aKey);
}

QString desencriptar(const QString& aStr, std::int32_t aKey) {
    return scramble(aStr, aKey);
}

} // namespace mvkl
