#include "support/TestPki.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace mvkl::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* step) {
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + step);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by issuerKey (issuer null: by itself).
Cert makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                     const CertificateRequest& request) {
    static long serial = 1;
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    using std::chrono::seconds;
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), std::chrono::duration_cast<seconds>(request.validFrom).count());
    X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                    std::chrono::duration_cast<seconds>(request.validFrom + request.validFor).count());
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (ca) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        std::string names;
        for (const auto& dns : request.dnsNames)
            names += (names.empty() ? "DNS:" : ",DNS:") + dns;
        for (const auto& ip : request.ipAddresses)
            names += (names.empty() ? "IP:" : ",IP:") + ip;
        if (!names.empty())
            addExtension(cert.get(), signer, NID_subject_alt_name, names);
    }
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer)
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string pemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

} // namespace

struct TestPki::Keys {
    Key caKey;
    Cert caCert;
};

TestPki::TestPki() : m_keys(std::make_unique<Keys>()) {
    m_keys->caKey = newKey();
    m_keys->caCert =
        makeCertificate(m_keys->caKey.get(), "MVKLink test CA", nullptr, nullptr, true,
                        CertificateRequest{.validFrom = std::chrono::hours(-1), .validFor = std::chrono::hours(48)});
    check(m_dir.isValid(), "temporary folder");
    m_caFile = m_dir.filePath("ca.pem");
    QFile file(m_caFile);
    check(file.open(QIODevice::WriteOnly), "CA file");
    file.write(QByteArray::fromStdString(pemOf(m_keys->caCert.get())));
}

TestPki::~TestPki() = default;

TestIdentity TestPki::issue(const CertificateRequest& request) const {
    Key key = newKey();
    Cert cert =
        makeCertificate(key.get(), "MVKLink test server", m_keys->caCert.get(), m_keys->caKey.get(), false, request);
    return {pemOf(cert.get()), pemOf(key.get())};
}

TestIdentity TestPki::selfSigned(const CertificateRequest& request) {
    Key key = newKey();
    Cert cert = makeCertificate(key.get(), "MVKLink self-signed", nullptr, nullptr, false, request);
    return {pemOf(cert.get()), pemOf(key.get())};
}

} // namespace mvkl::test
