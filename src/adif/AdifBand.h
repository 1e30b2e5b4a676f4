#pragma once

#include <QString>

namespace mvkl {

// The ADIF band name ("20m", "70cm") for a frequency in MHz written as a
// decimal number, with a point or a comma ("3,5" where the logger's system
// writes decimals so). A contest logger's band is the whole-MHz start of the
// band ("10" for 30 m, "24" for 12 m), so each band also takes the numbers
// from its start rounded down to the whole MHz. Empty when no band fits.
// Pure; any thread.
QString adifBandName(const QString& megahertz);

} // namespace mvkl
