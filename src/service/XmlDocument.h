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
// on. Never loads external entities or DTDs; entity expansion is bounded.
// One thread at a time.
class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();

    void open();   // an open document stays as it is
    void close();  // drops what it holds
    bool isOpen() const;

    // Replaces the content. Empty text gives an empty document; text that is
    // not well-formed XML throws XmlError (reason, "Line: N", the line's
    // first 40 characters) and leaves the document closed. Any encoding
    // declaration is ignored: the text is already text.
    void loadFromText(const QString& text);

    // The root element named `name`; created when the document has no root,
    // XmlError `Node "name" not found` when the root has another name.
    XmlElement documentElement(const QString& name);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    friend class XmlElement;
};

// A handle on one element of an XmlDocument (valid while the document holds it).
class XmlElement {
public:
    // The first child whose qualified or local name equals `name`; an empty
    // child of that name is created when there is none.
    XmlElement child(const QString& name);

    // Empty without children; the text of a single text or CDATA child; else
    // XmlError `Element "name" does not contain a single text node`.
    QString text() const;

    // text() converted for the key check's result: XmlError "Could not convert
    // variant of type (Null) into type (String)" when the text is empty.
    QString value() const;

    struct Impl;
    explicit XmlElement(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace mvkl
