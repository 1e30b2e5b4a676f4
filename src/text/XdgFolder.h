#pragma once

#include <QString>

namespace mvkl {

// An XDG base folder: the environment variable's value when it is set and
// absolute (a relative one is invalid and ignored, as for every XDG
// variable), else the home folder plus fallbackUnderHome (".config",
// ".local/state"). Returned without a trailing "/". Any thread.
QString xdgBaseFolder(const char* variable, const QString& fallbackUnderHome);

} // namespace mvkl
