#include "service/XmlDocument.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace mvkl {

namespace {

[[noreturn]] void fail(const QString& message) {
    throw XmlError(message.toStdString());
}

// Line `number` (1-based) of `text`; CR LF, CR and LF each end a line, as
// they do for the parser's count.
QString sourceLine(const QString& text, int number) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = text.split(lineBreak);
    if (number < 1 || number > lines.size())
        return {};
    return lines.at(number - 1);
}

// The 1-based number of the line holding position `offset`.
int lineAt(const QString& text, qsizetype offset) {
    int line = 1;
    for (qsizetype i = 0; i < offset && i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n') ||
            (text.at(i) == QLatin1Char('\r') && (i + 1 >= text.size() || text.at(i + 1) != QLatin1Char('\n'))))
            ++line;
    }
    return line;
}

[[noreturn]] void failParse(const QString& text, const QString& reason, int line) {
    QString message = reason + QLatin1Char('\n') + QStringLiteral("Line: ") + QString::number(line) +
                      QLatin1Char('\n') + sourceLine(text, line).left(40);
    // what() is a C string: a NUL from the answer would cut the message short.
    message.replace(QChar(0), QChar::ReplacementCharacter);
    fail(message);
}

// An answer comes from whatever server the user named. A document type
// declaration is refused outright: it is the door to external entities and
// DTDs, and internal entities or attribute defaults can make a few bytes of
// answer expand into gigabytes. Deep nesting is refused too: the DOM builds
// and frees its tree recursively, so a few hundred kilobytes of start tags
// take minutes and then overflow the stack. Other faults are left for the
// DOM's own parse to report.
void refuseDangerousMarkup(const QString& text) {
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(true);
    qint64 tokenStart = 0;
    int depth = 0;
    // A token begins at the first non-blank after the previous one.
    auto lineOfToken = [&] {
        qsizetype at = tokenStart;
        while (at < text.size() && text.at(at).isSpace())
            ++at;
        return lineAt(text, at);
    };
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            failParse(text, QStringLiteral("A document type declaration is not allowed."), lineOfToken());
        if (token == QXmlStreamReader::StartElement && ++depth > XmlDocument::kMaxDepth)
            failParse(
                text,
                QStringLiteral("Elements nested deeper than %1 levels are not allowed.").arg(XmlDocument::kMaxDepth),
                lineOfToken());
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token == QXmlStreamReader::Invalid)
            return;
        tokenStart = reader.characterOffset();
    }
}

bool hasName(const QDomNode& node, const QString& name) {
    return !name.isEmpty() && (node.nodeName() == name || node.localName() == name);
}

} // namespace

struct XmlDocument::Impl {
    QDomDocument dom;
    bool open = false;
};

struct XmlElement::Impl {
    QDomDocument dom; // keeps the tree alive while the handle lives
    QDomElement element;
};

XmlDocument::XmlDocument() : m_impl(std::make_unique<Impl>()) {}

XmlDocument::~XmlDocument() = default;

void XmlDocument::open() {
    m_impl->open = true;
}

void XmlDocument::close() {
    m_impl->dom = QDomDocument();
    m_impl->open = false;
}

bool XmlDocument::isOpen() const {
    return m_impl->open;
}

void XmlDocument::loadFromText(const QString& text) {
    close();
    if (text.isEmpty()) {
        m_impl->open = true;
        return;
    }
    refuseDangerousMarkup(text);
    QDomDocument dom;
    QString reason;
    int line = 0;
    int column = 0;
    if (!dom.setContent(text, true, &reason, &line, &column))
        failParse(text, reason, line);
    m_impl->dom = dom;
    m_impl->open = true;
}

XmlElement XmlDocument::documentElement(const QString& name) {
    if (!m_impl->open)
        fail(QStringLiteral("No active document"));
    QDomElement root = m_impl->dom.documentElement();
    if (root.isNull()) {
        root = m_impl->dom.createElement(name);
        m_impl->dom.appendChild(root);
    } else if (!hasName(root, name)) {
        fail(QStringLiteral("Node \"%1\" not found").arg(name));
    }
    return XmlElement(std::make_shared<XmlElement::Impl>(XmlElement::Impl{m_impl->dom, root}));
}

QString XmlDocument::toText() const {
    return m_impl->open ? m_impl->dom.toString(-1) : QString();
}

XmlElement::XmlElement(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

XmlElement XmlElement::child(const QString& name) {
    QDomElement& element = m_impl->element;
    for (QDomElement c = element.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        if (hasName(c, name))
            return XmlElement(std::make_shared<Impl>(Impl{m_impl->dom, c}));
    }
    QDomElement created = m_impl->dom.createElement(name);
    element.appendChild(created);
    return XmlElement(std::make_shared<Impl>(Impl{m_impl->dom, created}));
}

QString XmlElement::text() const {
    const QDomNodeList children = m_impl->element.childNodes();
    if (children.isEmpty())
        return {};
    if (children.size() == 1) {
        const QDomNode only = children.at(0);
        if (only.nodeType() == QDomNode::TextNode || only.nodeType() == QDomNode::CDATASectionNode)
            return only.nodeValue();
    }
    fail(QStringLiteral("Element \"%1\" does not contain a single text node").arg(m_impl->element.nodeName()));
}

QString XmlElement::value() const {
    QString result = text();
    if (result.isEmpty())
        fail(QStringLiteral("Could not convert variant of type (Null) into type (String)"));
    return result;
}

} // namespace mvkl
