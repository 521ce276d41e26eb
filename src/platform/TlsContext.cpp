// The client TLS contexts: how one is built (lowest version, verification,
// the trusted CAs), the cache that shares one per CA file among the
// connections of an owner (TlsContextCache in TlsStream.h), each session's
// look into the system's hashed certificate folders, and OpenSSL's failures
// told as stream errors.
//
// Lock: the cache's mutex, held while a context is built and taken under no
// other lock of the SDK (connections fetch their context on their own thread
// with their lock free).

#include "platform/TlsContext.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace yx::platform {
namespace {

struct SslCtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};

// Every queued OpenSSL error, oldest first; empties the queue. Empty when none.
std::string opensslErrorText() {
    unsigned long e = ERR_get_error();
    std::string text;
    while (e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
        e = ERR_get_error();
    }
    return text;
}

// What a trusted-CA file holds, as a SHA-256 digest: the trust store is
// decided on content, never on metadata, which a file system with coarse
// timestamps (or a rotation that reuses the inode) leaves unchanged across a
// rewrite. Reading and hashing even the system bundle costs far less than the
// handshake it precedes. A file that is missing or unreadable digests to
// nothing, which differs from every readable content.
using FileDigest = std::optional<std::array<unsigned char, 32>>;

FileDigest digestOf(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1;
    unsigned char chunk[16384];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(md.get(), chunk, static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(md.get(), digest.data(), &length) != 1 || length != digest.size())
        return std::nullopt;
    return digest;
}

// The system's hashed certificate folders (a list, as OpenSSL reads it). A
// folder is read certificate by certificate when a handshake needs one, and
// OpenSSL keeps what it found in the store that asked: so each connection
// asks through a store of its own, and a CA removed from the folder is not
// trusted by the next connection.
std::string systemCaDirectories() {
    const char* configured = std::getenv(X509_get_default_cert_dir_env());
    return configured && *configured ? configured : X509_get_default_cert_dir();
}

// Whether one of the hashed folders is there to look certificates up in.
bool hasSystemCaDirectory() {
    const std::string list = systemCaDirectories();
    std::size_t from = 0;
    while (from <= list.size()) {
        std::size_t end = list.find(':', from);
        if (end == std::string::npos) end = list.size();
        struct stat st {};
        const std::string folder = list.substr(from, end - from);
        if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        from = end + 1;
    }
    return false;
}

// Whether `file` is the distribution's own bundle while the distribution's own
// hashed folder is among the folders in use: the distribution writes both from
// one set of CAs, so the folder answers for every certificate of the bundle.
// Decided on the paths as the file system resolves them (the bundle is reached
// through links: /usr/lib/ssl/cert.pem, /etc/ssl/certs/ca-certificates.crt),
// never on what the file holds, which would mean reading it whole.
bool heldByTheHashedFolder(const char* file) {
    std::error_code ec;
    const auto named = std::filesystem::canonical(file, ec);
    if (ec) return false;
    const auto bundle = std::filesystem::canonical(X509_get_default_cert_file(), ec);
    if (ec || named != bundle) return false;
    const auto folder = std::filesystem::canonical(X509_get_default_cert_dir(), ec);
    if (ec) return false;
    const std::string list = systemCaDirectories();
    std::size_t from = 0;
    while (from <= list.size()) {
        std::size_t end = list.find(':', from);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(from, end - from);
        if (!entry.empty()) {
            const auto resolved = std::filesystem::canonical(entry, ec);
            if (!ec && resolved == folder) return true;
        }
        from = end + 1;
    }
    return false;
}

// The system CA bundle, when it is loaded whole into the shared context: when
// the environment names one that the hashed folder does not hold, or when there
// is no hashed folder. Otherwise (Debian's folder holds every CA of its bundle)
// nothing is decoded before a chain needs it, and then only the CAs the chain
// names: decoding the whole bundle was a third of a start's work. Empty: none.
std::string systemCaFile() {
    const char* configured = std::getenv(X509_get_default_cert_file_env());
    if (configured && *configured)
        return heldByTheHashedFolder(configured) ? std::string() : std::string(configured);
    return hasSystemCaDirectory() ? std::string() : std::string(X509_get_default_cert_file());
}

}  // namespace

// A TLS failure as OpenSSL explains it: the description names OpenSSL's reason
// ("certificate verify failed", "wrong version number", ...) and the code is
// its error code, never 0 (with an empty queue: the SSL_get_error value, else
// EPROTO), so that a caller can always tell one failure from another.
StreamError tlsError(const char* what, int sslError) {
    const unsigned long first = ERR_peek_error();
    const char* reason = first != 0 ? ERR_reason_error_string(first) : nullptr;
    const std::string queue = opensslErrorText();
    StreamError e;
    e.domain = "tls";
    e.code = first != 0 ? static_cast<long>(first) : sslError != 0 ? sslError : EPROTO;
    e.description =
        std::string("TLS ") + what + " failed: " +
        (reason ? reason : "no reason given (SSL error " + std::to_string(sslError) + ")");
    e.recoverySuggestion = "Check the server address and its certificate";
    e.failureReason = queue.empty() ? e.description : std::string(what) + ": " + queue;
    return e;
}

