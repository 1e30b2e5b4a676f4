#pragma once

#include <QByteArray>

#include <chrono>
#include <stdexcept>
#include <string>

namespace mvkl {

// Any failed request: no host, name not resolved, refused or broken
// connection, time limit passed, malformed answer, or a status outside
// 200-299 (its body read and dropped; redirects are never followed; 1xx
// answers before the real one are skipped, 101 fails). The connection is
// closed after any failure. what() names the step that failed; the rest keeps
// the facts a reason for the user is made of (FailureReason).
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        Address,            // the address itself is unusable
        NoConnection,       // refused, unreachable
        NameNotResolved,    // the host name has no address
        TimeLimit,          // connecting or the answer took longer than allowed
        BrokenBeforeAnswer, // the connection ended before any byte of the answer
        TlsCertificate,     // the server's certificate was refused
        TlsOther,           // any other TLS failure
        BadAnswer,          // an answer cut short, too large or not HTTP
        Status,             // a status outside 200-299
    };

    explicit HttpError(const std::string& what, Kind kind = Kind::BadAnswer) : std::runtime_error(what), m_kind(kind) {}

    Kind kind() const { return m_kind; }
    // The system's or the TLS library's word for it, or for TlsCertificate
    // the certificate's fault in Spanish ("autofirmado").
    const std::string& detail() const { return m_detail; }
    std::chrono::milliseconds limit() const { return m_limit; } // for TimeLimit, when known
    int status() const { return m_status; }                     // for Status
    const QByteArray& body() const { return m_body; }           // for Status: the start of the body
    const QByteArray& contentType() const { return m_contentType; }
    const QByteArray& location() const { return m_location; } // for Status: the Location header

    HttpError& setDetail(std::string detail) {
        m_detail = std::move(detail);
        return *this;
    }
    HttpError& setLimit(std::chrono::milliseconds limit) {
        m_limit = limit;
        return *this;
    }
    HttpError& setAnswer(int status, QByteArray body, QByteArray contentType, QByteArray location) {
        m_status = status;
        m_body = std::move(body);
        m_contentType = std::move(contentType);
        m_location = std::move(location);
        return *this;
    }

private:
    Kind m_kind;
    std::string m_detail;
    std::chrono::milliseconds m_limit{0};
    int m_status = 0;
    QByteArray m_body;
    QByteArray m_contentType;
    QByteArray m_location;
};

} // namespace mvkl
