// The composition root: the one place that builds the SDK from its shared
// instances and wires them together.
//
// Build order. Each part is made once what it needs exists, and is given all
// of it at construction:
//
//   clock → store → registry → link → session controller (and SMS) →
//   contacts → chat, media, status → calls → history sync → client
//
// One function per step below. The client comes last, yet the parts under it
// ask for its state, and a call in the background logs it out: they reach it
// through `gMadeClient`, set the moment the client exists and before the link
// starts, so no answer from the service finds it missing. What a host calls
// without handing services in (YXChat::initFor…, YXCall::init, …) reads the
// one runtime published at the end of the build (client/SdkRuntime.h).
//
// Threads, and where the host's callbacks arrive:
//   - The main queue (RunLoop::main()): run by the host, or by the SDK's
//     "MainQueue" thread when the host does not. Notifications to the host
//     (the client's, chat's, SMS's, contacts', transfers'), completion
//     handlers, timers (disappearing messages, call timeouts) and the
//     life-cycle handlers run here.
//   - The link's stream loop: "NetworkThread" (the link's own loop) from the
//     start, or the loop of the thread that last restarted the link when that
//     thread runs one (a restart from the main queue moves the stream there).
//     The TLS stream, frame decoding and inbound dispatch run on it: the
//     client's reply handlers, the session controller and the incoming
//     handlers of chat, SMS and calls; they write the store there and queue
//     what the host hears to the main queue. A call's signalling delegate
//     calls arrive there.
//   - A short-lived unnamed thread that joins a network thread the link let go
//     of on that very thread.
//   - The call engine's loops "yx-rtc-engine" (ICE and the engine's events,
//     which reach the call and its delegate), "yx-rtc-media" and
//     "yx-rtc-audio", and GStreamer's own streaming threads (media).
//   - The tone player's bus watcher (unnamed, one per playing tone).
//   - The call set-up's HTTP queue (unnamed, libcurl): fetches of ICE
//     servers.
//   - "yx-contacts": the contact store's one worker (address-book import,
//     contact sync, status groups).
//   - The vCard address book's watcher (unnamed, inotify), whose change
//     events the contact store hands to the main queue.
//   - The global background queue ("yx-bg-1" to "yx-bg-4"): blocking name
//     lookups of the link's TLS stream and of the network-time clock.
//   - "yx-sntp": the network-time clock's queries.
//   - "yx-transfers" (on-premises completions) and the transfer worker
//     "yx-transfer-io" (libcurl): file transfers, whose progress and completions are
//     posted to the main queue (cloud) or arrive on "yx-transfers" (on
//     premises).
//   - The caller's thread: every public operation may be called from any
//     thread; a send is posted to the loop that holds the stream.
//
// Teardown at exit, decided here: the root destroys nothing. The parts, the
// client, the store, the link, the registry, the configuration, the settings,
// the logger, the notification centre and the main loop are made once and
// never freed. Two threads are stopped before the static destructors run:
// the SDK's own "MainQueue" thread (joined by its exit handler) and the
// contact store's worker (parked by the handler below: its import and sync
// run long and reach statics of the libraries they use). The others may
// outlive the statics: "NetworkThread", the background queue, "yx-sntp",
// "yx-transfers", "yx-transfer-io", the HTTP queue, the vCard watcher and
// the engine's threads. That is safe
// because what they reach is never destroyed: the objects above, the loops
// they post to, and tables that are constant (the kind tables are arrays of
// function pointers) or allocated once and kept. Exit does not wait for
// them; the process ends under them. Keep it so: a table one of these
// threads reads must not be a static with a destructor, since a static first
// used after the build is destroyed before any exit handler runs.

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
#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include "SMS/SmsFactory.h"
#include "SMS/SmsServices.h"
#include "calls/CallFactory.h"
#include "calls/CallServices.h"
#include "chat/ChatFactory.h"
#include "chat/ChatServices.h"
#include "chat/ChatStore.h"
#include "chat/DisappearTimer.h"
#include "calls/TonePlayer.h"
#include "client/ClientCore.h"
#include "client/HistorySync.h"
#include "client/SdkRuntime.h"
#include "client/SessionControllerRoute.h"
#include "client/SessionLinkReceiver.h"
#include "config/PlistFileDefaults.h"
#include "contacts/ContactStoreFactory.h"
#include "contacts/PhoneNumbers.h"
#include "contacts/VCardAddressBook.h"
#include "link/LoginLife.h"
#include "link/YXIDGenerator.h"
#include "link/YXNetworkConnection.h"
#include "media/ChatMediaServices.h"
#include "media/StorageDownloads.h"
#include "media/TransferContext.h"
#include "media/Thumbnails.h"
#include "media/Uploaders.h"
#include "media/YXStatusMedia.h"
#include "platform/DeviceInfo.h"
#include "platform/SntpClock.h"
#include "sdk/CallEngine.h"
#include "sdk/ChatWiring.h"
#include "sdk/ClientAdapters.h"
#include "sdk/LinkAssembly.h"
#include "store/StoreSeams.h"
#include "store/WriteRetry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

