#pragma once
// A certificate authority made at test time, so that no key or certificate is
// ever kept in the repository. Each TestCa has its own EC P-256 key; it issues
// server certificates for "localhost" and 127.0.0.1. Two TestCa objects are
// unrelated: a client that trusts one refuses a server certified by the other.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yx::test {

// A server's certificate and private key, PEM text.
struct ServerIdentity {
    std::string certPem;
    std::string keyPem;
};

// Where writeTo() put the files.
struct TestCaFiles {
    std::filesystem::path caCert;      // the CA certificate: what a client trusts
    std::filesystem::path serverCert;  // a server certificate issued by this CA
    std::filesystem::path serverKey;   // its key (mode 0600)
};

class TestCa {
  public:
    // Generates the CA key and a self-signed CA certificate with this common
    // name. Throws std::runtime_error when OpenSSL fails.
    explicit TestCa(std::string_view commonName = "YX Loopback Test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& certPem() const { return caCertPem_; }

    // A fresh key and a certificate signed by this CA, valid for a day (and an
    // hour back, for clock skew), with these names as subject alternative names.
    ServerIdentity issueServer(const std::vector<std::string>& dnsNames = {"localhost"},
                               const std::vector<std::string>& ipAddresses = {"127.0.0.1"}) const;

    // Writes ca.pem, server.pem and server-key.pem (one identity from
    // issueServer()) into dir, which must exist.
    TestCaFiles writeTo(const std::filesystem::path& dir) const;
    // The same with a given identity (the one a running service presents).
    TestCaFiles writeTo(const std::filesystem::path& dir, const ServerIdentity& identity) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string caCertPem_;
};

}  // namespace yx::test
