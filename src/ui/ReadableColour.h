#pragma once

#include <QColor>

namespace mvkl {

// Contrast of two colours as WCAG 2 defines it, from 1 (the same) to 21
// (black on white). Pure.
double contrastRatio(const QColor& a, const QColor& b);

// `wanted` itself when it reads at `minimum` contrast or better against
// `background`; otherwise the colour of the same hue and saturation whose
// lightness is nearest to wanted's and that does. Pure.
QColor readableColour(const QColor& wanted, const QColor& background, double minimum = 4.5);

} // namespace mvkl
