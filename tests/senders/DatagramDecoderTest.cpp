#include "senders/DatagramDecoder.h"

#include "support/SenderMessages.h"
#include "support/Utf8Text.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

using Outcome = DecodedDatagram::Outcome;
using namespace mvkl::test;

// What a row expects: the datagram as sent, a record, nothing, or why a
// logged QSO could not be read.
struct Expected {
    Outcome outcome;
    QString record;
    QString reason;
};
const Expected kAsSent{Outcome::AsSent, {}, {}};
const Expected kDropped{Outcome::Dropped, {}, {}};
Expected record(const char* utf8) {
    return {Outcome::Record, u(utf8), {}};
}
Expected unreadable(const char* why) {
    return {Outcome::Unreadable, {}, QStringLiteral("mensaje del programa ilegible: ") + u(why)};
}
const Expected kNotWellFormed = unreadable("XML mal formado");
const Expected kNoRecord = unreadable("sin registro ADIF");
const Expected kCutShort = unreadable("mensaje cortado o mal formado");

void expectDecoded(const QByteArray& datagram, const Expected& expected) {
    const DecodedDatagram decoded = decodeSenderDatagram(datagram);
    EXPECT_EQ(decoded.outcome, expected.outcome);
    EXPECT_EQ(decoded.record, expected.record);
    EXPECT_EQ(decoded.reason, expected.reason);
}

const QByteArray kWsjtAdif = "\n<adif_ver:5>3.1.0\n<programid:6>WSJT-X\n<EOH>\n"
                             "<call:5>EA1AA <gridsquare:4>IN52 <mode:3>FT8 <qso_date:8>20240105 <time_on:6>120000 "
                             "<band:3>20m <freq:9>14.075123 <name:4>Jos\xC3\xA9 <EOR>\n";
const char* const kWsjtRecord = "<call:5>EA1AA <gridsquare:4>IN52 <mode:3>FT8 <qso_date:8>20240105 "
                                "<time_on:6>120000 <band:3>20m <freq:9>14.075123 <name:4>Jos\xC3\xA9 <EOR>";

// A <contactinfo> as contest loggers send it; `fields` goes inside the root.
QByteArray contactInfo(const char* fields, const char* root = "contactinfo") {
    return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<") + root + ">\r\n\t<app>N1MM</app>\r\n" +
           fields + "\r\n</" + root + ">\r\n";
}

// IsOriginal is not looked at: a single computer may send False for its own contacts.
const char* const kCwOn80 = "<contestname>CQWWCW</contestname><contestnr>73</contestnr>"
                            "<timestamp>2024-11-23 07:45:12</timestamp><mycall>EA4XYZ</mycall><band>3.5</band>"
                            "<rxfreq>352519</rxfreq><txfreq>352519</txfreq><operator>EA4OP</operator>"
                            "<mode>CW</mode><call>DL1ABC</call><countryprefix>DL</countryprefix>"
                            "<snt>599</snt><sntnr>0</sntnr><rcv>599</rcv><rcvnr>0</rcvnr><gridsquare></gridsquare>"
                            "<exchange1>14</exchange1><comment></comment><name></name><power></power>"
                            "<IsOriginal>False</IsOriginal>";

const char* const kUsbOn20 = "<timestamp>2024-06-01 23:59:05</timestamp><mycall>EA4XYZ</mycall><band>14</band>"
                             "<rxfreq>1420000</rxfreq><txfreq>1419500</txfreq><mode>USB</mode>"
                             "<call>  EA8/G4ABC  </call><snt>59</snt><sntnr>12</sntnr><rcv>57</rcv>"
                             "<rcvnr>345</rcvnr><gridsquare>IL18</gridsquare><name>Jos\xC3\xA9</name>"
                             "<qth>\xC3\x81vila</qth><comment>Buen QSO &amp; 73 &#x1F4FB;</comment>"
                             "<contestname>DX</contestname><power>100</power><call>EA1ZZZ</call>";

