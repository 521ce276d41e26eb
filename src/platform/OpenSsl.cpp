// The SDK's one start-up of OpenSSL.

#include "platform/OpenSsl.h"

#include <yx/Log.h>

#include <openssl/ssl.h>

#include <mutex>

namespace yx::platform {

void initOpenSsl() {
    // Constant-initialised and with nothing to destroy: usable at any time.
    static std::once_flag once;
    std::call_once(once, [] {
        // OpenSSL's first start-up decides whether an exit handler of its own
        // frees its locks and tables. The SDK's threads (the network loop, the
        // background queue, transfers) may still be in the middle of a TLS
        // handshake while the process exits, so OpenSSL must stay whole until
        // the process is gone; the system reclaims its memory then. This works
        // only while nothing in the process has touched OpenSSL yet, hence a
        // call before every use. The other flags are those of OpenSSL's own
        // implicit start-up (error texts of both libraries).
        if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS |
                                 OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                             nullptr) != 1)
            YX_LOG("OpenSSL: initialisation failed; TLS and digests will fail");
    });
}

}  // namespace yx::platform
