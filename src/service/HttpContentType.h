#pragma once

#include <QByteArray>

namespace mvkl {

// A Content-Type value split into media type and charset. Pure; any thread.
struct HttpContentType {
    QByteArray mediaType; // lower case, e.g. "text/xml"; empty when absent
    QByteArray charset;   // the charset parameter unquoted, as sent; empty when absent

    static HttpContentType parse(const QByteArray& value);

    // text/xml, application/xml and every "+xml" type.
    bool isXml() const;
};

// The encoding named by an XML declaration at the start of `body`
// (`<?xml version="1.0" encoding="..."?>`), empty when there is none.
QByteArray xmlDeclaredEncoding(const QByteArray& body);

} // namespace mvkl
