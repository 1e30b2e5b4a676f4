#pragma once

#include <QSize>

namespace mvkl {

// The size a resizable window opens at: the size wanted (its own default, or
// the one the user left it at), cut down to 90 % of the screen's available
// area in each direction, so that its frame and its buttons stay on the
// screen at any scaling. Pure.
QSize fittedWindowSize(const QSize& wanted, const QSize& available);

} // namespace mvkl
