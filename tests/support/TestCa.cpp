/*
 * Builds a throwaway certificate authority with OpenSSL and signs server certificates with it. The
 * constructor and issueServer() follow the same path: a new key, a certificate from makeCert(),
 * its extensions, and the signature last, because it covers everything before it. The CA's key and
 * certificate stay in memory for later issuing, while writeTo() puts only the CA certificate and
 * one server identity on disk. An OpenSSL failure ends in an exception carrying the library's own
 * error text.
 */
#include "support/TestCa.h"

#include "support/OpenSslPtr.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace yx::test {
namespace {

// Reports the oldest error queued on this thread, then empties the queue so that a later failure
// does not show a stale one.
[[noreturn]] void fail(const char* what) {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    throw std::runtime_error(std::string("test CA: ") + what + ": " + buf);
}

// For calls that return exactly 1 on success. X509_sign returns the signature's length instead, so
// its callers test for <= 0.
void check(int ok, const char* what) {
    if (ok != 1) fail(what);
}

PkeyPtr newKey() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("EVP_EC_gen");
    return key;
}

// The context tells OpenSSL which certificates to read for values it derives: "hash" needs the
// subject's public key, "keyid" the issuer's key identifier. Both must be in place before the
// call. X509_add_ext stores a copy, so ext still frees its own.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext) fail("X509V3_EXT_conf_nid");
    check(X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

// A certificate for subjectKey named commonName; issuer == nullptr makes it
// self-signed (subject and issuer the same). The caller adds extensions and signs.
X509Ptr makeCert(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer) {
    X509Ptr cert(X509_new());
    if (!cert) fail("X509_new");
    check(X509_set_version(cert.get(), X509_VERSION_3), "X509_set_version");

    // Random 64-bit serial: two runs never hand out the same issuer/serial pair.
    unsigned char serialBytes[8];
    check(RAND_bytes(serialBytes, sizeof serialBytes), "RAND_bytes");
    // With the top bit clear the serial fits in eight bytes; DER would put a zero byte before a
    // first byte such as 0xff to keep the number positive.
    serialBytes[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
    if (!bn) fail("BN_bin2bn");
    // Writes into the serial the certificate already owns, so the result must not be freed.
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    if (!serial) fail("BN_to_ASN1_INTEGER");

    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600)) fail("notBefore");
    if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600)) fail("notAfter");

    // Points into the certificate, so the entry is added in place.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                     -1, 0),
          "X509_NAME_add_entry_by_txt");
    // Copies the name, so for a self-signed certificate the CN must have been added by now.
    check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name),
          "X509_set_issuer_name");
    // The certificate takes its own reference; the caller keeps and frees its key.
    check(X509_set_pubkey(cert.get(), subjectKey), "X509_set_pubkey");
    return cert;
}

std::string pemOf(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) fail("BIO_new");
    check(PEM_write_bio_X509(bio.get(), cert), "PEM_write_bio_X509");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, so they are copied out before it is freed.
    return std::string(data, static_cast<std::size_t>(len));
}

std::string pemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) fail("BIO_new");
    // No cipher and no passphrase: the key is written unencrypted, so a server can load it
    // unattended.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "PEM_write_bio_PrivateKey");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushed by hand because the stream's destructor would swallow a write error.
        if (!out.flush()) throw std::runtime_error("test CA: cannot write " + path.string());
    }
    ::chmod(path.c_str(), mode);
}

}  // namespace

struct TestCa::Impl {
    PkeyPtr key;
    X509Ptr cert;
};

TestCa::TestCa(std::string_view commonName) : impl_(std::make_unique<Impl>()) {
    impl_->key = newKey();
    impl_->cert = makeCert(impl_->key.get(), std::string(commonName), nullptr);
    X509* cert = impl_->cert.get();
    // pathlen:0 lets this CA sign server certificates but no further CA below it.
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // issueServer() needs this identifier: its "keyid:always" copies it from the CA and fails if
    // there is none.
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    if (X509_sign(cert, impl_->key.get(), EVP_sha256()) <= 0) fail("X509_sign (CA)");
    caCertPem_ = pemOf(cert);
}

TestCa::~TestCa() = default;

// Each call makes a new key, and the object keeps no copy of what it issued. The names go into an
// OpenSSL config string, so they must not contain commas.
ServerIdentity TestCa::issueServer(const std::vector<std::string>& dnsNames,
                                   const std::vector<std::string>& ipAddresses) const {
    PkeyPtr key = newKey();
    const std::string cn = dnsNames.empty() ? std::string("loopback") : dnsNames.front();
    X509Ptr cert = makeCert(key.get(), cn, impl_->cert.get());
    std::string san;
    for (const auto& dns : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : ipAddresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
    addExtension(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
    if (!san.empty()) addExtension(cert.get(), impl_->cert.get(), NID_subject_alt_name, san);
    // Signed with the CA's key, not the server's own, which is what chains it to the CA.
    if (X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) <= 0) fail("X509_sign (server)");
    return ServerIdentity{pemOf(cert.get()), pemOf(key.get())};
}

TestCaFiles TestCa::writeTo(const std::filesystem::path& dir) const {
    // Issues a new identity each time, so a second call on the same folder replaces the server's
    // certificate and key while ca.pem keeps its content.
    return writeTo(dir, issueServer());
}

TestCaFiles TestCa::writeTo(const std::filesystem::path& dir, const ServerIdentity& id) const {
    TestCaFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    writeFile(files.caCert, caCertPem_, 0644);
    writeFile(files.serverCert, id.certPem, 0644);
    writeFile(files.serverKey, id.keyPem, 0600);
    return files;
}

}  // namespace yx::test