TEST(DatagramDecoder, DigsOutTheRecordDropsOtherTrafficAndTellsWhatCannotBeRead) {
    QByteArray lengthPastTheEnd = loggedAdifMessage("<call:5>EA1AA <eor>");
    lengthPastTheEnd[22] = char(0x7F); // the ADIF's declared length, now about 2 GB

    const struct {
        const char* name;
        QByteArray datagram;
        Expected expected;
    } rows[] = {
        // Digital-mode programs' binary messages.
        {"type 12 with header", loggedAdifMessage(kWsjtAdif), record(kWsjtRecord)},
        {"type 12, schema 2, <eoh> and CR LF",
         loggedAdifMessage("<programid:4>JTDX<eoh>\r\n<call:4>K1AB <mode:3>FT4 <eor>\r\n", 2),
         record("<call:4>K1AB <mode:3>FT4 <eor>")},
        {"type 12, schema 1", loggedAdifMessage("<EOH><call:4>K1AB<eor>", 1), record("<call:4>K1AB<eor>")},
        {"type 12, newer schema", loggedAdifMessage("<EOH><call:4>K1AB<eor>", 4), record("<call:4>K1AB<eor>")},
        {"type 12 without header", loggedAdifMessage("<call:4>K1AB<eor>\n"), record("<call:4>K1AB<eor>")},
        {"type 12, null id", loggedAdifMessage("<EOH>\n<call:4>K1AB<eor>", 3, QByteArray()),
         record("<call:4>K1AB<eor>")},
        {"type 12, null ADIF", loggedAdifMessage(QByteArray()), kNoRecord},
        {"type 12, header only", loggedAdifMessage("<adif_ver:5>3.1.0\n<EOH>\r\n"), kNoRecord},
        {"type 12, length past the end", lengthPastTheEnd, kCutShort},
        {"type 12, unknown schema 0", loggedAdifMessage("<EOH><call:4>K1AB<eor>", 0),
         unreadable("esquema desconocido")},
        {"heartbeat", heartbeatMessage(), kDropped},
        {"status", statusMessage(), kDropped},
        {"decode", decodeMessage(), kDropped},
        {"type 5, QSO logged", qsoLoggedMessage(), kDropped},
        {"magic alone", QByteArray("\xAD\xBC\xCB\xDA"), kDropped},

        // Contest loggers' XML.
        {"contactinfo, CW on 3.5", contactInfo(kCwOn80),
         record("<call:6>DL1ABC <qso_date:8>20241123 <time_on:6>074512 <band:3>80m <freq:7>3.52519 "
                "<freq_rx:7>3.52519 <mode:2>CW <rst_sent:3>599 <rst_rcvd:3>599 <station_callsign:6>EA4XYZ "
                "<srx_string:2>14 <contest_id:6>CQWWCW <eor>")},
        {"contactinfo, USB on 14", contactInfo(kUsbOn20),
         record("<call:9>EA8/G4ABC <qso_date:8>20240601 <time_on:6>235905 <band:3>20m <freq:6>14.195 "
                "<freq_rx:6>14.200 <mode:3>USB <rst_sent:2>59 <rst_rcvd:2>57 <stx:2>12 <srx:3>345 "
                "<station_callsign:6>EA4XYZ <gridsquare:4>IL18 <name:4>Jos\xC3\xA9 <qth:5>\xC3\x81vila "
                "<comment:16>Buen QSO & 73 \xF0\x9F\x93\xBB <contest_id:2>DX <tx_pwr:3>100 <eor>")},
        {"contactinfo, no declaration, odd values",
         "<contactinfo><call>K1AB</call><timestamp>2024-02-30 10:00:00</timestamp><band>0</band>"
         "<rxfreq>0</rxfreq><txfreq>14.2</txfreq></contactinfo>",
         record("<call:4>K1AB <eor>")},
        {"contactinfo without call", contactInfo("<call></call><band>14</band>"),
         unreadable("contacto sin indicativo")},
        {"contactinfo cut short", contactInfo(kCwOn80).chopped(20), kNotWellFormed},
        {"contactreplace", contactInfo(kCwOn80, "contactreplace"), kDropped},
        {"contactdelete", contactInfo("<call>DL1ABC</call>", "contactdelete"), kDropped},
        {"AppInfo", contactInfo("<dbname>contest.s3db</dbname><contestnr>73</contestnr>", "AppInfo"), kDropped},
        {"RadioInfo",
         contactInfo("<RadioNr>1</RadioNr><Freq>1402500</Freq><TXFreq>1402500</TXFreq><Mode>CW</Mode>", "RadioInfo"),
         kDropped},
        {"RadioInfo cut short", contactInfo("<RadioNr>1</RadioNr>", "RadioInfo").left(60), kDropped},
        {"spot", contactInfo("<dxcall>K1AB</dxcall>", "spot"), kDropped},
        {"any other well-formed root", "<a>b</a>", kDropped},
        {"declaration, then junk", "<?xml version=\"1.0\"?><call:4>K1AB<eor>", kDropped},
        {"DTD",
         "<?xml version=\"1.0\"?><!DOCTYPE contactinfo [<!ENTITY a \"aaaaaaaaaa\">]>"
         "<contactinfo><call>&a;</call></contactinfo>",
         kDropped},
        {"DTD without declaration", "<!DOCTYPE contactinfo><contactinfo><call>K1AB</call></contactinfo>", kDropped},
        {"undeclared entity", contactInfo("<call>&a;</call>"), kNotWellFormed},

        // ADIF escaped inside XML.
        {"QsoLoggedInfoAdif",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QsoLoggedInfoAdif>\n<ADIF>&lt;call:4&gt;K1AB "
         "&lt;name:4&gt;Jos\xC3\xA9 &lt;comment:5&gt;&quot;a&amp;b&quot; &lt;eor&gt;\n</ADIF>\n</QsoLoggedInfoAdif>\n",
         record("<call:4>K1AB <name:4>Jos\xC3\xA9 <comment:5>\"a&b\" <eor>")},
        {"QsoLoggedInfoAdif, CDATA and header",
         "<QsoLoggedInfoAdif><app>x</app><ADIF><![CDATA[<adif_ver:5>3.1.4<eoh>\n<call:4>K1AB<eor>]]></ADIF>"
         "</QsoLoggedInfoAdif>",
         record("<call:4>K1AB<eor>")},
        {"QsoLoggedInfoAdif without ADIF", "<QsoLoggedInfoAdif><call>K1AB</call></QsoLoggedInfoAdif>", kNoRecord},
        {"QsoLoggedInfoAdif, empty ADIF", "<QsoLoggedInfoAdif><ADIF>\n</ADIF></QsoLoggedInfoAdif>", kNoRecord},
        {"QsoLoggedInfoAdif not well-formed", "<QsoLoggedInfoAdif><ADIF>&lt;call:4&gt;K1AB</ADIF>", kNotWellFormed},

        // Everything else goes on as sent.
        {"plain ADIF", "<call:4>K1AB <band:3>20m <eor>\r\n", kAsSent},
        {"plain ADIF, upper case", "<CALL:4>K1AB<EOR>", kAsSent},
        {"plain ADIF, Windows-1252",
         "<name:4>Pe\xF1"
         "a<eor>",
         kAsSent},
        {"plain ADIF with a header", "Log export\n<adif_ver:5>3.1.0<eoh>\n<call:4>K1AB<eor>", kAsSent},
        {"end of record alone", "<eor>", kAsSent},
        {"empty", QByteArray(), kAsSent},
        {"text", "hello", kAsSent},
        {"NUL", QByteArray("\0", 1), kAsSent},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expectDecoded(row.datagram, row.expected);
    }
}

