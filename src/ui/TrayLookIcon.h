#pragma once

#include "control/TrayLook.h"

#include <QColor>
#include <QIcon>

namespace mvkl {

// The program icon with a badge in its lower right corner for each look of
// the tray icon: a green disc with a tick (connected), a red disc with a bar
// (not connected), an amber disc with three dots (records waiting). Shape as
// well as colour tells them apart. User-interface thread.
QIcon trayLookIcon(const QIcon& programIcon, TrayLook look);

// The badge's colour for a look.
QColor trayLookColour(TrayLook look);

} // namespace mvkl