using yx::platform::NotificationCenter;
using yx::platform::RunLoop;

// What the root builds besides the client, in build order; like the client,
// never destroyed. The link holds its receivers weakly, so they are kept here.
struct Parts {
    // The current login: built first, seeded with the stored account id, so
    // that every part built after it can take it.
    std::shared_ptr<yx::LoginLife> life;
    std::shared_ptr<yx::store::WriteRetry> writeRetry;
    std::shared_ptr<yx::platform::NetworkClock> clock;
    YXDataStore* store = nullptr;
    std::shared_ptr<yx::media::TransferContext> transfers;
    YXIDGenerator* registry = nullptr;
    YXNetwork* network = nullptr;
    std::shared_ptr<yx::sdk::NetworkClientLink> link;  // the client's link over `network`
    YXSessionController::RequestSender send;           // the shared link's sendAsyncRequest
    yx::AcknowledgementSender acknowledge;             // the shared link's sendAcknowledgement
    std::shared_ptr<YXSessionController> sessions;
    std::shared_ptr<yx::client::SessionLinkReceiver> sessionReceiver;
    yx::SmsServices sms;
    std::unique_ptr<yx::platform::BackgroundQueue> contactWork;
    std::shared_ptr<YXContactStore> contacts;
    std::shared_ptr<ContactResponseDelegate> contactReceiver;
    yx::ChatServices chat;
    yx::ChatMediaServices media;
    std::shared_ptr<yx::sdk::ChatRetrier> chatRetrier;
    std::shared_ptr<yx::chat::DisappearTimer> disappearTimer;
    yx::StatusServices status;
    yx::CallServices calls;
    std::shared_ptr<yx::client::HistorySync> historySync;
    yx::SdkRuntime runtime;
};

Parts* gParts = nullptr;  // reachable for the leak check, like the client
// The client once it exists, for the parts built before it (see the top).
std::atomic<YXClient*> gMadeClient{nullptr};
// The client once the build is complete: what sharedInstance() hands out.
std::atomic<YXClient*> gClient{nullptr};

// The client's state for the parts built before it: None until it exists.
YXClientState madeClientState() {
    YXClient* client = gMadeClient.load(std::memory_order_acquire);
    return client ? client->getClientState() : YXClientStateNone;
}

// The contact store's background work reads ordinary statics of the libraries
// it uses, which the process destroys at exit while that work may still run.
// Registered once they all exist, this handler runs before their destructors
// and parks the store's one worker (waiting, bounded, for a task in progress
// to end), so no contact-store task runs past it.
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
    auto& center = NotificationCenter::defaultCenter();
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

// ---- the steps, in build order

// The network-time clock, in place of the unmeasured one; without servers it
// opens no socket and the device clock stands.
void buildClock(Parts& p, const YXConfiguration& configuration) {
    yx::platform::SntpClock::Options ntp;
    ntp.servers = configuration.getNetworkTimeServers();
    p.clock = std::make_shared<yx::platform::SntpClock>(std::move(ntp));
}

