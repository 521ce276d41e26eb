// A process whose threads read the settings while main returns: static objects
// are destroyed and the process exits under the readers' feet (as the SDK's
// password read, on a thread of its own, may still run then). Run many times by
// SettingsLifetimeTest; any report of a sanitizer, a crash or an exit code
// other than 0 is a fault.

#include <YXSettings.h>
#include <yx/Platform.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>

#include "config/MemoryDefaults.h"
#include "config/SecretStore.h"

namespace {

constexpr int kReaders = 4;
// A global, not a local of main: the readers still use it after main has returned.
std::atomic<int> gReading{0};

[[noreturn]] void readForever() {
    for (long i = 0;; ++i) {
        (void)YXSettings::getLoginId();
        (void)YXSettings::isAutoDownloadEnabled();
        (void)YXSettings::defaults();
        (void)yx::readLoginPassword();  // as the automatic login's own thread does
        if (i == 1) gReading.fetch_add(1);
    }
}

}  // namespace

int main() {
    yx::platform::setConsoleSink([](std::string_view) {});
    // As a host (or a test) installs its own store.
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    yx::setSecretStore(yx::makeUnavailableSecretStore());  // no Secret Service here
    YXSettings::setNetworkStatusProvider([] { return YXNetworkStatusNoInternet; });
    for (int i = 0; i < kReaders; ++i) std::thread(readForever).detach();
    while (gReading.load() < kReaders) std::this_thread::yield();
    return 0;
}
