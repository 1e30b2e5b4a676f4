#pragma once

#include <QString>

#include <cstdint>

namespace mvkl {

// The seed every build uses for the stored API key (a build setting).
std::int32_t scrambleSeed();

// XORs the low byte of each UTF-16 unit with the top byte of a linear
// congruential generator (x*134775813+1) seeded with aKey; one draw per unit.
// Both directions are the same operation. Pure; any thread.
QString encriptar(const QString& aStr, std::int32_t aKey);
QString desencriptar(const QString& aStr, std::int32_t aKey);

} // namespace mvkl