// The local store, its clock's offset, and the storage transfers: one shared
// set-up, read afresh at each transfer (cloud or on premises as the
// configuration says), whose call recordings mark their rows in the store.
void buildStore(Parts& p) {
    YXDataStore& store = YXDataStore::sharedInstance();
    p.store = &store;
    yx::store::setTimeOffsetSource([clock = p.clock] { return yx::client::timeOffsetOf(*clock); });
    p.transfers = yx::media::TransferContext::defaults();
    // Every transfer ends with the login that started it.
    p.transfers->worker->followLife(p.life);
    p.transfers->setTransferStatus = [&store](const std::string& id, std::int64_t status) {
        if (!store.historyRecord_updateTransferStatus(id, status))
            YX_LOG("::VUDEVE:: transfer state of %s not stored", id.c_str());
    };
}

// The shared link over the registry: every chat message it encodes starts
// its disappearing clock in the store.
void buildLink(Parts& p) {
    p.registry = &YXIDGenerator::sharedInstance();
    YXNetwork& network = yx::sdk::sharedLink();
    p.network = &network;
    p.send = [&network](const YXRequest& request) { network.sendAsyncRequest(request); };
    p.acknowledge = [&network](const yx::Acknowledgement& acknowledgement) {
        network.sendAcknowledgement(acknowledgement);
    };
    // Records and answers the store could not write, kept until it writes
    // again: a record until its login ends, an answer until another account's
    // login. Each asks its life first, and another account's end waits for a
    // running one.
    p.writeRetry = yx::store::WriteRetry::make();
    p.writeRetry->endWith(p.life);
    // Records it had no room for wait at the service, which delivers them
    // again on a new connection: once the kept ones are stored, the link
    // reconnects (from the main queue, where restarts come from).
    p.writeRetry->askAgainWith(
        [&network] { RunLoop::main().post([&network] { network.restart(); }); });
    network.setDisappearTimeHandler([store = p.store](const std::string& remoteId,
                                                      const std::string& messageId,
                                                      std::int64_t sentMs) {
        // Unstamped, the message would never disappear here.
        if (!yx::chat::stampDisappearTime(*store, remoteId, messageId, sentMs).ok())
            YX_LOG("::VUDEVE:: ERROR: disappearing time of a sent message not stored");
    });
    YXSettings::setNetworkStatusProvider([&network] { return network.networkStatus(); });
}

// The session registry takes the link's call, chat and SMS records; SMS
// records for a number without a session open one.
void buildSessions(Parts& p) {
    p.sessions = std::make_shared<YXSessionController>(*p.registry, p.send);
    p.sessions->setAcknowledgementRoute({p.acknowledge});
    p.sessionReceiver = std::make_shared<yx::client::SessionLinkReceiver>(p.sessions);
    p.network->setCallDelegate(p.sessionReceiver);
    p.network->setChatDelegate(p.sessionReceiver);
    p.network->setSmsDelegate(p.sessionReceiver);

    p.sms = yx::SmsServices{
        p.send,           p.registry,       p.store,       &NotificationCenter::defaultCenter(),
        &RunLoop::main(), p.sessions.get(), p.acknowledge, p.writeRetry,
        p.writeRetry};
    p.sessions->setSmsFactory([services = &p.sms](const std::string& number) {
        return yx::sms::SmsFactory::create(*services, number);
    });
}

