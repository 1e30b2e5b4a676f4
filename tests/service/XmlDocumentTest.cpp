#include "service/XmlDocument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

#include <string>

namespace mvkl {
namespace {

using ::testing::HasSubstr;

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const XmlError& e) {
        return e.what();
    }
    return "(no error)";
}

// "<auth>" + inner + "</auth>", loaded, and the text of its "status".
std::string statusText(const QString& inner) {
    XmlDocument xml;
    xml.loadFromText(QStringLiteral("<auth>") + inner + QStringLiteral("</auth>"));
    try {
        return xml.documentElement("auth").child("status").text().toStdString();
    } catch (const XmlError& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(XmlDocument, TextOfAnElement) {
    const std::string notSingle = "error: Element \"status\" does not contain a single text node";
    const struct {
        QString inner;
        std::string expected;
    } cases[] = {
        {"<status>ok</status>", "ok"},
        {"<status/>", ""},
        {"", ""},                       // missing: created empty
        {"<status>  \n </status>", ""}, // whitespace-only text is dropped
        {"<status> ok </status>", " ok "},
        {"<status><![CDATA[a<b]]></status>", "a<b"},
        {"<status>&#225;&amp;&lt;</status>", "\xC3\xA1&<"},
        {"<status>ok<!--note--></status>", notSingle},
        {"<status><!--note--></status>", notSingle},
        {"<status><?pi x?></status>", notSingle},
        {"<status><x>ok</x></status>", notSingle},
        {"<status>a<![CDATA[b]]></status>", notSingle},
        {"<x:status xmlns:x='urn:x'><y/></x:status>",
         "error: Element \"x:status\" does not contain a single text node"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusText(c.inner), c.expected) << c.inner.toStdString();
}

TEST(XmlDocument, ValueTreatsEmptyTextAsNoValue) {
    XmlDocument xml;
    xml.loadFromText("<auth><status/><message>hola</message></auth>");
    XmlElement auth = xml.documentElement("auth");
    EXPECT_EQ(auth.child("message").value(), "hola");
    EXPECT_EQ(errorOf([&] { auth.child("status").value(); }),
              "Could not convert variant of type (Null) into type (String)");
}

TEST(XmlDocument, ChildLookupTakesFirstByQualifiedOrLocalName) {
    XmlDocument xml;
    xml.loadFromText("<a:auth xmlns:a='urn:a' xmlns:b='urn:b'>"
                     "<b:status>first</b:status><status>second</status><Message>M</Message></a:auth>");
    XmlElement auth = xml.documentElement("auth");
    EXPECT_EQ(auth.child("status").text(), "first");
    EXPECT_EQ(auth.child("b:status").text(), "first");
    EXPECT_EQ(xml.documentElement("a:auth").child("status").text(), "first");

    // Names are case-sensitive: a missing child is appended once, then found.
    EXPECT_EQ(auth.child("message").text(), "");
    EXPECT_EQ(auth.child("message").text(), "");
    EXPECT_EQ(xml.toText().count("<message/>"), 1);
    EXPECT_TRUE(xml.toText().endsWith("<Message>M</Message><message/></a:auth>")) << xml.toText().toStdString();
}

TEST(XmlDocument, TopLevelLookup) {
    XmlDocument xml;
    xml.loadFromText("");
    EXPECT_TRUE(xml.isOpen());
    EXPECT_EQ(xml.documentElement("auth").child("status").text(), "");
    EXPECT_EQ(xml.toText(), "<auth><status/></auth>");

    xml.loadFromText("<?xml version='1.0'?><!-- c --><html><auth/></html>");
    EXPECT_EQ(errorOf([&] { xml.documentElement("auth"); }), "Node \"auth\" not found");
    EXPECT_EQ(errorOf([&] { xml.documentElement("Html"); }), "Node \"Html\" not found");
    EXPECT_EQ(xml.toText().count("auth"), 1); // nothing created
}

TEST(XmlDocument, OpenAndClose) {
    XmlDocument xml;
    EXPECT_FALSE(xml.isOpen());
    EXPECT_EQ(errorOf([&] { xml.documentElement("auth"); }), "No active document");
    xml.loadFromText("<auth><status>ok</status></auth>");
    xml.open(); // already open: content stays
    EXPECT_EQ(xml.documentElement("auth").child("status").text(), "ok");

    XmlElement kept = xml.documentElement("auth");
    xml.close();
    EXPECT_FALSE(xml.isOpen());
    EXPECT_EQ(kept.child("status").text(), "ok"); // a handle outlives the close
    xml.open();
    EXPECT_EQ(xml.documentElement("auth").child("status").text(), ""); // opened empty
}

TEST(XmlDocument, EncodingDeclarationIsIgnored) {
    for (const char* encoding : {"UTF-8", "UTF-16", "ISO-8859-1", "windows-1252", "no-such-charset"}) {
        XmlDocument xml;
        xml.loadFromText(
            QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<auth><status>\u00E1\u20AC</status></auth>")
                .arg(encoding));
        EXPECT_EQ(xml.documentElement("auth").child("status").text(), QStringLiteral("\u00E1\u20AC")) << encoding;
    }
}

TEST(XmlDocument, ParseErrorNamesReasonLineAndSource) {
    const QString longLine = QStringLiteral("<p>0123456789012345678901234567890123456789xyz");
    const struct {
        QString text;
        int line;
        QString source; // first 40 characters of that line
    } cases[] = {
        {"<auth>\n<status>ok</status>\n<b></auth>", 3, "<b></auth>"},
        {"<auth>\r\n<status>\r</x></auth>", 3, "</x></auth>"},
        {QStringLiteral("\u00EF\u00BB\u00BF<auth/>"), 1,
         QStringLiteral("\u00EF\u00BB\u00BF<auth/>")}, // UTF-8 BOM as code-page text
        {"   ", 1, "   "},
        {" \n\t", 2, "\t"},
        {"<auth/>\n<auth/>", 2, "<auth/>"},
        {"<html><body>Not found<br></body></html>", 1, "<html><body>Not found<br></body></html>"},
        {"{\"status\": \"ok\"}", 1, "{\"status\": \"ok\"}"},
        {"<auth>&nbsp;</auth>", 1, "<auth>&nbsp;</auth>"},
        {"<a:auth/>", 1, "<a:auth/>"}, // undeclared prefix
        {"<auth>\n" + longLine, 2, longLine.left(40)},
    };
    for (const auto& c : cases) {
        XmlDocument xml;
        xml.loadFromText("<auth><status>old</status></auth>");
        const std::string message = errorOf([&] { xml.loadFromText(c.text); });
        const std::string tail = "\nLine: " + std::to_string(c.line) + "\n" + c.source.toStdString();
        ASSERT_GT(message.size(), tail.size()) << c.text.toStdString() << " -> " << message;
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << c.text.toStdString();
        EXPECT_EQ(message.find('\n'), message.size() - tail.size()) << "a one-line reason first: " << message;
        EXPECT_FALSE(xml.isOpen()) << c.text.toStdString();
        EXPECT_EQ(xml.toText(), "");
    }
}

TEST(XmlDocument, NulInTheSourceDoesNotCutTheMessage) {
    XmlDocument xml;
    const std::string message = errorOf([&] { xml.loadFromText(QStringLiteral("<auth>") + QChar(0) + "x</auth>"); });
    EXPECT_THAT(message, HasSubstr("\nLine: 1\n<auth>\xEF\xBF\xBDx</auth>"));
}

// The answer comes from a server the user named: it must not make us read
// local files, and entity references must not blow up in memory.
class XmlDocumentSafety : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QFile secret(m_dir.filePath("secret.txt"));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("<!ENTITY leak \"S3CR3T\">S3CR3T");
        secret.close();
        m_url = QUrl::fromLocalFile(secret.fileName()).toString();
    }

    QTemporaryDir m_dir;
    QString m_url;
};

TEST_F(XmlDocumentSafety, ExternalEntitiesAndDtdsAreNeverRead) {
    const QString answers[] = {
        "<!DOCTYPE auth [<!ENTITY xxe SYSTEM '" + m_url + "'>]><auth><status>&xxe;</status><message>m</message></auth>",
        "<!DOCTYPE auth SYSTEM '" + m_url + "'><auth><status>&leak;</status><message>m</message></auth>",
        "<!DOCTYPE auth [<!ENTITY % p SYSTEM '" + m_url +
            "'> %p;]><auth><status>&leak;</status><message>m</message></auth>",
        "<!DOCTYPE auth [<!ENTITY xxe SYSTEM '" + m_url + "'>]><auth status='&xxe;'><status>x&xxe;</status></auth>",
    };
    for (const QString& answer : answers) {
        XmlDocument xml;
        QString seen;
        try {
            xml.loadFromText(answer);
            XmlElement auth = xml.documentElement("auth");
            for (const char* name : {"status", "message"}) {
                try {
                    seen += auth.child(name).text();
                } catch (const XmlError& e) {
                    seen += QString::fromUtf8(e.what());
                }
            }
            seen += xml.toText();
        } catch (const XmlError& e) {
            seen += QString::fromUtf8(e.what());
        }
        EXPECT_FALSE(seen.contains("S3CR3T")) << seen.toStdString();
    }
}

TEST_F(XmlDocumentSafety, DocumentTypeDeclarationsAreRefused) {
    // Exponential entity expansion: ten levels of ten references each.
    QString laughs = "<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 9; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 '%2'>").arg(i).arg(QStringLiteral("&l%1;").arg(i - 1).repeated(10));
    // Quadratic: an entity just under Qt's own per-entity limit, referenced
    // often enough to expand to hundreds of megabytes; attribute defaults do
    // the same without any entity.
    const QString big = QString("x").repeated(4000);
    const struct {
        QString prolog;
        QString body;
    } cases[] = {
        {"<?xml version='1.0'?>\n<!DOCTYPE auth [" + laughs + "]>", "<auth><status>&l9;</status></auth>"},
        {"<!-- a -->\r\n<!DOCTYPE auth [<!ENTITY e '" + big + "'>]>",
         "<auth><status>" + QStringLiteral("&e;").repeated(100'000) + "</status></auth>"},
        {"\n<!DOCTYPE auth [<!ATTLIST s a CDATA '" + big + "'>]>",
         "<auth>" + QString("<s/>").repeated(100'000) + "</auth>"},
        {"<!DOCTYPE auth [<!ENTITY e 'ok'>]>", "<auth><status>&e;</status></auth>"},
        {"<!DOCTYPE auth>", "<auth><status>ok</status></auth>"},
    };
    for (const auto& c : cases) {
        XmlDocument xml;
        const std::string message = errorOf([&] { xml.loadFromText(c.prolog + c.body); });
        const int line = c.prolog.count('\n') + 1;
        EXPECT_THAT(message, HasSubstr("\nLine: " + std::to_string(line) + "\n<!DOCTYPE auth"))
            << message.substr(0, 200);
        EXPECT_FALSE(xml.isOpen());
    }
}

TEST(XmlDocument, NestingDeeperThan64LevelsIsRefused) {
    // `levels` elements, each inside the one before; the first on line 1, the
    // rest on line 2.
    auto nested = [](int levels) {
        QString text = QStringLiteral("<auth>\n");
        text += QStringLiteral("<e>").repeated(levels - 1) + QStringLiteral("</e>").repeated(levels - 1);
        return text + QStringLiteral("</auth>");
    };
    const struct {
        int levels;
        bool refused;
    } cases[] = {{2, false}, {64, false}, {65, true}, {200'000, true}};
    for (const auto& c : cases) {
        XmlDocument xml;
        const std::string message = errorOf([&] { xml.loadFromText(nested(c.levels)); });
        if (c.refused) {
            EXPECT_EQ(message, "Elements nested deeper than 64 levels are not allowed.\nLine: 2\n" +
                                   QStringLiteral("<e>").repeated(14).left(40).toStdString())
                << c.levels;
            EXPECT_FALSE(xml.isOpen()) << c.levels;
        } else {
            EXPECT_EQ(message, "(no error)") << c.levels;
            EXPECT_TRUE(xml.isOpen()) << c.levels;
        }
    }
    // Siblings are not nesting: a wide document is fine.
    XmlDocument wide;
    wide.loadFromText(QStringLiteral("<auth>") + QStringLiteral("<e/>").repeated(10'000) + QStringLiteral("</auth>"));
    EXPECT_TRUE(wide.isOpen());
}

} // namespace
} // namespace mvkl
