#pragma once
// The SDK's one start-up of OpenSSL, which every OpenSSL or libcurl user in the
// SDK calls before its first use of either.

namespace yx::platform {

// Any thread; the first call does the work, later ones return at once.
void initOpenSsl();

}  // namespace yx::platform
