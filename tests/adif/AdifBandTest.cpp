#include "adif/AdifBand.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(AdifBand, NamesTheBandOfAContestLoggersBandOrAFrequency) {
    const std::pair<const char*, const char*> cases[] = {
        // The whole-MHz start of the band, as contest loggers write it.
        {"1.8", "160m"},
        {"3.5", "80m"},
        {"5", "60m"},
        {"7", "40m"},
        {"10", "30m"},
        {"14", "20m"},
        {"18", "17m"},
        {"21", "15m"},
        {"24", "12m"},
        {"28", "10m"},
        {"50", "6m"},
        {"70", "4m"},
        {"144", "2m"},
        {"222", "1.25m"},
        {"432", "70cm"},
        {"1296", "23cm"},
        {"10368", "3cm"},
        {"0.137", "2190m"},
        {"0.475", "630m"},
        {"3,5", "80m"},
        {"1,8", "160m"},
        // A frequency inside a band; the band's top edge counts.
        {"14.074", "20m"},
        {" 10.136 ", "30m"},
        {"54", "6m"},
        {"29.7", "10m"},
        // No band.
        {"0", ""},
        {"", ""},
        {"2.5", ""},
        {"29.8", ""},
        {"abc", ""},
        {"1,8", "160m"},
        {"1.2.3", ""},
        {"nan", ""},
        {"inf", ""},
        {"-14", ""},
    };
    for (const auto& [megahertz, band] : cases)
        EXPECT_EQ(adifBandName(QString::fromLatin1(megahertz)), QString::fromLatin1(band)) << megahertz;
}

} // namespace
} // namespace mvkl
