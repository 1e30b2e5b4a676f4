#include "service/TlsContext.h"

#include "service/HttpClient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace mvkl {

namespace ssl = boost::asio::ssl;

namespace {

// Asio keeps its own callbacks in the app data of both SSL and SSL_CTX: ours
// go in slots of their own.
int contextSlot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

int connectionSlot() {
    static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

} // namespace

TlsContext::TlsContext(const QString& extraCaFile) : m_context(ssl::context::tls_client) {
    SSL_CTX* native = m_context.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    m_context.set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    m_context.set_default_verify_paths(ec); // a machine without CAs still runs: every server is refused
    if (!extraCaFile.isEmpty()) {
        m_context.load_verify_file(extraCaFile.toStdString(), ec);
        if (ec)
            throw HttpError("tls: can't read " + extraCaFile.toStdString() + ": " + ec.message(),
                            HttpError::Kind::TlsOther);
    }
    // Sessions are kept here, per server, rather than in OpenSSL's cache,
    // which a client can't look up by server.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(native, &TlsContext::keepSession);
    SSL_CTX_set_ex_data(native, contextSlot(), this);
}

void TlsContext::prepare(SSL* ssl, const std::string& host, bool ipLiteral, const std::string* serverKey) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (ipLiteral) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    SSL_set_ex_data(ssl, connectionSlot(), const_cast<std::string*>(serverKey));
    std::shared_ptr<SSL_SESSION> kept;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_sessions.find(*serverKey); it != m_sessions.end())
            kept = it->second;
    }
    // Again a copy, for the same reason as in keepSession.
    if (SSL_SESSION* copy = kept ? SSL_SESSION_dup(kept.get()) : nullptr) {
        SSL_set_session(ssl, copy);
        SSL_SESSION_free(copy);
    }
}

int TlsContext::keepSession(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextSlot()));
    const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, connectionSlot()));
    if (!self || !key)
        return 0;
    // A copy: OpenSSL marks the connection's own session unusable when the
    // connection is closed without a TLS goodbye, as ours are.
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (!copy)
        return 0;
    std::lock_guard lock(self->m_mutex);
    self->m_sessions[*key] = std::shared_ptr<SSL_SESSION>(copy, SSL_SESSION_free);
    return 0; // the original stays OpenSSL's
}

std::string TlsContext::certificateProblem(SSL* ssl) {
    return certificateProblemText(ssl ? SSL_get_verify_result(ssl) : X509_V_OK);
}

std::string TlsContext::certificateProblemText(long verdict) {
    switch (verdict) {
    case X509_V_OK:
        return {};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "autofirmado";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "no es de este servidor";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "caducado";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "aún no es válido";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return "emisor desconocido";
    default:
        return std::string("no es de confianza (") + X509_verify_cert_error_string(verdict) + ")";
    }
}

std::string TlsContext::failureReason(SSL* ssl, const boost::system::error_code& ec) {
    const long verdict = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
    switch (verdict) {
    case X509_V_OK:
        return ec.message();
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "certificate not valid for this host";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "certificate expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certificate not yet valid";
    default:
        return std::string("certificate not trusted: ") + X509_verify_cert_error_string(verdict);
    }
}

} // namespace mvkl
