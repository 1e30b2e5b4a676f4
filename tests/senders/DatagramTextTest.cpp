#include "senders/DatagramText.h"
#include "support/Utf8Text.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

using mvkl::test::u;

TEST(DatagramText, DecodesUtf8OrElseWindows1252) {
    const struct {
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"", u("")},
        {"<call:3>abc<eor>\r\n", u("<call:3>abc<eor>\r\n")},
        {"<name:4>Jos\xC3\xA9<eor>", u("<name:4>Jos\xC3\xA9<eor>")}, // UTF-8
        {"<name:4>Jos\xE9<eor>", u("<name:4>Jos\xC3\xA9<eor>")},     // Windows-1252
        {"Pe\xF1"
         "a \x80 \x93x\x94",
         u("Pe\xC3\xB1"
           "a \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D")},
        {"\xF0\x9F\x93\xBB", u("\xF0\x9F\x93\xBB")},       // non-BMP UTF-8
        {"\xEF\xBB\xBF<eor>", QChar(0xFEFF) + u("<eor>")}, // BOM kept
        {"\xEF\xBF\xBD", u("\xEF\xBF\xBD")},               // an encoded U+FFFD is valid
        // Whole datagram judged: one bad sequence sends every byte through the code page.
        {"\xC3\xA9\xE9", u("\xC3\x83\xC2\xA9\xC3\xA9")},
        {"abc\xC3", u("abc\xC3\x83")},                                       // cut short at the end
        {"\xC0\xAF", u("\xC3\x80\xC2\xAF")},                                 // overlong
        {"\xED\xA0\x80", u("\xC3\xAD\xC2\xA0\xE2\x82\xAC")},                 // encoded surrogate
        {"\xF4\x90\x80\x80", u("\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC")}, // above U+10FFFF
        {"\x81\x8D\x8F\x90\x9D", QString(QChar(0x81)) + QChar(0x8D) + QChar(0x8F) + QChar(0x90) + QChar(0x9D)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(datagramText(c.bytes), c.expected) << c.bytes.toHex().toStdString();
}

TEST(DatagramText, KeepsNulsAndBlanks) {
    const QByteArray utf8("\0 <a:1>\xC3\xA9<eor>\r\n\0", 17);
    const QString t1 = datagramText(utf8);
    ASSERT_EQ(t1.size(), 16);
    EXPECT_EQ(t1[0], QChar(0));
    EXPECT_EQ(t1[15], QChar(0));
    EXPECT_EQ(t1.mid(1, 14), u(" <a:1>\xC3\xA9<eor>\r\n"));

    const QByteArray cp("\0 \xE9\0", 4);
    const QString t2 = datagramText(cp);
    EXPECT_EQ(t2, QString(QChar(0)) + u(" \xC3\xA9") + QChar(0));
}

} // namespace
} // namespace mvkl
