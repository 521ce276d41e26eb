#pragma once
// What a connection (TlsConnection.cpp) takes from the context side
// (TlsContext.cpp) besides the shared context itself: OpenSSL's failures told
// as stream errors, and each session's own look into the system's certificate
// folders.

#include "platform/TlsStream.h"

// OpenSSL's types, without OpenSSL's headers.
struct ssl_st;
struct ssl_ctx_st;

namespace yx::platform {

// A TLS failure as OpenSSL explains it (and empties OpenSSL's error queue):
// the description names OpenSSL's reason and the code is its error code, never
// 0, so that a caller can always tell one failure from another.
StreamError tlsError(const char* what, int sslError = 0);

// Gives `ssl` a verification store of its own over the shared context's
// certificates and a fresh look into the system's hashed folders. False when
// it cannot be made.
bool useOwnVerifyStore(ssl_st* ssl, ssl_ctx_st* ctx);

}  // namespace yx::platform
