// Where the passwords rest: the Secret Service, else the private settings file.
// The Secret Service's client is the keychain module's (KeychainModule.h).

#include "config/SecretStore.h"

#include "config/KeychainModule.h"

#include <yx/Platform.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>

namespace yx {
namespace {

// Whether a D-Bus address ("transport:key=value,...;...") names a bus GIO can
// reach: one of its entries is of a transport GIO speaks. "disabled:", as a
// host sets to keep the SDK off the session's keyring, names none.
bool reachableBusAddress(std::string_view address) {
    while (!address.empty()) {
        const std::size_t end = address.find(';');
        const std::string_view entry = address.substr(0, end);
        const std::string_view transport = entry.substr(0, entry.find(':'));
        if (transport != entry && (transport == "unix" || transport == "tcp" ||
                                   transport == "nonce-tcp" || transport == "autolaunch"))
            return true;
        if (end == std::string_view::npos) break;
        address.remove_prefix(end + 1);
    }
    return false;
}

// A session bus is what the Secret Service lives on; without one, say so at
// once instead of letting GIO try to autolaunch a bus (and without opening the
// keychain module).
bool sessionBusConfigured() {
    if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr)
        return reachableBusAddress(addr);
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::path(run) / "bus", ec);
    }
    return false;
}

// The Secret Service through the keychain module, opened at the first secret
// read or write that has a session bus to go to.
class LibsecretStore final : public SecretStore {
  public:
    explicit LibsecretStore(std::string applicationId) : name_(std::move(applicationId)) {}

    bool store(std::string_view key, std::string_view secret) override {
        SecretStore* service = opened();
        return service && service->store(key, secret);
    }

    SecretLookup lookup(std::string_view key) override {
        SecretStore* service = opened();
        return service ? service->lookup(key) : SecretLookup::unavailable();
    }

    bool clear(std::string_view key) override {
        SecretStore* service = opened();
        return service && service->clear(key);
    }

  private:
    // The module's store, made once; null without a session bus or the module.
    SecretStore* opened() {
        if (!sessionBusConfigured()) return nullptr;
        std::call_once(once_, [this] {
            if (const KeychainLibrary* library = keychainLibrary())
                service_ = library->openStore(name_);
        });
        return service_.get();
    }

    const std::string name_;
    std::once_flag once_;
    std::unique_ptr<SecretStore> service_;  // set once, under once_
};

class UnavailableSecretStore final : public SecretStore {
  public:
    bool store(std::string_view, std::string_view) override { return false; }
    SecretLookup lookup(std::string_view) override { return SecretLookup::unavailable(); }
    bool clear(std::string_view) override { return false; }
};

// The installed store, under its lock. Never destroyed: a password read on a
// thread of its own may still run while the process exits.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<SecretStore> store;
    bool warned = false;
};
Installed& installed() {
    static Installed& i = *new Installed;
    return i;
}

}  // namespace

std::shared_ptr<SecretStore> makeLibsecretStore(std::string applicationId) {
    return std::make_shared<LibsecretStore>(std::move(applicationId));
}

std::shared_ptr<SecretStore> makeUnavailableSecretStore() {
    return std::make_shared<UnavailableSecretStore>();
}

std::shared_ptr<SecretStore> secretStore() {
    Installed& i = installed();
    std::lock_guard lock(i.mutex);
    if (!i.store) i.store = makeLibsecretStore(yx::platform::Paths::applicationId());
    return i.store;
}

void setSecretStore(std::shared_ptr<SecretStore> store) {
    Installed& i = installed();
    std::lock_guard lock(i.mutex);
    i.store = std::move(store);
    i.warned = false;
}

bool firstFallbackSinceInstall() {
    Installed& i = installed();
    std::lock_guard lock(i.mutex);
    return !std::exchange(i.warned, true);
}

}  // namespace yx
