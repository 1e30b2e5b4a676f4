#pragma once

#include <QByteArray>
#include <QString>

namespace mvkl {

// A datagram's bytes as text: UTF-8 when the whole datagram is valid UTF-8,
// otherwise one character per byte in Windows-1252. Nothing is trimmed.
// Pure; any thread.
QString datagramText(const QByteArray& data);

} // namespace mvkl
