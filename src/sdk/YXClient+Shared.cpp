// The composition root: the one place that builds the SDK from its shared
// instances and wires them together, in the client's start-up order.

#include <ChannelManager.h>
#include <YXApplication.h>
#include <YXBackgroundTasks.h>
#include <YXChat.h>
#include <YXChatMedia.h>
#include <YXCall.h>
#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXContactStore.h>
#include <YXDataStore.h>
#include <YXKeys.h>
#include <YXLogger.h>
#include <YXSessionController.h>
#include <YXSettings.h>
#include <YXSms.h>
#include <YXStatus.h>
#include <YXStatusMedia.h>
#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include "chat/ChatStore.h"
#include "chat/DisappearTimer.h"
#include "calls/TonePlayer.h"
#include "client/ClientCore.h"
#include "client/HistorySync.h"
#include "client/SdkRuntime.h"
#include "client/SessionLinkReceiver.h"
#include "config/PlistFileDefaults.h"
#include "contacts/ContactStoreFactory.h"
#include "contacts/VCardAddressBook.h"
#include "link/YXIDGenerator.h"
#include "link/YXNetworkConnection.h"
#include "media/StorageDownloads.h"
#include "media/TransferContext.h"
#include "media/Thumbnails.h"
#include "media/Uploaders.h"
#include "platform/DeviceInfo.h"
#include "sdk/CallEngine.h"
#include "sdk/ChatWiring.h"
#include "platform/SntpClock.h"
#include "sdk/ClientAdapters.h"
#include "sdk/LinkAssembly.h"
#include "store/StoreSeams.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// What the root builds besides the client; like the client, never destroyed.
// The link holds its receivers weakly, so they are kept here.
struct Parts {
    YXSessionController::RequestSender send;  // the shared link's sendAsyncRequest
    std::shared_ptr<YXSessionController> sessions;
    std::shared_ptr<yx::client::SessionLinkReceiver> sessionReceiver;
    yx::SmsServices sms;
    std::unique_ptr<yx::platform::BackgroundQueue> contactWork;
    std::shared_ptr<YXContactStore> contacts;
    std::shared_ptr<ContactResponseDelegate> contactReceiver;
    std::shared_ptr<yx::client::HistorySync> historySync;
    yx::ChatServices chat;
    std::shared_ptr<yx::sdk::ChatRetrier> chatRetrier;
    std::shared_ptr<yx::chat::DisappearTimer> disappearTimer;
    yx::StatusServices status;
    yx::ChatMediaServices media;
    yx::CallServices calls;
    yx::SdkRuntime runtime;
};

Parts* gParts = nullptr;  // reachable for the leak check, like the client
std::atomic<YXClient*> gClient{nullptr};

// The contact store's background work reads the configuration, the settings
// and the registry: statics that the process destroys at exit while that work
// may still run. Registered once they all exist, this handler runs before
// their destructors and parks the store's one worker (waiting, bounded, for a
// task in progress to end), so no contact-store task runs past it.
void parkContactWorkAtExit() {
    struct Park {
        std::mutex mutex;
        std::condition_variable changed;
        bool parked = false;
    };
    auto* park = new Park();  // the parked worker keeps using it
    gParts->contactWork->post([park] {
        std::unique_lock lock(park->mutex);
        park->parked = true;
        park->changed.notify_all();
        park->changed.wait(lock, [] { return false; });
    });
    std::unique_lock lock(park->mutex);
    park->changed.wait_for(lock, std::chrono::seconds(5), [park] { return park->parked; });
}
std::mutex gBuiltMutex;
std::condition_variable gBuilt;
std::once_flag gOnce;
thread_local bool tBuilding = false;

// The address book the host installs before the build; the build takes it.
std::mutex gAddressBookMutex;
std::shared_ptr<YXAddressBook> gHostAddressBook;  // guarded by gAddressBookMutex
bool gBuildStarted = false;                       // guarded by gAddressBookMutex

