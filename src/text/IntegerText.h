#pragma once

#include <QString>
#include <QStringView>

#include <stdexcept>

namespace mvkl {

// A text that is not a whole number in the accepted form. what() is UTF-8:
// "'<text>' is not a valid integer value".
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const QString& text);
};

// Converts text to a signed 32-bit number: leading spaces, an optional sign,
// then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X";
// nothing may follow. Decimal text must lie in -2147483648..2147483647;
// hexadecimal digits are read as the 32-bit pattern up to FFFFFFFF ("$FFFFFFFF"
// is -1, "-$80000000" is the minimum). Used for ADIF lengths and the UDP port field.
// Throws ConversionError. Pure; any thread.
int textToInt32(QStringView text);

} // namespace mvkl
