#include "adif/AdifField.h"
#include "support/Utf8Text.h"
#include "text/IntegerText.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

using mvkl::test::u;

TEST(ExtraeCampoAdif, ReadsTheFirstFieldOfThatName) {
    const struct {
        const char* name;
        const char* record;
        const char* expected;
    } cases[] = {
        {"CALL", "<CALL:3>ABC<BAND:3>20M", "ABC"},
        {"BAND", "<CALL:3>ABC<BAND:3>20M", "20M"},
        {"CALL", "<call:3>abc", ""},         // names are case-sensitive
        {"BAND", "<BAND_RX:3>20M", ""},      // ":" must follow the name
        {"CALL", "<CALL:1>A<CALL:1>B", "A"}, // the first of two
        {"CALL", "<CALL:02>ABC", "AB"},      // leading zeros
        {"CALL", "<CALL:9>ABC", "ABC"},      // cut short by the end of the text
        {"CALL", "<CALL:0>ABC", ""},
        {"CALL", "<CALL:-3>ABC", ""},
        {"CALL", "<CALL:$2>ABC", "AB"},
        {"CALL", "<CALL: 3>ABC", "ABC"},
        {"CALL", "<CALL:3:S>ABC", "ABC"}, // data type indicator
        {"FREQ", "<FREQ:6:N>14.074<eor>", "14.074"},
        {"CALL", "<CALL:3:>ABC", "ABC"},
        {"CALL", "", ""},
        {"CALL", "<CALL:3>", ""},
        {"CALL", "<CALL:3>A>B", "A>B"}, // data may hold ">"
        // Lengths count UTF-16 units: a character outside the BMP is two.
        {"NAME", "<NAME:4>Jos\xC3\xA9<eor>", "Jos\xC3\xA9"},
        {"NAME",
         "<NAME:3>a\xF0\x9F\x93\xBB"
         "b",
         "a\xF0\x9F\x93\xBB"},
        {"CALL", "<OPERATOR:3>OPR<CALL:3>EA4", "EA4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtraeCampoAdif(u(c.name), u(c.record)), u(c.expected)) << c.name << " in " << c.record;
}

TEST(ExtraeCampoAdif, LengthThatIsNotANumberRaises) {
    const struct {
        const char* record;
        const char* lengthText;
    } cases[] = {
        {"<CALL:x>ABC", "x"},   {"<CALL:3 >ABC", "3 "},
        {"<CALL:>ABC", ""},     {"<CALL:3", ""},          // no ">" anywhere after the head
        {"<CALL:3ABC<eor", ""}, {"<CALL:x:S>ABC", "x:S"}, // indicator or not, the length must be a number
        {"<CALL::S>ABC", ":S"}, {"<CALL:99999999999>A", "99999999999"},
    };
    for (const auto& c : cases) {
        try {
            ExtraeCampoAdif(u("CALL"), u(c.record));
            ADD_FAILURE() << "no error for " << c.record;
        } catch (const ConversionError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(c.lengthText) + "' is not a valid integer value")
                << c.record;
        }
    }
}

// The rule the writer used to follow: the new field in front of the last six
// characters, wherever the tag is.
QString insertBeforeLastSix(const QString& nuevo, const QString& record) {
    QString r = record;
    r.insert(std::max<qsizetype>(0, record.size() - 6), nuevo);
    return r;
}

TEST(EnterCampoAdif, InsertsInFrontOfTheLastEndOfRecordTag) {
    const struct {
        const char* name;
        const char* value;
        const char* record;
        const char* expected;
    } cases[] = {
        {"operator", "OPR", "<call:3>abc<eor>\n", "<call:3>abc<operator:3>OPR<eor>\n"},
        {"operator", "OPR", "<call:3>abc<eor>", "<call:3>abc<operator:3>OPR<eor>"},
        {"operator", "OPR", "<call:3>abc<eor>\r\n", "<call:3>abc<operator:3>OPR<eor>\r\n"},
        {"operator", "OPR", "<call:3>abc<EoR>  \r\n\r\n", "<call:3>abc<operator:3>OPR<EoR>  \r\n\r\n"},
        {"operator", "OPR", "<a:1>x<eor>\n<b:1>y<EOR>\n", "<a:1>x<eor>\n<b:1>y<operator:3>OPR<EOR>\n"},
        {"operator", "", "<eor>\n", "<operator:0><eor>\n"},
        {"operator", "OPR", "", "<operator:3>OPR"},
        {"operator", "OPR", "<call:3>abc", "<call:3>abc<operator:3>OPR"}, // no tag: appended
        {"operator", "OPR", "<eoh>", "<eoh><operator:3>OPR"},
        {"operator", "OPR", "<eor", "<eor<operator:3>OPR"},
        // Written length counts UTF-16 units.
        {"name", "Jos\xC3\xA9", "<eor>", "<name:4>Jos\xC3\xA9<eor>"},
        {"x", "\xF0\x9F\x93\xBB\xF0\x9F\x93\xBB", "<eor>", "<x:4>\xF0\x9F\x93\xBB\xF0\x9F\x93\xBB<eor>"},
        {"n", "0123456789", "<eor>", "<n:10>0123456789<eor>"},
    };
    for (const auto& c : cases) {
        const QString record = u(c.record);
        const QString before = record;
        EXPECT_EQ(EnterCampoAdif(u(c.name), u(c.value), record), u(c.expected)) << c.record;
        EXPECT_EQ(record, before);
    }
}

TEST(EnterCampoAdif, AgreesWithTheOldRuleWhenOneCharacterFollowsTheTag) {
    const QString nuevo = u("<operator:3>OPR");
    for (const char* record : {"<call:3>abc<eor>\n", "<call:3>abc<EOR>\r", "<eor>x", "<call:3>abc<Eor> "}) {
        const QString r = u(record);
        EXPECT_EQ(EnterCampoAdif(u("operator"), u("OPR"), r), insertBeforeLastSix(nuevo, r)) << record;
    }
    // Where the old rule split the tag or the record, the new one does not.
    for (const char* record : {"<call:3>abc<eor>", "<call:3>abc<eor>\r\n"}) {
        const QString r = u(record);
        const QString result = EnterCampoAdif(u("operator"), u("OPR"), r);
        EXPECT_NE(result, insertBeforeLastSix(nuevo, r)) << record;
        EXPECT_TRUE(result.contains(u("<operator:3>OPR<eor>"))) << record;
        EXPECT_EQ(ExtraeCampoAdif(u("operator"), result), u("OPR"));
    }
}

TEST(AdifField, WrittenFieldReadsBack) {
    const char* values[] = {"", "EA4XYZ", "a<b>c:d", "\xF0\x9F\x93\xBB", "line\r\nbreak"};
    for (const char* v : values) {
        const QString record = EnterCampoAdif(u("OPERATOR"), u(v), u("<CALL:3>ABC<EOR>\r\n"));
        EXPECT_EQ(ExtraeCampoAdif(u("OPERATOR"), record), u(v)) << v;
        EXPECT_EQ(ExtraeCampoAdif(u("CALL"), record), u("ABC"));
    }
}

} // namespace
} // namespace mvkl
