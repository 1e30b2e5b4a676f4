#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace mvkl {

// XML-RPC messages, as far as a rig daemon's calls go: scalar parameters;
// an answer that is a scalar, an array of scalars or a fault. Built and read
// with Qt's DOM; an answer with a document type, or nested deeper than
// kMaxDepth, is refused unread. Pure; any thread.

struct XmlRpcParam {
    enum class Type { String, Int, Double };
    Type type = Type::String;
    QString text; // as it goes between the type's tags: "14074000", "USB"

    static XmlRpcParam string(const QString& text) { return {Type::String, text}; }
    static XmlRpcParam integer(long long value) { return {Type::Int, QString::number(value)}; }
    static XmlRpcParam real(double value); // with no exponent, as XML-RPC wants
};

// The methodCall document, UTF-8, with its XML declaration.
QByteArray xmlRpcCall(const QString& method, const std::vector<XmlRpcParam>& params = {});

struct XmlRpcAnswer {
    bool fault = false;
    QString value;     // a scalar's text ("" for none or nil); the faultString of a fault
    QStringList items; // an array's scalars, as text
    int faultCode = 0;

    bool operator==(const XmlRpcAnswer&) const = default;
};

// Not an XML-RPC answer: not well-formed, a document type, too deep, or
// neither params nor fault inside a methodResponse.
class XmlRpcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

XmlRpcAnswer parseXmlRpcAnswer(const QByteArray& body);

constexpr int kXmlRpcMaxDepth = 32;

} // namespace mvkl
