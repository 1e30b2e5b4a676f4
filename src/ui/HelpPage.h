#pragma once

#include <QUrl>

namespace mvkl {

// The address of the help page: the logbook maker's web host over plain
// HTTP, path /ayuda_mvklink.html. Fixed when the program is built, never
// taken from the settings. Any thread.
QUrl helpPageUrl();

} // namespace mvkl