// The contact store, on a worker of its own; making it installs it as the
// store's contact directory.
void buildContacts(Parts& p, YXConfiguration& configuration) {
    YXDataStore& store = *p.store;
    // A received SMS's sender is held as the address book's numbers are.
    p.sms.heldNumber = [&configuration](std::string_view number) {
        return yx::phone::normaliseNumber(
            number, yx::phone::defaultRegionForLoginId(YXSettings::getLoginId().value_or("")),
            !configuration.getDisableContactValidation());
    };
    yx::contacts::ContactStoreCollaborators cc;
    cc.answerRetry = p.writeRetry;
    cc.life = p.life;
    cc.store = &store;
    cc.registry = p.registry;
    cc.send = p.send;
    cc.acknowledge = p.acknowledge;
    cc.configuration = &configuration;
    cc.documents = yx::platform::Paths::documents();
    cc.addressBook = addressBookFor(configuration);
    // Profile and group pictures live in the permanent folder.
    cc.groupPhotos = std::make_shared<yx::media::StorageGroupPhotoTransfer>(p.transfers);
    cc.downloads =
        std::make_shared<yx::media::StorageDownloads>(YXFTStorageFolderPermanent, p.transfers);
    // A conversation's mute is stored when its request is sent, whatever the answer.
    cc.recordMute = [&store](std::string_view remoteId, std::int64_t option, double expiry) {
        return store.updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus(
            remoteId, expiry, option);
    };
    p.contactWork = std::make_unique<yx::platform::BackgroundQueue>(1, "yx-contacts");
    cc.background = p.contactWork.get();
    cc.clientState = madeClientState;
    p.contacts = yx::contacts::ContactStoreFactory::make(std::move(cc));
    p.contactReceiver = yx::contacts::ContactStoreFactory::delegateFor(p.contacts);
    p.network->setContactDelegate(p.contactReceiver);
}

// Chat objects: traffic for a conversation without one opens one; unsent
// media rows and waiting downloads are the media layer's; disappearing
// messages go when they expire, also while nothing reads.
void buildChat(Parts& p) {
    p.chat = yx::ChatServices{
        p.send,
        p.registry,
        p.store,
        &NotificationCenter::defaultCenter(),
        &RunLoop::main(),
        p.sessions.get(),
        [] { return YXSettings::getLoginId(); },
        [] { return YXSettings::getReadReceiptsPrivacyControl(); },
        [] { return YXSettings::isArchiveChatSettingsEnabled(); },
        [contacts = p.contacts](const std::string& number) -> std::optional<std::string> {
            auto c = contacts ? contacts->lookupContactsByNumber(number) : nullptr;
            return c ? c->name() : std::nullopt;
        }};
    p.chat.clientState = madeClientState;
    p.chat.life = p.life;
    p.chat.groupPullPending = [] { return YXSettings::getPullGroupPending(); };
    // Received chat records the store could not write are stored again once
    // it writes, on the same connection; one the service delivers again after
    // that is only acknowledged again (the gate remembers it).
    p.chat.inboundRetry = p.writeRetry;
    p.chat.acknowledge = p.acknowledge;
    // Answers, which are never delivered again, use the same retry.
    p.chat.answerRetry = p.writeRetry;
    p.sessions->setChatByNumberFactory([services = &p.chat](const std::string& key) {
        return yx::chat::ChatFactory::create(*services, 1, key);
    });
    p.sessions->setChatByGroupFactory([services = &p.chat](const std::string& key) {
        return yx::chat::ChatFactory::create(*services, 0, key);
    });
    p.media.transfers = p.transfers;
    yx::installChatMediaHooks(p.chat, &p.media);
    p.chatRetrier = std::make_shared<yx::sdk::ChatRetrier>(p.chat);
    p.disappearTimer = yx::chat::DisappearTimer::start(*p.store, RunLoop::main(),
                                                       NotificationCenter::defaultCenter());
}

// Status posts: the contact store makes each post's status group, on its own
// worker (parked at exit like the rest of its work); the post goes out
// through the group's chat object, photos and videos through media.
void buildStatus(Parts& p) {
    p.status.chat = &p.chat;
    p.status.createStatusGroup = [contacts = p.contacts](
                                     const std::string& name,
                                     std::function<void(std::optional<std::string>)> done) {
        contacts->createGroupforStatus_completionHandler(
            name, [done = std::move(done)](const YXResponse* response, const YXError*) {
                done(response ? yx::getString(*response, kQZGroupID) : std::nullopt);
            });
    };
    p.status.background = [queue = p.contactWork.get()](std::function<void()> work) {
        queue->post(std::move(work));
    };
    yx::installStatusMediaHooks(p.status, &p.media);
}

