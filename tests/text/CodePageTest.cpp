#include "text/CodePage.h"
#include "support/Utf8Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <future>
#include <vector>

namespace mvkl {
namespace {

using mvkl::test::u;

TEST(CodePage, EveryByteSurvivesTextAndBack) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = fromSystemCodePage(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(toSystemCodePage(text), all);
}

TEST(CodePage, DecodesAsWindows1252) {
    const struct {
        unsigned char byte;
        char16_t expected;
    } cases[] = {
        {0x00, 0x0000}, {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160},
        {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x93, 0x201C}, {0x9D, 0x009D}, {0x9F, 0x0178},
        {0xA0, 0x00A0}, {0xE1, 0x00E1}, {0xF1, 0x00F1}, {0xFF, 0x00FF},
    };
    for (const auto& c : cases) {
        const QString text = fromSystemCodePage(QByteArray(1, char(c.byte)));
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text[0].unicode(), c.expected) << int(c.byte);
    }
}

TEST(CodePage, EncodesWithBestFitElseQuestionMark) {
    const struct {
        QByteArray text;
        QByteArray expected;
    } cases[] = {
        {"http://h/EA4/index.php/api/auth/k", "http://h/EA4/index.php/api/auth/k"},
        {"Peña José €", "Pe\xF1"
                        "a Jos\xE9 \x80"},
        {"conexión...", "conexi\xF3n..."},
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "L\xF3"
         "dz"},                    // Ł and ź have best fits
        {"\xC4\x8D", "c"},         // č
        {"\xE4\xB8\xAD", "?"},     // no best fit
        {"\xF0\x9F\x93\xBB", "?"}, // one "?" for a surrogate pair
        {"\xEF\xBF\xBD", "?"},     // U+FFFD
        {QByteArray("a\0b", 3), QByteArray("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toSystemCodePage(QString::fromUtf8(c.text)), c.expected) << c.text.toStdString();
    }
}

TEST(CodePage, LoneSurrogatesBecomeQuestionMarks) {
    const QString text = QString(QChar(0xD800)) + u'x' + QChar(0xDC00) + QChar(0xDBFF);
    EXPECT_EQ(toSystemCodePage(text), QByteArray("?x??"));
}

TEST(CodePage, BestFitDoesNotDependOnTheProcessLocale) {
    const QString text = u("\xC5\x81\xC4\x8D\xE4\xB8\xAD");
    const QByteArray expected = toSystemCodePage(text);
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    const QByteArray inC = toSystemCodePage(text);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(inC, expected);
    EXPECT_EQ(expected, QByteArray("Lc?"));
}

TEST(CodePage, ConvertsOnManyThreadsAtOnce) {
    const QString text = u("Peña \xC5\x81\xC4\x8D\xE4\xB8\xAD \xE2\x82\xAC");
    const QByteArray expected = toSystemCodePage(text);
    std::vector<std::future<bool>> results;
    for (int t = 0; t < 4; ++t) {
        results.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 200; ++i) {
                if (toSystemCodePage(text) != expected || fromSystemCodePage(expected).size() != expected.size())
                    return false;
            }
            return true;
        }));
    }
    for (auto& r : results)
        EXPECT_TRUE(r.get());
}

} // namespace
} // namespace mvkl
