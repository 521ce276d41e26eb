#pragma once
// The cloud-storage credentials and region the service hands out at login,
// kept in memory only (never persisted, never logged) for the transfers to
// read.

#include <optional>
#include <string>

namespace yx::config {

struct CloudStorageCredentials {
    std::string accessKey;
    std::string accessSecret;
    std::string region;  // one of the service's region strings
};

class CloudStorageDefaults {
  public:
    // Replaces the installed credentials. Thread-safe.
    static void install(CloudStorageCredentials credentials);
    // The installed credentials; nullopt before the first login. Thread-safe.
    static std::optional<CloudStorageCredentials> current();
    // Forgets them (tests).
    static void clear();
};

}  // namespace yx::config
