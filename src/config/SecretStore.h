#pragma once
// Where the login and SIP passwords rest: the session's Secret Service when
// one answers, else (the caller's fallback) the private settings file.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace yx {

// What a look-up found. Unavailable (no session bus, a locked keyring, a D-Bus
// error) says nothing about whether a secret is stored: callers must not take
// it for an absent one.
struct SecretLookup {
    enum class Status { Found, Absent, Unavailable };
    Status status = Status::Absent;
    std::string value;  // only when Found

    static SecretLookup found(std::string v) { return {Status::Found, std::move(v)}; }
    static SecretLookup absent() { return {Status::Absent, {}}; }
    static SecretLookup unavailable() { return {Status::Unavailable, {}}; }
    bool isFound() const { return status == Status::Found; }
    bool isUnavailable() const { return status == Status::Unavailable; }
};

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // False when no Secret Service took the secret.
    virtual bool store(std::string_view key, std::string_view secret) = 0;
    // Absent when the service answered that none is stored; Unavailable when
    // no Secret Service answered.
    virtual SecretLookup lookup(std::string_view key) = 0;
    // False when no Secret Service answered.
    virtual bool clear(std::string_view key) = 0;
};

// The Secret Service through libsecret, under a schema named after the
// application id, one item per key. libsecret is the keychain module's
// (KeychainModule.h), opened at the first call that has a session bus to go to.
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

// The login password where YXSettings keeps it (a copy in the settings file
// wins over the Secret Service's), telling an unreadable one from none:
// YXSettings::getPassword() gives std::nullopt for both.
SecretLookup readLoginPassword();

}  // namespace yx