// The host's book, else the vCard file or folder the configuration names (read
// only with the address book enabled), else none: the store then treats the
// address book as restricted.
std::shared_ptr<YXAddressBook> addressBookFor(const YXConfiguration& configuration) {
    {
        std::lock_guard lock(gAddressBookMutex);
        gBuildStarted = true;
        if (gHostAddressBook) {
            YX_LOG("::VUDEVE:: Address book: the host's own");
            return gHostAddressBook;
        }
    }
    if (!configuration.isNativeContactsEnabled()) return nullptr;
    const auto path = configuration.getAddressBookPath();
    if (!path) {
        YX_LOG("::VUDEVE:: Address book: none installed and no YXAddressBookPath configured");
        return nullptr;
    }
    YX_LOG("::VUDEVE:: Address book: vCard at %s", path->c_str());
    return std::make_shared<yx::VCardAddressBook>(*path);
}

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
    // The chats are built after the client; the retrier waits for them.
    auto chatRetrier = std::make_shared<yx::sdk::ChatRetrier>();
    c.retrier = chatRetrier;
    // The network-time clock, in place of the unmeasured one; without servers
    // it opens no socket and the device clock stands.
    {
        yx::platform::SntpClock::Options ntp;
        ntp.servers = configuration.getNetworkTimeServers();
        c.clock = std::make_shared<yx::platform::SntpClock>(std::move(ntp));
    }
    // The storage transfers: one shared set-up, read afresh at each transfer
    // (cloud or on premises as the configuration says); the store is handed
    // over below once it is open.
    auto transfers = yx::media::TransferContext::defaults();
    c.photoUploader = std::make_shared<yx::media::StorageProfilePhotoUploader>(transfers);
    c.recordingUploader = std::make_shared<yx::media::StorageCallRecordingUploader>(transfers);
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
    // The store's disappearing-time stamp is wired here once the store offers it.

    auto* parts = gParts = new Parts();
    auto send = [&network](const YXRequest& request) { network.sendAsyncRequest(request); };
    parts->send = send;
    YXIDGenerator& registry = YXIDGenerator::sharedInstance();

    // Delegates: the session registry takes the call, chat and SMS records.
    parts->sessions = std::make_shared<YXSessionController>(registry, send);
    parts->sessionReceiver = std::make_shared<yx::client::SessionLinkReceiver>(parts->sessions);
    network.setCallDelegate(parts->sessionReceiver);
    network.setChatDelegate(parts->sessionReceiver);
    network.setSmsDelegate(parts->sessionReceiver);
    core.attachSessions(std::make_shared<yx::sdk::ControllerSessionRouting>(parts->sessions));

    // The contact store; making it opens the local store and installs it as the
    // store's contact directory.
    YXDataStore& store = YXDataStore::sharedInstance();
    // Call recordings mark their rows through the store.
    transfers->setTransferStatus = [&store](const std::string& id, std::int64_t status) {
        store.historyRecord_updateTransferStatus(id, status);
    };
    yx::contacts::ContactStoreCollaborators cc;
    cc.store = &store;
    cc.registry = &registry;
    cc.send = send;
    cc.configuration = &configuration;
    cc.documents = yx::platform::Paths::documents();
    cc.addressBook = addressBookFor(configuration);
    // Profile and group pictures live in the permanent folder.
    cc.groupPhotos = std::make_shared<yx::media::StorageGroupPhotoTransfer>(transfers);
    cc.downloads =
        std::make_shared<yx::media::StorageDownloads>(YXFTStorageFolderPermanent, transfers);
    // A conversation's mute is stored when its request is sent, whatever the answer.
    cc.recordMute = [&store](std::string_view remoteId, std::int64_t option, double expiry) {
        store.updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus(remoteId, expiry,
                                                                              option);
    };
    parts->contactWork = std::make_unique<yx::platform::BackgroundQueue>(1, "yx-contacts");
    cc.background = parts->contactWork.get();
    cc.clientState = [weak = std::weak_ptr<yx::client::ClientCore>(shared)]() -> std::int64_t {
        auto core = weak.lock();
        return core ? core->state() : YXClientStateNone;
    };
    parts->contacts = yx::contacts::ContactStoreFactory::make(std::move(cc));
    parts->contactReceiver = yx::contacts::ContactStoreFactory::delegateFor(parts->contacts);
    network.setContactDelegate(parts->contactReceiver);

    core.attachStore(std::make_shared<yx::sdk::DataStoreClientStore>(store));
    // Every chat message the link encodes starts its disappearing clock.
    network.setDisappearTimeHandler(
        [&store](const std::string& remoteId, const std::string& messageId, std::int64_t sentMs) {
            yx::chat::stampDisappearTime(store, remoteId, messageId, sentMs);
        });

    // SMS records for a number without a session open one.
    parts->sms = yx::SmsServices{send,
                                 &registry,
                                 &store,
                                 &yx::platform::NotificationCenter::defaultCenter(),
                                 &yx::platform::RunLoop::main(),
                                 parts->sessions.get()};
    parts->sessions->setSmsFactory([services = &parts->sms](const std::string& number) {
        return std::make_shared<YXSms>(*services, number, std::weak_ptr<YXSmsDelegate>());
    });

    // Chat traffic for a conversation without a chat object opens one.
    parts->chatRetrier = chatRetrier;
    parts->chat = yx::ChatServices{
        send,
        &registry,
        &store,
        &yx::platform::NotificationCenter::defaultCenter(),
        &yx::platform::RunLoop::main(),
        parts->sessions.get(),
        [] { return YXSettings::getLoginId(); },
        [] { return YXSettings::getReadReceiptsPrivacyControl(); },
        [] { return YXSettings::isArchiveChatSettingsEnabled(); },
        [contacts = parts->contacts](const std::string& number) -> std::optional<std::string> {
            auto c = contacts ? contacts->lookupContactsByNumber(number) : nullptr;
            return c ? c->name() : std::nullopt;
        }};
    parts->chat.clientState = [weak = std::weak_ptr<yx::client::ClientCore>(shared)] {
        auto core = weak.lock();
        return core ? static_cast<std::int64_t>(core->state()) : std::int64_t{YXClientStateNone};
    };
    // Disappearing messages go when they expire, also while nothing reads.
    parts->disappearTimer = yx::chat::DisappearTimer::start(
        store, yx::platform::RunLoop::main(), yx::platform::NotificationCenter::defaultCenter());
    parts->sessions->setChatByNumberFactory([services = &parts->chat](const std::string& key) {
        return std::make_shared<YXChat>(*services, 1, key, std::weak_ptr<YXChatDelegate>());
    });
    parts->sessions->setChatByGroupFactory([services = &parts->chat](const std::string& key) {
        return std::make_shared<YXChat>(*services, 0, key, std::weak_ptr<YXChatDelegate>());
    });
    // Unsent media rows and waiting downloads are the media layer's.
    parts->media.transfers = transfers;
    yx::installChatMediaHooks(parts->chat, &parts->media);
    chatRetrier->attach(&parts->chat);
    // Status posts: the contact store makes each post's status group, on its
    // own worker (parked at exit like the rest of its work); the post goes
    // out through the group's chat object, photos and videos through media.
    parts->status.chat = &parts->chat;
    parts->status.createStatusGroup = [contacts = parts->contacts](
                                          const std::string& name,
                                          std::function<void(std::optional<std::string>)> done) {
        contacts->createGroupforStatus_completionHandler(
            name, [done = std::move(done)](const YXResponse* response, const YXError*) {
                done(response ? yx::getString(*response, kQZGroupID) : std::nullopt);
            });
    };
    parts->status.background = [queue = parts->contactWork.get()](std::function<void()> work) {
        queue->post(std::move(work));
    };
    yx::installStatusMediaHooks(parts->status, &parts->media);
    // Calls: one media engine for the process, made on first use; every
    // incoming call start gets a fresh call object.
    parts->sessions->setPeerConnectionFactoryMaker(yx::sdk::makeCallEngine);
    {
        yx::CallServices& calls = parts->calls;
        calls.send = send;
        calls.registry = &registry;
        calls.store = &store;
        calls.controller = parts->sessions.get();
        calls.center = &yx::platform::NotificationCenter::defaultCenter();
        calls.mainLoop = &yx::platform::RunLoop::main();
        calls.engine = [sessions = parts->sessions.get()] {
            return yx::sdk::callEngineOf(*sessions);
        };
        calls.configuration = &configuration;
        calls.clientState = [weak = std::weak_ptr<yx::client::ClientCore>(shared)] {
            auto core = weak.lock();
            return core ? static_cast<std::int32_t>(core->state()) : std::int32_t{0};
        };
        calls.timeOffset = [shared] { return shared->getTimeOffset(); };
        calls.inBackground = [] {
            return YXApplication::sharedInstance().state() == YXApplicationState::Background;
        };
        calls.logoutInBackground = [client] {
            client->changeClientState_reasonCode_reason(YXClientStateNone, YXReasonCodeNone,
                                                        std::string("AppInBackGround"));
            client->logoutWithCompletionHandler(nullptr);
        };
        // A finished recording goes up with the other pending ones.
        calls.uploadPendingCallRecordings = [weak = std::weak_ptr<yx::client::ClientCore>(shared)] {
            if (auto core = weak.lock()) core->uploadPendingCallRecordings();
        };
        calls.lookupContact = [contacts = parts->contacts](std::string_view number) {
            return contacts ? contacts->lookupContactsByNumber(number) : nullptr;
        };
        calls.loginId = [] { return YXSettings::getLoginId(); };
        calls.preferredPTime = [] { return YXSettings::getPreferredPTime(); };
        calls.brandPin = [&configuration] { return configuration.getSIPBrandPin(); };
        calls.profileImageName = [] { return YXSettings::getProfileImagePath(); };
        calls.documentsFolder = yx::platform::Paths::documents().string();
        // Tone files are written on first use; they play on the default audio sink.
        calls.tonePlayer = yx::calls::tonePlayerFactory(yx::platform::Paths::caches() / "tones");
        parts->sessions->setIncomingCallFactory(
            [services = &parts->calls] { return YXCall::create(*services); });
    }

    yx::client::HistorySync::Collaborators hc;
    hc.send = send;
    hc.registry = &registry;
    hc.store = &store;
    hc.settings = yx::client::userHistorySyncSettings();
    hc.center = &yx::platform::NotificationCenter::defaultCenter();
    hc.mainLoop = &yx::platform::RunLoop::main();
    hc.client = client;
    // Message thumbnails live in the temporary folder; a thumbnail is small.
    hc.downloads = std::make_shared<yx::media::StorageDownloads>(
        YXFTStorageFolderTemporary, transfers,
        static_cast<std::int64_t>(yx::media::kThumbnailMaxBytes));
    parts->historySync = std::make_shared<yx::client::HistorySync>(std::move(hc));
    core.attachHistorySync(std::make_shared<yx::sdk::HistorySyncForwarder>(parts->historySync));

    yx::store::setTimeOffsetSource([shared] { return shared->getTimeOffset(); });
    YXSettings::setNetworkStatusProvider([&network] { return network.networkStatus(); });

    // What a host reaches without handing services in.
    parts->runtime = yx::SdkRuntime{&parts->sms,   &parts->chat,  &parts->status,
                                    &parts->media, &parts->calls, transfers};
    yx::publishSdkRuntime(&parts->runtime);

    core.setStateDirectly(YXClientStateInit);
    network.start();
    observeLifeCycle(*client);
    YX_LOG("::VUDEVE:: Initialization Completed");
    std::atexit(parkContactWorkAtExit);

    {
        std::lock_guard lock(gBuiltMutex);
        gClient.store(client);
    }
    gBuilt.notify_all();
    tBuilding = false;
}

}  // namespace

std::shared_ptr<YXContactStore> YXContactStore::sharedInstance() {
    // The parts are complete once the client is published.
    if (!gClient.load(std::memory_order_acquire)) return nullptr;
    return gParts->contacts;
}

bool YXContactStore::installAddressBook(std::shared_ptr<YXAddressBook> book) {
    std::lock_guard lock(gAddressBookMutex);
    if (gBuildStarted) return false;
    gHostAddressBook = std::move(book);
    return true;
}

std::shared_ptr<YXSessionController> YXSessionController::sharedInstance() {
    if (!gClient.load(std::memory_order_acquire)) return nullptr;
    return gParts->sessions;
}

std::shared_ptr<ChannelManager> ChannelManager::sharedInstance() {
    if (!gClient.load(std::memory_order_acquire)) return nullptr;
    // Made on first use; like the other parts, never destroyed.
    static auto* manager = new std::shared_ptr<ChannelManager>(std::make_shared<ChannelManager>(
        YXIDGenerator::sharedInstance(), gParts->send,
        &yx::platform::NotificationCenter::defaultCenter(), &yx::platform::RunLoop::main()));
    return *manager;
}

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