// Calls: one media engine for the process, made on first use; every incoming
// call start gets a fresh call object.
void buildCalls(Parts& p, const YXConfiguration& configuration) {
    p.sessions->setPeerConnectionFactoryMaker(yx::sdk::makeCallEngine);
    yx::CallServices& calls = p.calls;
    calls.send = p.send;
    calls.acknowledge = p.acknowledge;
    calls.inboundRetry = p.writeRetry;
    calls.registry = p.registry;
    calls.store = p.store;
    calls.controller = p.sessions.get();
    calls.center = &NotificationCenter::defaultCenter();
    calls.mainLoop = &RunLoop::main();
    calls.engine = [sessions = p.sessions.get()] { return yx::sdk::callEngineOf(*sessions); };
    calls.takeDecodedAudio = yx::sdk::decodedAudioOf;
    calls.configuration = &configuration;
    calls.clientState = madeClientState;
    calls.timeOffset = [clock = p.clock] { return yx::client::timeOffsetOf(*clock); };
    calls.inBackground = [] {
        return YXApplication::sharedInstance().state() == YXApplicationState::Background;
    };
    calls.logoutInBackground = [] {
        // Automatic sign-in stays: the next activation logs in again.
        if (YXClient* client = gMadeClient.load(std::memory_order_acquire))
            yx::client::ClientCoreOf::core(*client).logoutInBackground("AppInBackGround");
    };
    // A finished recording goes up with the other pending ones.
    calls.uploadPendingCallRecordings = [] {
        if (YXClient* client = gMadeClient.load(std::memory_order_acquire))
            client->uploadPendingCallRecordings();
    };
    calls.lookupContact = [contacts = p.contacts](std::string_view number) {
        return contacts ? contacts->lookupContactsByNumber(number) : nullptr;
    };
    calls.loginId = [] { return YXSettings::getLoginId(); };
    // The far end's number is compared with the call's peer as contacts hold numbers.
    calls.heldNumber = p.sms.heldNumber;
    calls.preferredPTime = [] { return YXSettings::getPreferredPTime(); };
    calls.brandPin = [&configuration] { return configuration.getSIPBrandPin(); };
    calls.profileImageName = [] { return YXSettings::getProfileImagePath(); };
    calls.documentsFolder = yx::platform::Paths::documents().string();
    // Tone files are written on first use; they play on the default audio sink.
    calls.tonePlayer = yx::calls::tonePlayerFactory(yx::platform::Paths::caches() / "tones");
    p.sessions->setIncomingCallFactory(
        [services = &p.calls] { return yx::calls::createCall(*services); });
}

// The history sync; `client` is where the client will be, the sender of its
// notifications.
void buildHistorySync(Parts& p, const void* client) {
    yx::client::HistorySync::Collaborators hc;
    hc.send = p.send;
    hc.acknowledge = p.acknowledge;
    hc.inboundRetry = p.writeRetry;
    hc.registry = p.registry;
    hc.store = p.store;
    hc.settings = yx::client::userHistorySyncSettings();
    hc.center = &NotificationCenter::defaultCenter();
    hc.mainLoop = &RunLoop::main();
    hc.client = client;
    hc.thumbnailNotification = kYXThumbnailDownloadNotification;
    hc.life = p.life;
    // Message thumbnails live in the temporary folder; a thumbnail is small.
    hc.downloads = std::make_shared<yx::media::StorageDownloads>(
        YXFTStorageFolderTemporary, p.transfers,
        static_cast<std::int64_t>(yx::media::kThumbnailMaxBytes));
    p.historySync = std::make_shared<yx::client::HistorySync>(std::move(hc));
}

