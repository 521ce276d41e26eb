// A host program built against an installed SDK: it includes only the public
// headers and links only libyxsdk.so. It subclasses a public interface, uses
// values, settings, the configuration file, a run loop and the key helpers,
// and exits 0 when each of them behaved.

#include <YXConfiguration.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/RunLoop.h>
#include <yx/Value.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

// The host's own user-defaults store, kept in memory.
class HostDefaults final : public YXUserDefaults {
  public:
    std::optional<yx::Value> objectForKey(std::string_view key) const override {
        std::lock_guard lock(mutex_);
        if (auto it = values_.find(key); it != values_.end()) return it->second;
        if (auto it = fallbacks_.find(key); it != fallbacks_.end()) return it->second;
        return std::nullopt;
    }
    void setObject(std::string_view key, yx::Value value) override {
        std::lock_guard lock(mutex_);
        values_[std::string(key)] = std::move(value);
    }
    void removeObject(std::string_view key) override {
        std::lock_guard lock(mutex_);
        if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
    }
    bool synchronize() override { return true; }
    void registerDefaults(const yx::Dictionary& fallbacks) override {
        std::lock_guard lock(mutex_);
        for (const auto& [k, v] : fallbacks) fallbacks_[k] = v;
    }

  private:
    mutable std::mutex mutex_;
    yx::Dictionary values_;
    yx::Dictionary fallbacks_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path work =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();

    // Values: numbers compare across kinds; secrets are redacted in text.
    YXRequest request;
    request[kQZTransactionId] = std::uint64_t{5};
    request[kQZPassword] = "hunter2";
    expect(yx::getInt32(request, kQZTransactionId) == 5, "a uint64 reads back as int32");
    expect(request[kQZTransactionId] == yx::Value(std::int32_t{5}), "numbers compare by value");
    const std::string text = yx::describe(request, yx::isSecretRequestKey);
    expect(
        text.find("hunter2") == std::string::npos && text.find("<redacted>") != std::string::npos,
        "describe() redacts the password");

    // Settings over the host's own store.
    YXSettings::setDefaults(std::make_shared<HostDefaults>());
    YXSettings::setLoginId("alice");
    YXSettings::setAutoSignin(true);
    expect(YXSettings::getLoginId() == "alice", "a setting reads back");
    expect(YXSettings::getAutoSignin(), "a Boolean setting reads back");

    // Configuration from a property-list file.
    const auto file = work / "HostConfig.plist";
    std::ofstream(file) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>YXApplicationName</key><string>HostApp</string>
  <key>YXApplicationKey</key><string>host-key</string>
  <key>YXCloudConfiguration</key><dict>
    <key>YXCloudAddress</key><string>127.0.0.1</string>
    <key>YXCloudPort</key><integer>9443</integer>
  </dict>
</dict></plist>
)";
    YXConfiguration config(file);
    config.loadConfiguration();
    expect(config.getApplicationName() == "HostApp", "the configuration's application name");
    expect(config.getCloudPort() == 9443, "the configuration's port");

    // A run loop of the host's own.
    yx::platform::RunLoop loop("host");
    bool ran = false;
    loop.post([&] { ran = true; });
    expect(loop.runUntil([&] { return ran; }), "a posted task runs");

    std::printf("%s\n", failures == 0 ? "host: all good" : "host: failures");
    return failures == 0 ? 0 : 1;
}
