/*
 * Tests RegistryText::parse and serialize on the export text format. The cases cover reading one
 * sample in several encodings and line-end styles, writing the canonical form, and falling back to
 * hex for strings that can't be quoted. They also cover wrapping long hex lists, merging repeated
 * keys and values case-insensitively, refusing input that can't be kept intact together with the
 * offending line, and decoding non-UTF-8 text as Windows-1252. Sample bytes come from lines, and
 * expectations are hives built by hand with mergeKey.
 */
#include "settings/RegistryText.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <tuple>

namespace mvkl {
namespace {

// Every part, the last one included, gets eol, so an empty final part produces a trailing blank
// line.
QByteArray lines(std::initializer_list<const char*> parts, const char* eol = "\n") {
    QByteArray out;
    for (const char* part : parts)
        out += QByteArray(part) + eol;
    return out;
}

// Emits the byte-order mark, then each UTF-16 code unit low byte first. A character beyond the
// Basic Multilingual Plane therefore comes out as its two surrogates, as the format expects.
QByteArray utf16WithBom(const QByteArray& utf8) {
    const QString text = QString::fromUtf8(utf8);
    QByteArray out("\xFF\xFE");
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

// Pairs a type number with exact bytes, for data that fromString and fromDword can't express.
RegistryValue raw(std::uint32_t type, const QByteArray& data) {
    return {type, data};
}

// A file as regedit would export it: CRLF, comments, a default value,
// escapes, every kind of data and a hex list continued over lines.
const QByteArray kExport = lines(
    {
        "Windows Registry Editor Version 5.00",
        "",
        "[HKEY_CURRENT_USER\\SOFTWARE]",
        "",
        "[HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink]",
        "@=\"default\"",
        "\"servidor\"=\"log.example:8080\"",
        "\"path\"=\"C:\\\\Logs\\\\\\\"q\\\"\"",
        "\"acento\"=\"Conexi\xC3\xB3n \xE2\x82\xAC\"",
        "\"puerto\"=dword:0000091D",
        "; a comment line",
        "\"expand\"=hex(2):25,00,41,00,25,00,00,00",
        "\"multi\"=hex(7):61,00,00,00,\\",
        "  62,00,00,00,00,00",
        "\"qword\"=hex(b):01,02,03,04,05,06,07,08",
        "\"bin\"=hex:",
        "\"none\"=hex(0):ff",
        "",
        "[HKEY_LOCAL_MACHINE\\Other]",
        "\"x\"=\"y\"",
        "",
    },
    "\r\n");

// The hive kExport must parse to. dword 0000091D is 9×256 + 1×16 + 13 = 2333. The two-line multi
// list joins into a single ten-byte value, and the comment line adds nothing.
RegistryHive exportHive() {
    RegistryHive hive;
    hive.mergeKey({QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE"), {}});
    hive.mergeKey({QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink"),
                   {
                       {QString(), RegistryValue::fromString(QStringLiteral("default"))},
                       {QStringLiteral("servidor"), RegistryValue::fromString(QStringLiteral("log.example:8080"))},
                       {QStringLiteral("path"), RegistryValue::fromString(QStringLiteral("C:\\Logs\\\"q\""))},
                       {QStringLiteral("acento"), RegistryValue::fromString(QStringLiteral("Conexi\u00F3n \u20AC"))},
                       {QStringLiteral("puerto"), RegistryValue::fromDword(2333)},
                       {QStringLiteral("expand"), raw(RegExpandSz, QByteArray("%\0A\0%\0\0\0", 8))},
                       {QStringLiteral("multi"), raw(RegMultiSz, QByteArray("a\0\0\0b\0\0\0\0\0", 10))},
                       {QStringLiteral("qword"), raw(RegQword, QByteArray("\1\2\3\4\5\6\7\x08", 8))},
                       {QStringLiteral("bin"), raw(RegBinary, QByteArray())},
                       {QStringLiteral("none"), raw(RegNone, QByteArray("\xFF", 1))},
                   }});
    hive.mergeKey(
        {QStringLiteral("HKEY_LOCAL_MACHINE\\Other"), {{QStringLiteral("x"), RegistryValue::fromString("y")}}});
    return hive;
}

TEST(RegistryText, ReadsAnExportInEveryEncoding) {
    const QByteArray lf = QByteArray(kExport).replace("\r\n", "\n");
    // CRLF, LF, a UTF-8 BOM and a UTF-16LE conversion must all give the same hive, so neither line
    // ends nor encoding can change what is read.
    const std::vector<std::pair<const char*, QByteArray>> encodings = {
        {"UTF-8 CRLF", kExport},
        {"UTF-8 LF", lf},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + kExport},
        {"UTF-16LE with BOM", utf16WithBom(kExport)},
    };
    for (const auto& [name, bytes] : encodings) {
        const auto hive = RegistryText::parse(bytes);
        ASSERT_TRUE(hive) << name;
        EXPECT_EQ(*hive, exportHive()) << name;
    }
}

TEST(RegistryText, WritesTheExportFormat) {
    // Canonical output uses LF, lowercase dword digits and no comments. It keeps a short hex list
    // on one line and ends with a blank line, so reading kExport and writing it back does not
    // reproduce its bytes.
    const QByteArray expected = lines({
        "Windows Registry Editor Version 5.00",
        "",
        "[HKEY_CURRENT_USER\\SOFTWARE]",
        "",
        "[HKEY_CURRENT_USER\\SOFTWARE\\Telvanor\\MVKLink]",
        "@=\"default\"",
        "\"servidor\"=\"log.example:8080\"",
        "\"path\"=\"C:\\\\Logs\\\\\\\"q\\\"\"",
        "\"acento\"=\"Conexi\xC3\xB3n \xE2\x82\xAC\"",
        "\"puerto\"=dword:0000091d",
        "\"expand\"=hex(2):25,00,41,00,25,00,00,00",
        "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00",
        "\"qword\"=hex(b):01,02,03,04,05,06,07,08",
        "\"bin\"=hex:",
        "\"none\"=hex(0):ff",
        "",
        "[HKEY_LOCAL_MACHINE\\Other]",
        "\"x\"=\"y\"",
        "",
    });
    EXPECT_EQ(RegistryText::serialize(exportHive()), expected);
}

TEST(RegistryText, StringsThatCannotBeQuotedRoundTripAsHex) {
    struct Case {
        const char* what;
        RegistryValue value;
        const char* line;
    };
    // Strings with U+0000, a control character, a missing or partial terminator, an odd byte count
    // or an unpaired surrogate must be written as hex(1) and read back equal. Empty text still
    // quotes as two quotes, while empty data becomes an empty hex(1). A three-byte dword likewise
    // falls back to hex(4).
    const std::vector<Case> cases = {
        {"U+0000 inside", raw(RegSz, QByteArray("a\0\0\0b\0\0\0", 8)), "\"v\"=hex(1):61,00,00,00,62,00,00,00"},
        {"U+0000 last", raw(RegSz, QByteArray("a\0\0\0\0\0", 6)), "\"v\"=hex(1):61,00,00,00,00,00"},
        {"control character", RegistryValue::fromString(QStringLiteral("a\tb")),
         "\"v\"=hex(1):61,00,09,00,62,00,00,00"},
        {"line break", RegistryValue::fromString(QStringLiteral("a\n")), "\"v\"=hex(1):61,00,0a,00,00,00"},
        {"no terminator", raw(RegSz, QByteArray("a\0", 2)), "\"v\"=hex(1):61,00"},
        {"odd size", raw(RegSz, QByteArray("a\0\0", 3)), "\"v\"=hex(1):61,00,00"},
        {"empty data", raw(RegSz, QByteArray()), "\"v\"=hex(1):"},
        {"unpaired surrogate", raw(RegSz, QByteArray("\x3D\xD8\0\0", 4)), "\"v\"=hex(1):3d,d8,00,00"},
        {"empty text", RegistryValue::fromString(QString()), "\"v\"=\"\""},
        {"dword of 3 bytes", raw(RegDword, QByteArray("\1\2\3", 3)), "\"v\"=hex(4):01,02,03"},
    };
    for (const Case& c : cases) {
        RegistryHive hive;
        hive.mergeKey({QStringLiteral("HKEY_CURRENT_USER\\K"), {{QStringLiteral("v"), c.value}}});
        const QByteArray text = RegistryText::serialize(hive);
        // The appended line feed makes the match cover a whole value line, not just a prefix of a
        // longer list.
        EXPECT_TRUE(text.contains(QByteArray(c.line) + "\n")) << c.what << "\n" << text.toStdString();
        const auto back = RegistryText::parse(text);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(*back, hive) << c.what;
    }
}

TEST(RegistryText, LongHexListsAreContinuedAndReadBack) {
    QByteArray data;
    // 300 bytes, with i truncated to char, take about three characters each, roughly 900 in all.
    // That can't fit on ten lines of at most 80 characters, so continuation is required.
    for (int i = 0; i < 300; ++i)
        data.append(static_cast<char>(i));
    RegistryHive hive;
    hive.mergeKey({QStringLiteral("HKEY_CURRENT_USER\\K"), {{QStringLiteral("blob"), raw(RegBinary, data)}}});
    const QByteArray text = RegistryText::serialize(hive);
    const QList<QByteArray> textLines = text.split('\n');
    EXPECT_GT(textLines.size(), 10);
    for (const QByteArray& line : textLines)
        EXPECT_LE(line.size(), 80) << line.toStdString();
    const auto back = RegistryText::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, hive);
}

TEST(RegistryText, RepeatedKeysAndValuesMergeWithoutRegardToCase) {
    // The lower-case section header reopens A instead of adding a key. A keeps its first spelling
    // and place, Two keeps its name and position but takes the later value, three is appended, and
    // B stays second.
    const auto hive = RegistryText::parse(lines({
        "Windows Registry Editor Version 5.00",
        "[HKEY_CURRENT_USER\\A]",
        "\"one\"=\"1\"",
        "\"Two\"=\"2\"",
        "[HKEY_CURRENT_USER\\B]",
        "[hkey_current_user\\a]",
        "\"two\"=\"second\"",
        "\"three\"=\"3\"",
    }));
    ASSERT_TRUE(hive);
    ASSERT_EQ(hive->keys().size(), 2);
    const RegistryKey& a = hive->keys()[0];
    EXPECT_EQ(a.path, QStringLiteral("HKEY_CURRENT_USER\\A"));
    ASSERT_EQ(a.values.size(), 3);
    EXPECT_EQ(a.values[1].first, QStringLiteral("Two"));
    EXPECT_EQ(a.values[1].second, RegistryValue::fromString(QStringLiteral("second")));
    EXPECT_EQ(a.value(QStringLiteral("THREE")), RegistryValue::fromString(QStringLiteral("3")));
}

TEST(RegistryText, EmptyFileAndHeaderAloneAreAnEmptyHive) {
    // An empty file is accepted, but whitespace alone is not.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("Windows Registry Editor Version 5.00"),
                                    QByteArray("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n")}) {
        const auto hive = RegistryText::parse(bytes);
        ASSERT_TRUE(hive) << bytes.toStdString();
        EXPECT_TRUE(hive->keys().isEmpty());
    }
}

TEST(RegistryText, RejectsWhatItCannotKeepIntact) {
    const QByteArray header("Windows Registry Editor Version 5.00\n\n");
    // Each input must make parse return no hive. The cases cover a missing or older header,
    // deletion syntax, malformed key paths and names, unknown escapes, malformed dwords and hex
    // lists, trailing text, unknown data kinds and broken UTF-16.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"no header", "[HKEY_CURRENT_USER\\A]\n"},
        {"older format", "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n"},
        {"blank before header", "\nWindows Registry Editor Version 5.00\n"},
        {"only whitespace", "   \n"},
        {"value before any key", header + "\"a\"=\"b\"\n"},
        {"key deletion", header + "[-HKEY_CURRENT_USER\\A]\n"},
        {"value deletion", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=-\n"},
        {"unclosed key", header + "[HKEY_CURRENT_USER\\A\n"},
        {"empty key name", header + "[HKEY_CURRENT_USER\\\\A]\n"},
        {"trailing backslash in key", header + "[HKEY_CURRENT_USER\\A\\]\n"},
        {"empty key path", header + "[]\n"},
        {"unclosed name", header + "[HKEY_CURRENT_USER\\A]\n\"a=\"b\"\n"},
        {"unknown escape", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=\"b\\n\"\n"},
        {"text after string", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=\"b\" x\n"},
        {"no equals sign", header + "[HKEY_CURRENT_USER\\A]\n\"a\" \"b\"\n"},
        {"bare word", header + "[HKEY_CURRENT_USER\\A]\nname=\"b\"\n"},
        {"dword of nine digits", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=dword:000000001\n"},
        {"empty dword", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=dword:\n"},
        {"dword not hex", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=dword:0x12\n"},
        {"hex byte too long", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=hex:001\n"},
        {"hex empty byte", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=hex:00,,01\n"},
        {"hex not hex", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=hex:zz\n"},
        {"hex type unclosed", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=hex(2:00\n"},
        {"hex type empty", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=hex():00\n"},
        {"unknown data", header + "[HKEY_CURRENT_USER\\A]\n\"a\"=qword:1\n"},
        {"UTF-16 of odd size", utf16WithBom(header) + "x"},
        {"UTF-16 unpaired surrogate", utf16WithBom(header + "[HKEY_CURRENT_USER\\A]\n") + QByteArray("\x3D\xD8", 2)},
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_FALSE(RegistryText::parse(bytes)) << what;
}

TEST(RegistryText, TextThatIsNotUtf8IsReadAsWindows1252) {
    const QByteArray head("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"");
    // Once the bytes fail as UTF-8, every byte is read as Windows-1252, even sequences that would
    // be valid on their own, such as the three BOM bytes in the last case.
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {"EA4\xD1", QStringLiteral("EA4Ñ")},
        {"\xC3\x28", QStringLiteral("Ã(")},           // a broken UTF-8 sequence
        {"\xED\xA0\x80", QStringLiteral("í\u00A0€")}, // a surrogate in UTF-8 form
        {"\xEF\xBB\xBF\x80", QStringLiteral("ï»¿€")}, // not a BOM once the rest is 8-bit
    };
    for (const auto& [data, text] : cases) {
        const auto hive = RegistryText::parse(head + data + "\"\n");
        ASSERT_TRUE(hive) << data.toStdString();
        EXPECT_EQ(hive->keys()[0].value("a"), RegistryValue::fromString(text));
    }
}

TEST(RegistryText, RefusalSaysWhichLine) {
    // Line numbers count from 1, and the text omits the line end, carriage return included. For a
    // continued hex list, the failure points at the line where the value starts, not at the
    // continuation holding the bad byte.
    const std::vector<std::tuple<QByteArray, qsizetype, QString>> cases = {
        {"REGEDIT4\n", 1, "REGEDIT4"},
        {"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=qword:1\r\n", 4, "\"a\"=qword:1"},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"b\"=hex:01,\\\n  zz\n", 3, "\"b\"=hex:01,\\"},
    };
    for (const auto& [bytes, line, text] : cases) {
        RegistryText::ParseFailure failure;
        EXPECT_FALSE(RegistryText::parse(bytes, &failure));
        EXPECT_EQ(failure.line, line) << bytes.toStdString();
        EXPECT_EQ(failure.text, text);
    }
}

TEST(RegistryText, ToleratesRegeditLooseness) {
    // Accepted looseness: blanks around key and value lines, spaces around the equals sign,
    // uppercase DWORD, dwords shorter than eight digits, and continuation lines with any indent.
    const auto hive = RegistryText::parse(lines({
        "Windows Registry Editor Version 5.00",
        "  [HKEY_CURRENT_USER\\A]  ",
        "\"spaced\" = \"x\"\t",
        "\"upper\"=DWORD:FFFFFFFF",
        "\"short\"=dword:1",
        "\"wrapped\"=hex(2):\\",
        "    41,00,\\",
        "  00,00",
        "\"ends\"=hex:01,\\",
    }));
    ASSERT_TRUE(hive);
    const RegistryKey& key = hive->keys().front();
    EXPECT_EQ(key.value(QStringLiteral("spaced")), RegistryValue::fromString(QStringLiteral("x")));
    EXPECT_EQ(key.value(QStringLiteral("upper")), RegistryValue::fromDword(0xFFFFFFFF));
    EXPECT_EQ(key.value(QStringLiteral("short")), RegistryValue::fromDword(1));
    EXPECT_EQ(key.value(QStringLiteral("wrapped")), raw(RegExpandSz, QByteArray("A\0\0\0", 4)));
    // A continuation with nothing after it ends the list.
    EXPECT_EQ(key.value(QStringLiteral("ends")), raw(RegBinary, QByteArray("\1", 1)));
}

} // namespace
} // namespace mvkl