// The client, built into `storage` from every part below it, and made the
// link's connection and system delegate.
YXClient* buildClient(Parts& p, YXConfiguration& configuration, yx::platform::DeviceInfo device,
                      void* storage) {
    yx::client::ClientCollaborators c;
    // The call engine is readied on a worker whenever the link starts.
    p.link = std::make_shared<yx::sdk::NetworkClientLink>(*p.network, [sessions = p.sessions] {
        yx::sdk::makeCallEngineAhead(sessions, yx::platform::BackgroundQueue::global());
    });
    c.link = p.link;
    c.registry = p.registry;
    c.configuration = &configuration;
    c.center = &NotificationCenter::defaultCenter();
    c.mainLoop = &RunLoop::main();
    // Another account on this installation: what the contact store holds from
    // the wiped tables goes with them, and it imports and syncs for the new one;
    // the chat and SMS sessions of the last account are let go.
    c.life = p.life;
    c.answerRetry = p.writeRetry;
    c.store = std::make_shared<yx::sdk::DataStoreClientStore>(
        *p.store, [contacts = p.contacts, sessions = p.sessions] {
            yx::contacts::ContactStoreFactory::startOver(*contacts);
            sessions->forgetConversations();
        });
    c.sessions = std::make_shared<yx::sdk::ControllerSessionRouting>(p.sessions);
    c.historySync = std::make_shared<yx::sdk::HistorySyncForwarder>(p.historySync);
    c.retrier = p.chatRetrier;
    c.backgroundTasks = YXBackgroundTasks::shared();
    c.applicationState = [] { return YXApplication::sharedInstance().state(); };
    c.clock = p.clock;
    c.photoUploader = std::make_shared<yx::media::StorageProfilePhotoUploader>(p.transfers);
    c.recordingUploader = std::make_shared<yx::media::StorageCallRecordingUploader>(p.transfers);
    c.device = std::move(device);
    // Never destroyed: the client lives as long as the process.
    auto* client = yx::client::ClientCoreOf::createAt(storage, std::move(c));

    std::shared_ptr<yx::client::ClientCore> core = yx::client::ClientCoreOf::shared(*client);
    p.network->setDelegate(core);
    p.network->setSystemDelegate(core);
    p.network->setReconnectHandler(
        [core](yx::platform::Stream& failed) { core->reconnectTheSocket(failed); });
    return client;
}

void build() {
    tBuilding = true;
    (void)YXLogger::sharedInstance();
    YXConfiguration& configuration = YXConfiguration::sharedInstance();
    yx::platform::DeviceInfo device = yx::platform::DeviceInfo::current(
        yx::platform::Paths::applicationId(), yx::PlistFileDefaults::standardFolder());
    yx::client::logInitialInfo(configuration, device);
    YX_LOG("::VUDEVE:: Initialisation Start");

    auto* parts = gParts = new Parts();
    // The client's address is the sender of the history sync's notifications,
    // so its storage is taken first; the client is built into it last.
    void* clientStorage = ::operator new(sizeof(YXClient));
    parts->life = std::make_shared<yx::LoginLife>();
    parts->life->loggedIn(YXSettings::getLoginId().value_or(std::string()));
    buildClock(*parts, configuration);
    buildStore(*parts);
    buildLink(*parts);
    buildSessions(*parts);
    buildContacts(*parts, configuration);
    buildChat(*parts);
    buildStatus(*parts);
    buildCalls(*parts, configuration);
    buildHistorySync(*parts, clientStorage);
    YXClient* client = buildClient(*parts, configuration, std::move(device), clientStorage);
    gMadeClient.store(client, std::memory_order_release);

    parts->runtime = yx::SdkRuntime{&parts->sms,   &parts->chat,  &parts->status,
                                    &parts->media, &parts->calls, parts->transfers};
    yx::publishSdkRuntime(&parts->runtime);

    yx::client::ClientCoreOf::core(*client).setStateDirectly(YXClientStateInit);
    parts->link->start();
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
        *gParts->registry, gParts->send, &NotificationCenter::defaultCenter(), &RunLoop::main()));
    return *manager;
}

YXClient& YXClient::sharedInstance() {
    if (YXClient* c = gClient.load(std::memory_order_acquire)) return *c;
    if (tBuilding) {
        std::fputs("YXClient::sharedInstance() called while the SDK is being built\n", stderr);
        std::abort();
    }
    RunLoop::startMainThreadIfNeeded();
    RunLoop& main = RunLoop::main();
    if (main.isCurrent()) {
        std::call_once(gOnce, build);
    } else {
        main.post([] { std::call_once(gOnce, build); });
        std::unique_lock lock(gBuiltMutex);
        gBuilt.wait(lock, [] { return gClient.load() != nullptr; });
    }
    return *gClient.load();
}
