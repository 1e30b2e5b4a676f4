#include "rig/RigModes.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(RigModes, LogbookModeOfARigMode) {
    const struct {
        QString rig;
        QString logbook;
    } cases[] = {
        {"USB", "USB"},    {"LSB", "LSB"},    {"CW", "CW"},         {"CWR", "CW"},     {"CW-R", "CW"},
        {"RTTY", "RTTY"},  {"RTTYR", "RTTY"}, {"RTTY-R", "RTTY"},   {"PKTUSB", "USB"}, {"USB-D", "USB"},
        {"DATA-U", "USB"}, {"USB-D2", "USB"}, {"PKTLSB", "LSB"},    {"LSB-D", "LSB"},  {"DATA-L", "LSB"},
        {"PKTFM", "FM"},   {"FM-D", "FM"},    {"PKTAM", "AM"},      {"AM-D", "AM"},    {"FM", "FM"},
        {"AM", "AM"},      {"WFM", "WFM"},    {"D-STAR", "D-STAR"}, {"pktusb", "USB"}, {" cwr ", "CW"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logbookModeOf(c.rig), c.logbook) << c.rig.toStdString();
}

TEST(RigModes, RigModeForALogbookMode) {
    const struct {
        QString logbook;
        std::int64_t hz;
        QString rig;
    } cases[] = {
        {"SSB", 14'200'000, "USB"},     {"SSB", 10'000'000, "USB"},     {"SSB", 9'999'999, "LSB"},
        {"SSB", 7'100'000, "LSB"},      {"ssb", 3'700'000, "LSB"},      {"USB", 3'700'000, "USB"},
        {"LSB", 14'200'000, "LSB"},     {"CW", 7'010'000, "CW"},        {"AM", 7'100'000, "AM"},
        {"FM", 145'500'000, "FM"},      {" fm ", 145'500'000, "FM"},    {"FT8", 14'074'000, "PKTUSB"},
        {"FT4", 7'047'500, "PKTUSB"},   {"JT65", 7'076'000, "PKTUSB"},  {"PSK31", 14'070'000, "PKTUSB"},
        {"RTTY", 14'080'000, "PKTUSB"}, {"MFSK", 14'080'000, "PKTUSB"}, {"", 14'074'000, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rigModeFor(c.logbook, c.hz), c.rig) << c.logbook.toStdString() << " at " << c.hz;
}

TEST(RigModes, RigModeAmongTheModesTheRigOffers) {
    const QStringList icom{"LSB", "USB", "AM", "CW", "RTTY", "FM", "CW-R", "RTTY-R", "LSB-D", "USB-D", "AM-D", "FM-D"};
    const QStringList yaesu{"LSB",  "USB",    "CW-U",   "FM",      "AM",    "RTTY-L",
                            "CW-L", "DATA-L", "RTTY-U", "DATA-FM", "DATA-U"};
    const struct {
        QString mode;
        QStringList offered;
        QString expected;
    } cases[] = {
        {"PKTUSB", icom, "USB-D"},
        {"PKTUSB", yaesu, "DATA-U"},
        {"PKTLSB", yaesu, "DATA-L"},
        {"PKTFM", yaesu, "DATA-FM"},
        {"CWR", icom, "CW-R"},
        {"USB", icom, "USB"},
        {"usb", icom, "USB"},
        {"USB-D", yaesu, "DATA-U"},           // another maker's spelling
        {"PKTUSB", {}, "PKTUSB"},             // the rig didn't say: as asked
        {"PKTUSB", {"LSB", "USB"}, "PKTUSB"}, // none of its spellings offered
        {"WFM", icom, "WFM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rigModeAmong(c.mode, c.offered), c.expected) << c.mode.toStdString();
}

} // namespace
} // namespace mvkl
