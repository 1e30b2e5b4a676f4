#include "rig/XmlRpc.h"

#include <gtest/gtest.h>

#include <optional>

namespace mvkl {
namespace {

TEST(XmlRpc, CallDocuments) {
    const struct {
        QString method;
        std::vector<XmlRpcParam> params;
        std::string expected;
    } cases[] = {
        {"rig.get_vfo", {}, "<?xml version=\"1.0\"?>\n<methodCall><methodName>rig.get_vfo</methodName></methodCall>"},
        {"rig.set_vfo",
         {XmlRpcParam::real(14074000)},
         "<?xml version=\"1.0\"?>\n<methodCall><methodName>rig.set_vfo</methodName><params><param><value><double>"
         "14074000</double></value></param></params></methodCall>"},
        {"x",
         {XmlRpcParam::real(0.5), XmlRpcParam::integer(-7), XmlRpcParam::string("A<&>\"B")},
         "<?xml version=\"1.0\"?>\n<methodCall><methodName>x</methodName><params>"
         "<param><value><double>0.500000</double></value></param>"
         "<param><value><i4>-7</i4></value></param>"
         "<param><value><string>A&lt;&amp;>\"B</string></value></param></params></methodCall>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmlRpcCall(c.method, c.params).toStdString(), c.expected) << c.method.toStdString();
}

// nullopt: XmlRpcError.
std::optional<XmlRpcAnswer> parse(const QByteArray& body) {
    try {
        return parseXmlRpcAnswer(body);
    } catch (const XmlRpcError&) {
        return std::nullopt;
    }
}

QByteArray response(const QByteArray& inner) {
    return "<?xml version=\"1.0\"?>\r\n<methodResponse>" + inner + "</methodResponse>\r\n";
}

QByteArray param(const QByteArray& value) {
    return response("<params><param>\r\n\t<value>" + value + "</value>\r\n</param></params>");
}

TEST(XmlRpc, Answers) {
    const auto value = [](QString text) {
        XmlRpcAnswer a;
        a.value = std::move(text);
        return std::optional<XmlRpcAnswer>(a);
    };
    const auto items = [](QStringList list) {
        XmlRpcAnswer a;
        a.items = std::move(list);
        return std::optional<XmlRpcAnswer>(a);
    };
    const auto fault = [](int code, QString text) {
        XmlRpcAnswer a;
        a.fault = true;
        a.faultCode = code;
        a.value = std::move(text);
        return std::optional<XmlRpcAnswer>(a);
    };
    const std::optional<XmlRpcAnswer> unreadable;
    const QByteArray faultStruct =
        "<fault><value><struct><member><name>faultCode</name><value><int>-32601</int></value></member>"
        "<member><name>faultString</name><value><string>unknown method name</string></value></member>"
        "</struct></value></fault>";
    const struct {
        QByteArray body;
        std::optional<XmlRpcAnswer> expected;
    } cases[] = {
        {param("14074000"), value("14074000")}, // untyped: a string
        {param("<string>USB-D</string>"), value("USB-D")},
        {param("<i4> 100 </i4>"), value("100")},
        {param("<int>1</int>"), value("1")},
        {param("<double>14074000.000000</double>"), value("14074000.000000")},
        {param("<boolean>1</boolean>"), value("1")},
        {param(""), value("")},
        {param("<nil/>"), value("")},
        {response("<params></params>"), value("")},
        {param("<array><data><value>LSB</value><value><string>USB</string></value></data></array>"),
         items({"LSB", "USB"})},
        {param("<array><data></data></array>"), items({})},
        {response(faultStruct), fault(-32601, "unknown method name")},
        {response("<fault><value><struct><member><name>faultString</name><value>no\n rig</value></member>"
                  "</struct></value></fault>"),
         fault(0, "no rig")},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><methodResponse><params><param><value>a\xf1o</value>"
         "</param></params></methodResponse>",
         value(QString::fromUtf8("a\xc3\xb1o"))},
        // Not an answer.
        {"", unreadable},
        {"RPRT 0\n", unreadable},
        {"<html><body>Not found</body></html>", unreadable},
        {response(""), unreadable},
        {response("<params><param><value>1</value></param>"), unreadable}, // cut short
        {param("<struct><member><name>a</name><value>1</value></member></struct>"), unreadable},
        {response("<fault><value>boom</value></fault>"), unreadable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.body), c.expected) << c.body.toStdString();
}

TEST(XmlRpc, RefusesADocumentTypeAndDeepNesting) {
    const QByteArray entities = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\">"
                                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                                "<methodResponse><params><param><value>&b;</value></param></params></methodResponse>";
    EXPECT_THROW(parseXmlRpcAnswer(entities), XmlRpcError);

    QByteArray deep = "<methodResponse><params><param><value>";
    for (int i = 0; i < 10'000; ++i)
        deep += "<array><data><value>";
    EXPECT_THROW(parseXmlRpcAnswer(deep), XmlRpcError);
}

} // namespace
} // namespace mvkl
