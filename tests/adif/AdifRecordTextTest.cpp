#include "adif/AdifRecordText.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(AdifRecordText, RecordCountIsTheEorTagsOutsideFieldData) {
    const struct {
        const char* name;
        QString text;
        int records;
    } cases[] = {
        {"nothing", "", 0},
        {"header only", "QSO no enviados\r\n<ADIF_VER:5>3.1.4\r\n<EOH>\r\n", 0},
        {"one", "<EOH>\r\n<CALL:5>EA1AA <BAND:3>20m <eor>\r\n", 1},
        {"three, any case", "<eoh><CALL:2>A1<EOR>\r\n<call:2>B2<Eor>\r\n<CALL:2>C3<eor>", 3},
        {"<eor> inside a comment", "<EOH><CALL:2>A1<COMMENT:10>tnx <eor>!<EOR>", 1},
        {"typed length", "<EOH><CALL:2:S>A1<NOTES:5:M><eor><EOR>", 1},
        {"no header", "<CALL:2>A1<EOR><CALL:2>B2<EOR>", 2},
        {"multi-line data", "<EOH><CALL:2>A1<NOTES:12>line\r\n<eor>x<EOR>", 1},
        {"cut short", "<EOH><CALL:2>A1<EOR><CALL:9>B2", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adifRecordCount(c.text), c.records) << c.name;
}

} // namespace
} // namespace mvkl
