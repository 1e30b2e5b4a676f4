#pragma once

#include <QString>

#include <utility> // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mvkl {

// The HTTP client's TLS settings: TLS 1.2 or later; the server's certificate
// chain checked against the system's trust store, and its name or address
// against the host as written. There is no way to turn the checks off. Keeps
// the latest session of each server so that a new connection can resume it.
// Thread-safe.
class TlsContext {
public:
    // extraCaFile: a PEM file of CAs trusted besides the system's. Tests only;
    // the program's settings never reach it. Throws HttpError when it can't be read.
    explicit TlsContext(const QString& extraCaFile = {});
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    boost::asio::ssl::context& context() { return m_context; }

    // Before the handshake on `ssl`: the name (sent as SNI) or IP literal the
    // certificate must match, and the session kept for serverKey, if any.
    // serverKey must outlive the connection: new sessions are kept under it.
    void prepare(SSL* ssl, const std::string& host, bool ipLiteral, const std::string* serverKey);

    // Why a handshake failed: the certificate check's verdict when it refused
    // the server ("certificate not trusted: self-signed certificate"), else
    // the error itself.
    static std::string failureReason(SSL* ssl, const boost::system::error_code& ec);
    // The certificate's fault in Spanish ("autofirmado"), empty when the check
    // passed or never ran.
    static std::string certificateProblem(SSL* ssl);
    // The same for a verdict of the certificate check.
    static std::string certificateProblemText(long verdict);

private:
    static int keepSession(SSL* ssl, SSL_SESSION* session);

    boost::asio::ssl::context m_context;
    std::mutex m_mutex; // guards m_sessions
    std::map<std::string, std::shared_ptr<SSL_SESSION>> m_sessions;
};

} // namespace mvkl
