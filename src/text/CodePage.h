#pragma once

#include <QByteArray>
#include <QString>

namespace mvkl {

// The system's 8-bit code page. Linux has none, so it is fixed at
// Windows-1252. Any thread.

// Each character the code page lacks becomes its best-fit character, else "?".
QByteArray toSystemCodePage(const QString& text);

// One character per byte.
QString fromSystemCodePage(const QByteArray& bytes);

} // namespace mvkl
