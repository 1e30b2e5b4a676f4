#pragma once

#include <QString>

namespace mvkl::test {

// Text from a UTF-8 literal, so that tests can write "Pe\xc3\xb1" for "Peña".
inline QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace mvkl::test