// Gives `ssl` a verification store of its own: the shared context's
// certificates (the named file, and the bundle where it is loaded whole;
// loaded once) and a fresh look into the hashed folders. False when it cannot
// be made.
bool useOwnVerifyStore(SSL* ssl, SSL_CTX* ctx) {
    const std::string directories = systemCaDirectories();
    if (directories.empty()) return true;
    X509_STORE* own = X509_STORE_new();
    if (!own) return false;
    X509_STORE* shared = SSL_CTX_get_cert_store(ctx);
    bool ok = X509_STORE_lock(shared) == 1;
    if (ok) {
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(shared);
        for (int i = 0; ok && i < sk_X509_OBJECT_num(objects); ++i) {
            X509_OBJECT* o = sk_X509_OBJECT_value(objects, i);
            if (X509_OBJECT_get_type(o) == X509_LU_X509)
                ok = X509_STORE_add_cert(own, X509_OBJECT_get0_X509(o)) == 1;
            else if (X509_OBJECT_get_type(o) == X509_LU_CRL)
                ok = X509_STORE_add_crl(own, X509_OBJECT_get0_X509_CRL(o)) == 1;
        }
        X509_STORE_unlock(shared);
    }
    X509_LOOKUP* lookup = ok ? X509_STORE_add_lookup(own, X509_LOOKUP_hash_dir()) : nullptr;
    ok = lookup && X509_LOOKUP_add_dir(lookup, directories.c_str(), X509_FILETYPE_PEM) == 1;
    if (!ok) {
        X509_STORE_free(own);
        return false;
    }
    SSL_set0_verify_cert_store(ssl, own);  // the session owns it from here
    return true;
}

namespace {

// A client context: TLS 1.2 at least, the peer always verified, against the
// system's trusted CAs plus a deployment's private CA when one is named. A named
// file that cannot be loaded fails the connection rather than quietly trusting
// less (or more) than configured.
std::shared_ptr<SSL_CTX> buildClientContext(const std::string& trustedCAFile, StreamError& error) {
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        error = tlsError("SSL_CTX_new");
        return nullptr;
    }
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
        error = tlsError("setting the lowest TLS version");
        return nullptr;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // A system without a CA bundle still trusts a named file; with neither,
    // verification fails the handshake, so nothing is trusted unchecked. The
    // hashed folders are each connection's own (useOwnVerifyStore).
    const std::string bundle = systemCaFile();
    if (!bundle.empty() &&
        X509_STORE_load_file(SSL_CTX_get_cert_store(ctx.get()), bundle.c_str()) != 1)
        ERR_clear_error();
    const bool trusted =
        trustedCAFile.empty() ||
        SSL_CTX_load_verify_locations(ctx.get(), trustedCAFile.c_str(), nullptr) == 1;
    if (!trusted) {
        error = tlsError("loading trusted certificates");
        error.failureReason = "Cannot load the trusted certificates from " + trustedCAFile;
        error.trust = TrustFailure::NotTrusted;
        return nullptr;
    }
    return std::shared_ptr<SSL_CTX>(ctx.release(), SslCtxFree{});
}

}  // namespace

struct TlsContextCache::Impl {
    struct Entry {
        FileDigest trustedCAFile;
        FileDigest systemCaFile;
        std::shared_ptr<SSL_CTX> context;
    };
    // Held while a context is built, so that connections opening together on
    // several loops build it once.
    std::mutex mutex;
    std::map<std::string, Entry> entries;  // by CA file path
    std::uint64_t built = 0;
};

TlsContextCache::TlsContextCache() : impl_(std::make_unique<Impl>()) {}
TlsContextCache::~TlsContextCache() = default;

std::shared_ptr<ssl_ctx_st> TlsContextCache::context(const std::string& trustedCAFile,
                                                     StreamError& error) {
    // Taken before building: a file that changes meanwhile is seen as changed
    // at the next connection, never the other way round.
    const FileDigest named = digestOf(trustedCAFile);
    const FileDigest system = digestOf(systemCaFile());
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->entries.find(trustedCAFile);
    if (found != impl_->entries.end() && found->second.trustedCAFile == named &&
        found->second.systemCaFile == system)
        return found->second.context;
    std::shared_ptr<SSL_CTX> context = buildClientContext(trustedCAFile, error);
    if (!context) {
        if (found != impl_->entries.end()) impl_->entries.erase(found);
        return nullptr;
    }
    ++impl_->built;
    impl_->entries[trustedCAFile] = Impl::Entry{named, system, context};
    return context;
}

std::uint64_t TlsContextCache::contextsBuilt() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->built;
}

}  // namespace yx::platform
