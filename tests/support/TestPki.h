#pragma once

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace mvkl::test {

// A certificate and its private key, both PEM.
struct TestIdentity {
    std::string certificatePem;
    std::string keyPem;
};

// What a certificate says about its server.
struct CertificateRequest {
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1", "::1"};
    std::chrono::hours validFrom{-1}; // from now
    std::chrono::hours validFor{24};
};

// A throwaway certificate authority for TLS tests, made when the test runs
// (no key is ever stored in the tree). Its certificate is written to a
// temporary file for the client's extra-CA seam. Not thread-safe.
class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    QString caFile() const { return m_caFile; }

    // A server certificate signed by this CA.
    TestIdentity issue(const CertificateRequest& request = {}) const;
    // A server certificate that signs itself (trusted by nobody).
    static TestIdentity selfSigned(const CertificateRequest& request = {});

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    QTemporaryDir m_dir;
    QString m_caFile;
};

} // namespace mvkl::test
