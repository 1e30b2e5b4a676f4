#include "text/IntegerText.h"

#include <gtest/gtest.h>

#include <climits>

namespace mvkl {
namespace {

TEST(IntegerText, AcceptedForms) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"0", 0},
        {"2333", 2333},
        {"   2333", 2333},
        {"+2333", 2333},
        {"-1", -1},
        {"0002", 2},
        {"$91D", 2333},
        {"x91d", 2333},
        {"X91D", 2333},
        {"0x91D", 2333},
        {"0X91d", 2333},
        {"-$10", -16},
        {"  +0x10", 16},
        {"$0000000001", 1},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"$7FFFFFFF", INT_MAX},
        // Hexadecimal digits are the 32-bit pattern.
        {"$80000000", INT_MIN},
        {"$FFFFFFFF", -1},
        {"-$80000000", INT_MIN},
        {"70000", 70000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textToInt32(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(IntegerText, RejectedFormsNameTheText) {
    const char* cases[] = {
        "",
        " ",
        "+",
        "-",
        "$",
        "0x",
        "x",
        "3 ",
        "3:S",
        "\t3",
        "- 3",
        "+-3",
        "--3",
        "3a",
        "$G",
        "0x$1",
        "1e3",
        "2147483648",
        "-2147483649",
        "$100000000",
        "99999999999999999999",
        "\xD9\xA3" /* Arabic-Indic 3 */,
        "\xEF\xBC\x93" /* fullwidth 3 */,
        "0x 1",
        "00x1",
    };
    for (const char* c : cases) {
        const QString text = QString::fromUtf8(c);
        try {
            textToInt32(text);
            ADD_FAILURE() << "accepted: " << c;
        } catch (const ConversionError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(c) + "' is not a valid integer value");
        }
    }
}

TEST(IntegerText, MessageIsUtf8) {
    try {
        textToInt32(QStringLiteral("Peña"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "'Pe\xC3\xB1"
                               "a' is not a valid integer value");
    }
}

} // namespace
} // namespace mvkl
