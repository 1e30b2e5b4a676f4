#include "ui/ReadableColour.h"

#include <algorithm>
#include <cmath>

namespace mvkl {

namespace {

double channel(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

QColor withLightness(const QColor& colour, double lightness) {
    const QColor hsl = colour.toHsl();
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), std::clamp(lightness, 0.0, 1.0)).toRgb();
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableColour(const QColor& wanted, const QColor& background, double minimum) {
    if (contrastRatio(wanted, background) >= minimum)
        return wanted;
    // Black or white always reaches 4.58:1, so the search ends by them at the latest.
    const double lightness = wanted.toHsl().lightnessF();
    constexpr double kStep = 1.0 / 512;
    for (double offset = kStep; offset <= 1.0 + kStep; offset += kStep) {
        for (double candidate : {lightness - offset, lightness + offset}) {
            if (candidate < -kStep || candidate > 1.0 + kStep)
                continue;
            const QColor colour = withLightness(wanted, candidate);
            if (contrastRatio(colour, background) >= minimum)
                return colour;
        }
    }
    return contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background) ? QColor(Qt::black)
                                                                                        : QColor(Qt::white);
}

} // namespace mvkl
