#pragma once
// Where the login and SIP passwords rest: the session's Secret Service when
// one answers, else (the caller's fallback) the private settings file.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yx {

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // False when no Secret Service took the secret.
    virtual bool store(std::string_view key, std::string_view secret) = 0;
    // std::nullopt when there is none or no Secret Service answers.
    virtual std::optional<std::string> lookup(std::string_view key) = 0;
    // False when no Secret Service answered.
    virtual bool clear(std::string_view key) = 0;
};

// The Secret Service through libsecret, under a schema named after the
// application id, one item per key.
std::shared_ptr<SecretStore> makeLibsecretStore(std::string applicationId);
// A store with no Secret Service behind it: every call fails.
std::shared_ptr<SecretStore> makeUnavailableSecretStore();

// The store YXSettings uses for secrets. Until one is installed, the first use
// installs the libsecret store for Paths::applicationId().
std::shared_ptr<SecretStore> secretStore();
void setSecretStore(std::shared_ptr<SecretStore> store);
// True the first time it is called since the store was installed: secrets
// falling back to the settings file are warned about once, not at every write.
bool firstFallbackSinceInstall();

}  // namespace yx
