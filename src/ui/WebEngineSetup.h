#pragma once

#include <QByteArray>

namespace mvkl {

// Prepares the process for the help window's web view. Call once on the
// main thread, before the QApplication is constructed: shares OpenGL
// contexts between windows (the web view needs it), and, when running as
// root, turns the web engine's sandbox off, which otherwise refuses to start.
void prepareWebEngine();

// `flags` (a QTWEBENGINE_CHROMIUM_FLAGS value) with --no-sandbox appended
// unless it is there already. Pure.
QByteArray withNoSandboxFlag(const QByteArray& flags);

} // namespace mvkl
