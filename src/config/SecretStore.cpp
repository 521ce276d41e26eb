// Where the passwords rest: the Secret Service, else the private settings file.

#include "config/SecretStore.h"

#include <yx/Log.h>
#include <yx/Platform.h>

#include "platform/GlibSockets.h"

#include <libsecret/secret.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

namespace yx {
namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

// A session bus is what the Secret Service lives on; without one, say so at
// once instead of letting GIO try to autolaunch a bus.
bool sessionBusConfigured() {
    if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr) return true;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::path(run) / "bus", ec);
    }
    return false;
}

class LibsecretStore final : public SecretStore {
  public:
    explicit LibsecretStore(std::string applicationId) : name_(std::move(applicationId)) {
        // GLib's sockets set up with the host's SIGPIPE action kept, before the
        // first D-Bus connection would set them up and ignore SIGPIPE.
        yx::platform::initialiseGlibSockets();
        schema_.name = name_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[1] = {nullptr, SecretSchemaAttributeType(0)};
    }

    bool store(std::string_view key, std::string_view secret) override {
        if (!sessionBusConfigured()) return false;
        const std::string k(key), s(secret), label = name_ + " " + k;
        GError* raw = nullptr;
        gboolean ok =
            secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       s.c_str(), nullptr, &raw, "key", k.c_str(), nullptr);
        return check(ok, raw, "store", k);
    }

    SecretLookup lookup(std::string_view key) override {
        if (!sessionBusConfigured()) return SecretLookup::unavailable();
        const std::string k(key);
        GError* raw = nullptr;
        gchar* pw = secret_password_lookup_sync(&schema_, nullptr, &raw, "key", k.c_str(), nullptr);
        if (!check(pw != nullptr || !raw, raw, "lookup", k)) {
            if (pw) secret_password_free(pw);
            return SecretLookup::unavailable();
        }
        // No value without an error: none is stored, or it is in a locked
        // keyring whose unlock prompt was dismissed (or could not be shown),
        // which libsecret reports alike. Only the first is "absent".
        if (!pw) return storedLocked(k) ? SecretLookup::unavailable() : SecretLookup::absent();
        std::string value(pw);
        secret_password_free(pw);  // wipes the copy libsecret made
        return SecretLookup::found(std::move(value));
    }

    bool clear(std::string_view key) override {
        if (!sessionBusConfigured()) return false;
        const std::string k(key);
        GError* raw = nullptr;
        secret_password_clear_sync(&schema_, nullptr, &raw, "key", k.c_str(), nullptr);
        // Clearing a key that was never stored is no failure.
        return check(true, raw, "clear", k);
    }

  private:
    // Whether an item under `key` is stored but locked; true as well when the
    // service cannot say.
    bool storedLocked(const std::string& key) {
        GError* raw = nullptr;
        // A service object of its own: the shared one's item objects may still
        // say "unlocked" of a keyring locked since they were made.
        SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                          SECRET_SERVICE_NONE, nullptr, &raw);
        if (!check(service != nullptr, raw, "search", key)) return true;
        GHashTable* attributes = secret_attributes_build(&schema_, "key", key.c_str(), nullptr);
        // Without SECRET_SEARCH_UNLOCK: attributes are readable while locked, and
        // nothing is prompted for.
        GList* items = secret_service_search_sync(service, &schema_, attributes, SECRET_SEARCH_ALL,
                                                  nullptr, &raw);
        g_hash_table_unref(attributes);
        bool locked = false;
        for (GList* i = items; i; i = i->next)
            locked = locked || secret_item_get_locked(static_cast<SecretItem*>(i->data));
        g_list_free_full(items, g_object_unref);
        g_object_unref(service);
        if (!check(true, raw, "search", key)) return true;
        if (locked)
            YX_LOG("settings: the Secret Service holds %s in a locked keyring", key.c_str());
        return locked;
    }

    static bool check(bool ok, GError* raw, const char* what, const std::string& key) {
        std::unique_ptr<GError, ErrorFree> error(raw);
        if (error) {
            YX_LOG("settings: Secret Service %s of %s failed: %s", what, key.c_str(),
                   error->message);
            return false;
        }
        return ok;
    }

    const std::string name_;
    SecretSchema schema_{};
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
