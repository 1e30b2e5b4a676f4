#include "ui/ReadableColour.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(ReadableColour, ContrastAsWcagGivesIt) {
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0, 128, 0), Qt::white), 5.14, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(255, 0, 0), Qt::white), 4.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
}

TEST(ReadableColour, KeepsWhatReadsElseTheNearestLightnessOfTheSameHue) {
    const struct {
        const char* name;
        QColor wanted;
        QColor background;
        bool kept;
    } cases[] = {
        {"green on white", QColor(0, 128, 0), Qt::white, true},
        {"green on light grey", QColor(0, 128, 0), QColor(0xef, 0xef, 0xef), false},
        {"green on dark grey", QColor(0, 128, 0), QColor(0x35, 0x35, 0x35), false},
        {"red on white", QColor(255, 0, 0), Qt::white, false},
        {"red on black", QColor(255, 0, 0), Qt::black, true},
        {"blue highlight on a blue-grey button", QColor(0x30, 0x8c, 0xc6), QColor(0x30, 0x8c, 0xc6), false},
        {"mid grey", QColor(0x80, 0x80, 0x80), QColor(0x77, 0x77, 0x77), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor got = readableColour(c.wanted, c.background);
        EXPECT_GE(contrastRatio(got, c.background), 4.5);
        if (c.kept) {
            EXPECT_EQ(got, c.wanted);
            continue;
        }
        EXPECT_NE(got, c.wanted);
        // Same hue (where there is one), and no further from the wanted
        // lightness than it needs to be: one step less would not read.
        const QColor wanted = c.wanted.toHsl();
        const QColor hsl = got.toHsl();
        if (wanted.hslSaturationF() > 0 && hsl.lightnessF() > 0.02 && hsl.lightnessF() < 0.98)
            EXPECT_NEAR(hsl.hslHueF(), wanted.hslHueF(), 0.01);
        const double step = hsl.lightnessF() > wanted.lightnessF() ? -0.01 : 0.01;
        const QColor closer =
            QColor::fromHslF(wanted.hslHueF(), wanted.hslSaturationF(), hsl.lightnessF() + step).toRgb();
        EXPECT_LT(contrastRatio(closer, c.background), 4.5);
    }
}

} // namespace
} // namespace mvkl
