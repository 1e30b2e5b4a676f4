#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

namespace mvkl {

// Parse errors and lookup errors of XmlDocument. what() is UTF-8.
class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XmlElement;

// An XML document over QtXml's DOM, with the lookup rules the key check relies
// on. Refuses any document type declaration, so it never loads external
// entities or DTDs, never reaches files or the network and knows only the
// predefined entities; refuses elements nested deeper than kMaxDepth. Whitespace-only
// text is dropped. One thread at a time.
class XmlDocument {
public:
    static constexpr int kMaxDepth = 64; // the root element is level 1

    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    void open();  // an open document stays as it is; a closed one opens empty
    void close(); // drops what it holds
    bool isOpen() const;

    // Replaces the content and leaves the document open. Empty text gives an
    // empty document; text that is not well-formed XML, or that holds a
    // document type declaration or nesting past kMaxDepth, throws XmlError
    // (reason, "Line: N", the line's first 40 characters, one per line) and
    // leaves the document closed. Any encoding declaration is ignored: the
    // text is already text.
    void loadFromText(const QString& text);

    // The root element named `name` (qualified or local name); created when
    // the document has no root, XmlError `Node "name" not found` when the root
    // has another name. XmlError when the document is closed.
    XmlElement documentElement(const QString& name);

    // The document written out as XML text (empty when closed).
    QString toText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A handle on one element of an XmlDocument; it keeps the element's tree alive
// even after the document has been closed or reloaded.
class XmlElement {
public:
    // The first child element, in document order, whose qualified or local
    // name equals `name` (case-sensitive); an empty child of that name is
    // appended when there is none.
    XmlElement child(const QString& name);

    // Empty without children; the text of a single text or CDATA child; else
    // XmlError `Element "name" does not contain a single text node`.
    QString text() const;

    // text(), where empty text counts as no value: XmlError "Could not convert
    // variant of type (Null) into type (String)".
    QString value() const;

    struct Impl;
    explicit XmlElement(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace mvkl
