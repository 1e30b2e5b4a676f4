#include "senders/SenderFormat.h"
#include "senders/XmlDatagram.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

// Little-endian UTF-16 without a byte order mark, as some programs send it.
QByteArray utf16(const char* ascii) {
    QByteArray bytes;
    for (const char* c = ascii; *c != '\0'; ++c)
        bytes.append(*c).append('\0');
    return bytes;
}

// The quick look at the bytes never says "an ADIF record" of what the XML
// reader would take for a logger's XML, and says it of the records loggers send.
TEST(SenderFormat, PlainlyAdifOnlyWhereTheXmlReaderFindsPlainText) {
    const struct {
        const char* name;
        QByteArray datagram;
        bool plainly;
    } cases[] = {
        {"record", "<call:5>EA1AB <band:3>20m <mode:3>FT8 <eor>", true},
        {"upper case, blanks around", "\r\n <CALL:5>EA1AB<BAND:3>20M<EOR>\r\n", true},
        {"Windows-1252 byte", "<name:4>Jos\xE9<call:5>EA1AB<eor>", true},
        {"header first", "<adif_ver:5>3.1.0<eoh><call:5>EA1AB<eor>", true},
        {"several records", "<call:5>EA1AB<eor><call:5>EA2CD<eor>", true},
        {"no end of record", "<call:5>EA1AB<band:3>20m", false},
        {"text first", "ADIF export <call:5>EA1AB<eor>", false},
        {"first tag without a colon", "<eoh><call:5>EA1AB<eor>", false},
        {"a logger's root", "<contactinfo><call>EA1AB</call></contactinfo><eor>", false},
        {"declaration", "<?xml version=\"1.0\"?><a:b>x</a:b><eor>", false},
        {"comment", "<!-- x --><call:5>EA1AB<eor>", false},
        {"well-formed, prefixed root", "<a:b>x</a:b>", false},
        {"prefixed root, then a record's end", "<a:b>x</a:b><eor>", true},
        {"byte order mark", "\xEF\xBB\xBF<call:5>EA1AB<eor>", false},
        {"UTF-16", utf16("<call:1>X<eor>"), false},
        {"too short", "<a:1>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainlyAdifRecord(c.datagram), c.plainly);
        if (c.plainly) {
            XmlDatagram xml(c.datagram);
            EXPECT_EQ(senderFormat(xml), SenderFormat::PlainText);
        }
    }
}

} // namespace
} // namespace mvkl
