#include "service/QsoRequest.h"
#include "support/Utf8Text.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace mvkl {
namespace {

using mvkl::test::u;

TEST(QsoRequest, EditsTheRecord) {
    const struct {
        const char* record;
        const char* expected;
    } cases[] = {
        {"<mode:4>MFSK<submode:3>FT4<comment:4>test<eor>\n",
         "<mode:4>MFSK<mode:3>FT4<notes:4>test<operator:3>OPR<eor>\n"},
        {"<SUBMODE:3>FT4<COMMENT:2>hi<EOR>\r\n", "<SUBMODE:3>FT4<COMMENT:2>hi<operator:3>OPR<EOR>\r\n"},
        // Only names change; data keep their text, so each length still fits.
        {"<comment:12>nice comment<band:3>20m<eor>", "<notes:12>nice comment<band:3>20m<operator:3>OPR<eor>"},
        {"<x:14>submodesubmode<eor>", "<x:14>submodesubmode<operator:3>OPR<eor>"},
        {"<comment_intl:4>\xC3\xB1"
         "com<app_x_submode:1>y<eor>",
         "<notes_intl:4>\xC3\xB1"
         "com<app_x_mode:1>y<operator:3>OPR<eor>"},
        // A tag inside data is data; a type indicator is skipped like the length.
        {"<notes:13><comment:3>abc<comment:2:S>hi<eor>", "<notes:13><comment:3>abc<notes:2:S>hi<operator:3>OPR<eor>"},
        // Header and text around fields; a length that is no number is no data.
        {"comment <submode:2>x<eoh>\n<comment:zz>comment<eor>",
         "comment <mode:2>x<eoh>\n<notes:zz>comment<operator:3>OPR<eor>"},
        {"<comment:99>short", "<notes:99>short<operator:3>OPR"},
        {"", "<operator:3>OPR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editQsoRecord(u(c.record), u("OPR")), u(c.expected)) << c.record;
}

TEST(QsoRequest, BodyIsExact) {
    EXPECT_EQ(
        qsoBody(u("k3y"), u("7"), u("<call:3>abc<operator:3>OPR<eor>\n")),
        u(R"({"key": "k3y","station_profile_id": "7","type": "adif","string": "<call:3>abc<operator:3>OPR<eor>\n"})"));
    EXPECT_TRUE(qsoBody({}, {}, {}).startsWith(u(R"({"key": "","station_profile_id": "")")));
    EXPECT_EQ(qsoBody({}, {}, {}), u(R"({"key": "","station_profile_id": "","type": "adif","string": ""})"));
}

TEST(QsoRequest, JsonStringContentEscapes) {
    const struct {
        QString text;
        const char* expected;
    } cases[] = {
        {u("\"quoted\""), R"(\"quoted\")"},
        {u("C:\\dir\\"), R"(C:\\dir\\)"},
        {u("a\r\nb\tc\bd\fe"), R"(a\r\nb\tc\bd\fe)"},
        {QString(QChar(0)) + QChar(0x01) + QChar(0x1F) + QChar(0x0B), R"(\u0000\u0001\u001f\u000b)"},
        {u("/ \x7F"), "/ \x7F"},
        {u("Pe\xC3\xB1"
           "a \xEF\xBF\xBD \xF0\x9F\x93\xBB \xC2\x85"),
         "Pe\xC3\xB1"
         "a \xEF\xBF\xBD \xF0\x9F\x93\xBB \xC2\x85"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonStringContent(c.text), u(c.expected)) << c.expected;
}

TEST(QsoRequest, BodyDecodesBackToItsInputs) {
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls += QChar(c);
    const QString records[] = {
        u("<comment:9>say \"hi\"<eor>\r\n"),
        u("<qth:8>C:\\a\\b\\<eor>\n"),
        QString(u("<name:5>a")) + QChar(0) + u("b\xEF\xBF\xBD\xF0\x9F\x93\xBB<eor>") + QChar(0),
        controls + u("\"\\") + controls,
    };
    const QString key = u("k\"e\\y\n");
    const QString profile = u("12\t");
    for (const QString& record : records) {
        const QString edited = editQsoRecord(record, u("EA4\xC3\x91"));
        const QByteArray body = qsoBody(key, profile, edited).toUtf8();
        EXPECT_FALSE(body.startsWith("\xEF\xBB\xBF"));
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << body.toStdString();
        const QJsonObject o = doc.object();
        EXPECT_EQ(o.size(), 4);
        EXPECT_EQ(o.value(u("key")).toString(), key);
        EXPECT_EQ(o.value(u("station_profile_id")).toString(), profile);
        EXPECT_EQ(o.value(u("type")).toString(), u("adif"));
        EXPECT_EQ(o.value(u("string")).toString(), edited);
    }
}

TEST(QsoRequest, ReplacementCharacterIsThreeBytesInTheBody) {
    const QByteArray plain = qsoBody(u("k"), u("1"), u("Jos<eor>")).toUtf8();
    const QByteArray withFffd = qsoBody(u("k"), u("1"), u("Jos\xEF\xBF\xBD<eor>")).toUtf8();
    EXPECT_EQ(withFffd.size(), plain.size() + 3);
    EXPECT_TRUE(withFffd.contains("Jos\xEF\xBF\xBD<eor>"));
}

TEST(QsoRequest, AddressIsJoinedUnencoded) {
    EXPECT_EQ(qsoAddress(u("log.example:8080/base"), u("EA4/X Y")),
              u("http://log.example:8080/base/EA4/X Y/index.php/api/qso"));
    EXPECT_EQ(qsoAddress({}, {}), u("http:////index.php/api/qso"));
    EXPECT_EQ(qsoAddress(u("h\xC3\xA1"), u("%20")), u("http://h\xC3\xA1/%20/index.php/api/qso"));
}

} // namespace
} // namespace mvkl
