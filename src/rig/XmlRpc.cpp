#include "rig/XmlRpc.h"

#include <QDomDocument>
#include <QXmlStreamReader>

#include <cmath>

namespace mvkl {

namespace {

[[noreturn]] void fail(const QString& reason) {
    throw XmlRpcError(reason.toStdString());
}

// Whatever answers on the daemon's port could send anything: a document type
// is the door to entity expansion and external files, and deep nesting makes
// the DOM recurse without end. Both are refused before the DOM sees the text.
void refuseDangerousMarkup(const QByteArray& body) {
    QXmlStreamReader reader(body);
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            fail(QStringLiteral("document type"));
        if (token == QXmlStreamReader::StartElement && ++depth > kXmlRpcMaxDepth)
            fail(QStringLiteral("nested too deep"));
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    if (reader.hasError())
        fail(QStringLiteral("not well-formed: ") + reader.errorString());
}

QDomElement onlyChild(const QDomElement& parent, const QString& name) {
    const QDomElement child = parent.firstChildElement(name);
    if (child.isNull())
        fail(QStringLiteral("no <%1> in <%2>").arg(name, parent.tagName()));
    return child;
}

// A <value>: its type's element, or text alone for a string.
QDomElement typeOf(const QDomElement& value) {
    return value.firstChildElement();
}

QString scalarText(const QDomElement& value) {
    const QDomElement type = typeOf(value);
    if (type.isNull())
        return value.text();
    const QString name = type.tagName();
    if (name == QLatin1String("string"))
        return type.text();
    if (name == QLatin1String("i4") || name == QLatin1String("int") || name == QLatin1String("i8") ||
        name == QLatin1String("double") || name == QLatin1String("boolean"))
        return type.text().trimmed();
    if (name == QLatin1String("nil"))
        return {};
    fail(QStringLiteral("not a scalar: <%1>").arg(name));
}

QString memberText(const QDomElement& structure, const QString& member) {
    for (QDomElement m = structure.firstChildElement(QStringLiteral("member")); !m.isNull();
         m = m.nextSiblingElement(QStringLiteral("member"))) {
        if (m.firstChildElement(QStringLiteral("name")).text().trimmed() == member)
            return scalarText(onlyChild(m, QStringLiteral("value")));
    }
    return {};
}

} // namespace

XmlRpcParam XmlRpcParam::real(double value) {
    return {Type::Double, QString::number(value, 'f', std::trunc(value) == value ? 0 : 6)};
}

QByteArray xmlRpcCall(const QString& method, const std::vector<XmlRpcParam>& params) {
    QDomDocument dom;
    dom.appendChild(dom.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\"")));
    QDomElement call = dom.createElement(QStringLiteral("methodCall"));
    dom.appendChild(call);
    QDomElement name = dom.createElement(QStringLiteral("methodName"));
    name.appendChild(dom.createTextNode(method));
    call.appendChild(name);
    // A call without parameters has no <params>, as the daemons' own clients send it.
    if (params.empty())
        return dom.toByteArray(-1);
    QDomElement list = dom.createElement(QStringLiteral("params"));
    call.appendChild(list);
    for (const XmlRpcParam& p : params) {
        QDomElement param = dom.createElement(QStringLiteral("param"));
        QDomElement value = dom.createElement(QStringLiteral("value"));
        QDomElement typed = dom.createElement(p.type == XmlRpcParam::Type::Int      ? QStringLiteral("i4")
                                              : p.type == XmlRpcParam::Type::Double ? QStringLiteral("double")
                                                                                    : QStringLiteral("string"));
        typed.appendChild(dom.createTextNode(p.text));
        value.appendChild(typed);
        param.appendChild(value);
        list.appendChild(param);
    }
    return dom.toByteArray(-1);
}

XmlRpcAnswer parseXmlRpcAnswer(const QByteArray& body) {
    refuseDangerousMarkup(body);
    QDomDocument dom;
    QString reason;
    if (!dom.setContent(body, &reason))
        fail(QStringLiteral("not well-formed: ") + reason);
    const QDomElement root = dom.documentElement();
    if (root.tagName() != QLatin1String("methodResponse"))
        fail(QStringLiteral("not a methodResponse"));

    XmlRpcAnswer answer;
    if (const QDomElement fault = root.firstChildElement(QStringLiteral("fault")); !fault.isNull()) {
        const QDomElement structure = typeOf(onlyChild(fault, QStringLiteral("value")));
        if (structure.tagName() != QLatin1String("struct"))
            fail(QStringLiteral("a fault without its struct"));
        answer.fault = true;
        answer.value = memberText(structure, QStringLiteral("faultString")).simplified();
        answer.faultCode = memberText(structure, QStringLiteral("faultCode")).toInt();
        return answer;
    }
    const QDomElement params = onlyChild(root, QStringLiteral("params"));
    const QDomElement param = params.firstChildElement(QStringLiteral("param"));
    if (param.isNull())
        return answer; // a method that returns nothing
    const QDomElement value = onlyChild(param, QStringLiteral("value"));
    const QDomElement type = typeOf(value);
    if (!type.isNull() && type.tagName() == QLatin1String("array")) {
        const QDomElement data = onlyChild(type, QStringLiteral("data"));
        for (QDomElement item = data.firstChildElement(QStringLiteral("value")); !item.isNull();
             item = item.nextSiblingElement(QStringLiteral("value")))
            answer.items.append(scalarText(item));
        return answer;
    }
    answer.value = scalarText(value);
    return answer;
}

} // namespace mvkl
