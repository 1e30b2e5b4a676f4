#pragma once

#include <QByteArray>

namespace mvkl {

// Prepares the process for the help window's web view. Call once on the
// main thread, before the QApplication is constructed. When running as root
// it turns the web engine's sandbox off, which otherwise refuses to start;
// it quiets the engine's start-up report. The OpenGL context the engine
// shares is made later, when the help window first opens (loadHelpBrowser).
void prepareWebEngine();

// `flags` (a QTWEBENGINE_CHROMIUM_FLAGS value) with --no-sandbox appended
// unless it is there already. Pure.
QByteArray withNoSandboxFlag(const QByteArray& flags);

} // namespace mvkl
