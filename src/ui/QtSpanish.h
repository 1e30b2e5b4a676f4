#pragma once

class QCoreApplication;

namespace mvkl {

// The program speaks Spanish whatever the system's language, and so do Qt's
// own dialogs, menus and buttons: loads the system's Spanish translations of
// Qt (qt_es and qtwebengine_es from Qt's translations folder; Debian's
// qt6-translations-l10n) into `app`. False when they are not installed: Qt's
// texts then stay in English. User-interface thread, after the application
// exists.
bool installQtSpanish(QCoreApplication& app);

} // namespace mvkl
