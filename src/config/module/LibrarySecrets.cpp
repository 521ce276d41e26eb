// The keychain module (libyxsdk-keychain.so): KeychainLibrary.h on libsecret.
// It links none of the SDK's code; its lines go to the SDK's log through the
// host table.

#include "config/KeychainLibrary.h"
#include "platform/GlibSockets.h"

#include <platform/SdkModule.h>

#include <SdkModuleBuild.h>

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace {

using yx::KeychainLibrary;
using yx::KeychainModuleHost;
using yx::SecretLookup;
using yx::SecretStore;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

class LibsecretStore final : public SecretStore {
  public:
    LibsecretStore(std::string applicationId, const KeychainModuleHost& host)
        : name_(std::move(applicationId)), host_(host) {
        schema_.name = name_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[1] = {nullptr, SecretSchemaAttributeType(0)};
    }

    bool store(std::string_view key, std::string_view secret) override {
        const std::string k(key), s(secret), label = name_ + " " + k;
        GError* raw = nullptr;
        gboolean ok =
            secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       s.c_str(), nullptr, &raw, "key", k.c_str(), nullptr);
        return check(ok, raw, "store", k);
    }

    SecretLookup lookup(std::string_view key) override {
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
        if (locked) log("settings: the Secret Service holds " + key + " in a locked keyring");
        return locked;
    }

    bool check(bool ok, GError* raw, const char* what, const std::string& key) const {
        std::unique_ptr<GError, ErrorFree> error(raw);
        if (error) {
            log(std::string("settings: Secret Service ") + what + " of " + key +
                " failed: " + (error->message ? error->message : "no reason given"));
            return false;
        }
        return ok;
    }

    void log(const std::string& line) const {
        if (host_.log) host_.log(line.c_str());
    }

    const std::string name_;
    const KeychainModuleHost& host_;
    SecretSchema schema_{};
};

class LibrarySecrets final : public KeychainLibrary {
  public:
    explicit LibrarySecrets(const KeychainModuleHost& host) : host_(host) {}

    std::unique_ptr<SecretStore> openStore(const std::string& applicationId) const override {
        // GLib's sockets set up with the host's SIGPIPE action kept, before the
        // first D-Bus connection would set them up and ignore SIGPIPE.
        yx::platform::initialiseGlibSockets();
        return std::make_unique<LibsecretStore>(applicationId, host_);
    }

  private:
    const KeychainModuleHost host_;
};

}  // namespace

extern "C" [[gnu::visibility("default")]] const KeychainLibrary* yx_keychain_module_open(
    const char* identity, const KeychainModuleHost* host) {
    // Another build's host table may differ: it is not read.
    if (!identity || std::strcmp(identity, YX_KEYCHAIN_MODULE_IDENTITY) != 0 || !host)
        return nullptr;
    // One library for the process, however often the module is opened; the
    // first host table is the one kept.
    static const LibrarySecrets library(*host);
    return &library;
}

static_assert(std::is_same_v<decltype(&yx_keychain_module_open),
                             yx::platform::ModuleEntry<yx::KeychainModuleTraits>>);
