// The composition root: the one place that builds the SDK from its shared
// instances and wires them together, in the client's start-up order.

#include <YXApplication.h>
#include <YXBackgroundTasks.h>
#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXDataStore.h>
#include <YXLogger.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include "client/ClientCore.h"
#include "config/PlistFileDefaults.h"
#include "link/YXIDGenerator.h"
#include "link/YXNetworkConnection.h"
#include "platform/DeviceInfo.h"
#include "sdk/ClientAdapters.h"
#include "sdk/LinkAssembly.h"
#include "store/StoreSeams.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::atomic<YXClient*> gClient{nullptr};
std::mutex gBuiltMutex;
std::condition_variable gBuilt;
std::once_flag gOnce;
thread_local bool tBuilding = false;

void observeLifeCycle(YXClient& client) {
    auto& center = yx::platform::NotificationCenter::defaultCenter();
    // The client lives as long as the process, and so do its observers.
    static std::vector<yx::platform::ScopedObserver>* observers =
        new std::vector<yx::platform::ScopedObserver>();
    auto observe = [&](const char* name,
                       void (YXClient::*handler)(const yx::platform::Notification&)) {
        observers->emplace_back(
            center,
            center.addObserver(name, [&client, handler](const yx::platform::Notification& n) {
                (client.*handler)(n);
            }));
    };
    observe(YXApplicationDidBecomeActiveNotification, &YXClient::handleAppBecomeActive);
    observe(YXApplicationDidEnterBackgroundNotification, &YXClient::handleAppEnterBackground);
    observe(YXApplicationWillEnterForegroundNotification, &YXClient::handleAppEnterForeground);
    observe(YXApplicationWillResignActiveNotification, &YXClient::handleAppResignActive);
    observe(YXApplicationDidFinishLaunchingNotification, &YXClient::handleAppFinishLaunching);
    observe(YXApplicationWillTerminateNotification, &YXClient::handleAppWillTerminate);
}

void build() {
    tBuilding = true;
    (void)YXLogger::sharedInstance();
    YXConfiguration& configuration = YXConfiguration::sharedInstance();

    auto link = std::make_shared<yx::sdk::NetworkClientLink>();
    yx::client::ClientCollaborators c;
    c.link = link;
    c.registry = &YXIDGenerator::sharedInstance();
    c.configuration = &configuration;
    c.center = &yx::platform::NotificationCenter::defaultCenter();
    c.mainLoop = &yx::platform::RunLoop::main();
    c.backgroundTasks = YXBackgroundTasks::shared();
    c.applicationState = [] { return YXApplication::sharedInstance().state(); };
    c.device = yx::platform::DeviceInfo::current(yx::platform::Paths::applicationId(),
                                                 yx::PlistFileDefaults::standardFolder());
    // Never destroyed: the client lives as long as the process.
    auto* client = new YXClient(std::move(c));
    yx::client::ClientCore& core = client->core();

    core.logInitialInfo();
    YX_LOG("::VUDEVE:: Initialisation Start");

    YXNetwork& network = yx::sdk::sharedLink();
    link->attach(network);
    std::shared_ptr<yx::client::ClientCore> shared = client->sharedCore();
    network.setDelegate(shared);
    network.setSystemDelegate(shared);
    network.setReconnectHandler(
        [shared](yx::platform::Stream& failed) { shared->reconnectTheSocket(failed); });
    // The session registry, the contact store and the store's disappearing-time
    // stamp are wired here once they exist; until then their records are dropped.

    YXDataStore& store = YXDataStore::sharedInstance();
    core.attachStore(std::make_shared<yx::sdk::DataStoreClientStore>(store));

    yx::store::setTimeOffsetSource([shared] { return shared->getTimeOffset(); });
    YXSettings::setNetworkStatusProvider([&network] { return network.networkStatus(); });

    core.setStateDirectly(YXClientStateInit);
    network.start();
    observeLifeCycle(*client);
    YX_LOG("::VUDEVE:: Initialization Completed");

    {
        std::lock_guard lock(gBuiltMutex);
        gClient.store(client);
    }
    gBuilt.notify_all();
    tBuilding = false;
}

}  // namespace

YXClient& YXClient::sharedInstance() {
    if (YXClient* c = gClient.load(std::memory_order_acquire)) return *c;
    if (tBuilding) {
        std::fputs("YXClient::sharedInstance() called while the SDK is being built\n", stderr);
        std::abort();
    }
    yx::platform::RunLoop::startMainThreadIfNeeded();
    yx::platform::RunLoop& main = yx::platform::RunLoop::main();
    if (main.isCurrent()) {
        std::call_once(gOnce, build);
    } else {
        main.post([] { std::call_once(gOnce, build); });
        std::unique_lock lock(gBuiltMutex);
        gBuilt.wait(lock, [] { return gClient.load() != nullptr; });
    }
    return *gClient.load();
}
