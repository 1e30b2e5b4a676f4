#pragma once

#include <QString>

class QWidget;

namespace mvkl {

class HelpBrowser;

// Loads the web view module on first use and makes a browser owned by
// `parent`. Returns null, with the reason in *error, when the module can't be
// loaded. The module stays loaded until the program ends. User-interface
// thread only, after the QApplication exists.
HelpBrowser* loadHelpBrowser(QWidget* parent, QString* error);

// Where the module is looked for, in order: beside the installed program,
// then where the build put it.
QStringList helpBrowserModulePaths();

} // namespace mvkl