// Loggers that write the system code page: some declare it, some declare
// UTF-8 or nothing at all. Every one of these is a QSO to forward.
TEST(DatagramDecoder, ReadsWindows1252BytesInEveryFormat) {
    // A contact named Muñoz (0xF1) with a comment in quotes and euros (0x93 0x94 0x80).
    const auto contact = [](const QByteArray& declaration) {
        return declaration + "<contactinfo><call>EA4XYZ</call><name>Mu\xF1oz</name>"
                             "<comment>\x93QRP\x94 5 \x80</comment></contactinfo>";
    };
    const auto qsoLoggedInfo = [](const QByteArray& declaration) {
        return declaration + "<QsoLoggedInfoAdif><ADIF>&lt;call:6&gt;EA4XYZ &lt;name:5&gt;Mu\xF1oz &lt;eor&gt;"
                             "</ADIF></QsoLoggedInfoAdif>";
    };
    const char* const kContact =
        "<call:6>EA4XYZ <name:5>Mu\xC3\xB1oz <comment:9>\xE2\x80\x9CQRP\xE2\x80\x9D 5 \xE2\x82\xAC <eor>";
    const char* const kMunoz = "<call:6>EA4XYZ <name:5>Mu\xC3\xB1oz <eor>";
    const QByteArray utf16 = [] {
        const QString text = u("<?xml version=\"1.0\" encoding=\"utf-16\"?><contactinfo><call>EA4XYZ</call>"
                               "<name>Mu\xC3\xB1oz</name></contactinfo>");
        return QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    }();

    const struct {
        const char* name;
        QByteArray datagram;
        const char* record;
    } rows[] = {
        {"contactinfo, no declaration", contact(""), kContact},
        {"contactinfo, declaration without encoding", contact("<?xml version=\"1.0\"?>"), kContact},
        {"contactinfo, declares UTF-8", contact("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"), kContact},
        {"contactinfo, declares windows-1252", contact("<?xml version=\"1.0\" encoding=\"windows-1252\"?>"), kContact},
        {"contactinfo, declares ISO-8859-1, in single quotes",
         contact("<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?>"), kContact},
        {"contactinfo, declares UTF-16 but sent in 8 bits", contact("<?xml version=\"1.0\" encoding=\"utf-16\"?>"),
         kContact},
        {"contactinfo, declares an encoding nobody knows", contact("<?xml version=\"1.0\" encoding=\"x-logger\"?>"),
         kContact},
        {"contactinfo, UTF-8 byte order mark", contact("\xEF\xBB\xBF<?xml version=\"1.0\"?>"), kContact},
        // By the encoding it declares, not as Windows-1252: 0xA4 is the euro sign here.
        {"contactinfo, declares ISO-8859-15",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><contactinfo><call>EA4XYZ</call>"
         "<comment>5\xA4</comment></contactinfo>",
         "<call:6>EA4XYZ <comment:2>5\xE2\x82\xAC <eor>"},
        {"contactinfo in UTF-16 with a byte order mark", utf16, kMunoz},
        {"QsoLoggedInfoAdif, no declaration", qsoLoggedInfo(""), kMunoz},
        {"QsoLoggedInfoAdif, declares UTF-8", qsoLoggedInfo("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"), kMunoz},
        {"QsoLoggedInfoAdif, declares Windows-1252",
         qsoLoggedInfo("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n"), kMunoz},
        {"type 12", loggedAdifMessage("<EOH><call:6>EA4XYZ <name:5>Mu\xF1oz <eor>"), kMunoz},
        {"type 12, one bad sequence among UTF-8: all of it Windows-1252",
         loggedAdifMessage("<EOH><name:4>Jos\xC3\xA9 <qth:5>Mu\xF1oz <eor>"),
         "<name:4>Jos\xC3\x83\xC2\xA9 <qth:5>Mu\xC3\xB1oz <eor>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expectDecoded(row.datagram, record(row.record));
    }
}

// A logged QSO cut short is told, never dropped, and its XML never goes on as
// sent; before its type is known a binary message is just dropped.
TEST(DatagramDecoder, TellsOfALoggedQsoCutShortAtAnyByte) {
    const QByteArray message = loggedAdifMessage(kWsjtAdif);
    ASSERT_EQ(decodeSenderDatagram(message).outcome, Outcome::Record);
    // Offset 0 is the empty datagram, which plain ADIF senders may send too.
    constexpr qsizetype kHeaderSize = 12; // magic, schema, type
    for (qsizetype size = 1; size < message.size(); ++size) {
        SCOPED_TRACE(size);
        expectDecoded(message.left(size), size < kHeaderSize ? kDropped : kCutShort);
    }

    const struct {
        QByteArray document;
        const char* rootTag;
    } documents[] = {
        {contactInfo("<call>EA4XYZ</call><name>Mu\xF1oz</name>"), "<contactinfo>"},
        {"<contactinfo><call>EA4XYZ</call><name>Mu\xF1oz</name></contactinfo>", "<contactinfo>"},
        {"<?xml version=\"1.0\"?><QsoLoggedInfoAdif><ADIF>&lt;call:6&gt;EA4XYZ &lt;eor&gt;</ADIF>"
         "</QsoLoggedInfoAdif>",
         "<QsoLoggedInfoAdif>"},
    };
    for (const auto& [document, rootTag] : documents) {
        SCOPED_TRACE(document.toStdString());
        ASSERT_EQ(decodeSenderDatagram(document).outcome, Outcome::Record);
        const qsizetype afterRootTag = document.indexOf(rootTag) + qstrlen(rootTag);
        const qsizetype rootEndTag = document.lastIndexOf("</");
        for (qsizetype size = 1; size < rootEndTag; ++size) {
            SCOPED_TRACE(size);
            const DecodedDatagram decoded = decodeSenderDatagram(document.left(size));
            if (size >= afterRootTag) {
                EXPECT_EQ(decoded.outcome, Outcome::Unreadable);
            } else if (document.startsWith("<?") && size >= 2) {
                EXPECT_EQ(decoded.outcome, Outcome::Dropped);
            }
            EXPECT_TRUE(decoded.record.isEmpty());
        }
    }
}

} // namespace
} // namespace mvkl
