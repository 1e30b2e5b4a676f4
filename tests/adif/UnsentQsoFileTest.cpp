#include "adif/UnsentQsoFile.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(UnsentQsoFile, HeaderThenOneRecordALine) {
    EXPECT_EQ(unsentQsoFile({}), "QSO no enviados de MVKLink\r\n<ADIF_VER:5>3.1.4\r\n<EOH>\r\n");
    EXPECT_EQ(unsentQsoFile({"<call:4>EA1A<eor>\r\n", " <call:5>EA1Ñ <eor>"}),
              QString::fromUtf8("QSO no enviados de MVKLink\r\n<ADIF_VER:5>3.1.4\r\n<EOH>\r\n"
                                "<call:4>EA1A<eor>\r\n<call:5>EA1Ñ <eor>\r\n"));
}

} // namespace
} // namespace mvkl
