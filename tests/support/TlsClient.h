#pragma once
// A plain OpenSSL client for checking the loopback peers from outside the SDK:
// blocking, with a receive timeout so that no read can hang a test.

#include "support/WireFrame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yx::test {

class TlsClient {
  public:
    TlsClient(std::uint16_t port, const std::string& trustedCaPem,
              const std::string& host = "localhost") {
        ctx_ = SSL_CTX_new(TLS_client_method());
        // In this mode a client handshake fails when the peer's chain does not lead to the given
        // CA, which leaves connected() false.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        BIO* bio = BIO_new_mem_buf(trustedCaPem.data(), static_cast<int>(trustedCaPem.size()));
        X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
        X509_free(ca);
        BIO_free(bio);

        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Five seconds, set before the handshake so that its reads are bounded too.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        // This call sends the name as SNI; the next one makes verification require it in the
        // certificate.
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
        connected_ = SSL_connect(ssl_) == 1;
        ERR_clear_error();
    }
    ~TlsClient() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    bool connected() const { return connected_; }

    bool write(std::string_view bytes) {
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }

    // One SSL_read: the bytes, or empty with lastError() set.
    std::string readOnce() {
        char buf[16384];
        const int n = SSL_read(ssl_, buf, sizeof buf);
        if (n <= 0) {
            // Must come before the error queue is cleared, because SSL_get_error looks at that
            // queue. A receive timeout shows up as SSL_ERROR_WANT_READ.
            lastError_ = SSL_get_error(ssl_, n);
            lastErrno_ = errno;
            ERR_clear_error();
            return {};
        }
        ++reads_;
        return std::string(buf, static_cast<std::size_t>(n));
    }

    // Reads until one whole frame is in, or the stream ends (bounded by the receive timeout).
    std::optional<WireFrame> readFrame() {
        for (int i = 0; i < 10000; ++i) {
            // Buffered bytes come first, since one read may have delivered several frames.
            if (auto frame = reader_.next()) return frame;
            std::string bytes = readOnce();
            if (bytes.empty()) return std::nullopt;
            reader_.append(bytes);
        }
        return std::nullopt;
    }

    int lastError() const { return lastError_; }
    int lastErrno() const { return lastErrno_; }
    int reads() const { return reads_; }

  private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool connected_ = false;
    int lastError_ = SSL_ERROR_NONE;
    int lastErrno_ = 0;
    int reads_ = 0;
    WireFrameReader reader_;
};

}  // namespace yx::test
