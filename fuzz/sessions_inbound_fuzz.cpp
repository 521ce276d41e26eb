// Received bytes through the frame cutter, the inbound dispatch and the real
// receivers of SMS and history records: the session controller with real SMS
// sessions, and the history sync, over a store in a temporary folder.
//
// Chat and call sessions are stand-ins that read what they get. A few
// transaction ids are registered before each input, so that answers sometimes
// find their request (an SMS id, a page offset) and sometimes do not.

#include <YXDataStore.h>
#include <YXKeys.h>
#include <YXSessionController.h>
#include <YXSms.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "SMS/SmsFactory.h"
#include "SMS/SmsServices.h"
#include "client/HistorySync.h"
#include "client/SessionLinkReceiver.h"
#include "dispatch/YXInboundDispatch.h"
#include "dispatch/YXLinkDelegates.h"
#include "link/Frame.h"
#include "link/YXIDGenerator.h"
#include "store/DataStoreFactory.h"

namespace {

// Formats each response with describe() and counts the length, so every value in the answer is
// read without any real chat logic. The controller's by-number and by-group factories both return
// this type, which is why it handles single and group callbacks alike.
class ReadingChat final : public XYChatDelegate {
  public:
    void onChatResponse(const YXResponse& r) override { seen += yx::describe(r).size(); }
    void onGroupChatResponse(const YXResponse& r) override { seen += yx::describe(r).size(); }
    void onSelfChatRequest(const YXResponse& r) override { seen += yx::describe(r).size(); }
    void onSelfGroupChatResponse(const YXResponse& r) override { seen += yx::describe(r).size(); }
    std::size_t seen = 0;
};

// Reads call responses the same way. The call state is a constant, so whoever asks for it gets the
// same answer whatever the input contained.
class ReadingCall final : public XYCallSession {
  public:
    void onCallResponse(const YXResponse& r) override { seen += yx::describe(r).size(); }
    std::int64_t getCallState() const override { return 1; }
    std::size_t seen = 0;
};

// The history records go to the history sync; the rest is read and dropped.
class System final : public SystemDelegate, public ContactResponseDelegate {
  public:
    // Keeps a reference, not ownership: the sync must outlive this object. World declares the sync
    // before the system for that reason.
    explicit System(yx::client::HistorySync& sync) : sync_(sync) {}
    void read(const YXResponse& r) { seen += yx::describe(r).size(); }
    // The answer arrives by value, so it can be moved on to the sync. Only the three history
    // callbacks and onCallSyncInfo are forwarded; the others end in read().
    void onCallHistoryResponse(yx::dispatch::Answer r) override {
        sync_.onCallHistoryResponse(std::move(r));
    }
    void onChatHistoryResponse(yx::dispatch::Answer r) override {
        sync_.onChatHistoryResponse(std::move(r));
    }
    void onSMSHistoryResponse(yx::dispatch::Answer r) override {
        sync_.onSMSHistoryResponse(std::move(r));
    }
    void onCallSyncInfo(yx::dispatch::Answer r) override { sync_.onCallSyncInfo(std::move(r)); }
    void onLoginResponse(yx::dispatch::Answer r) override { read(r); }
    void onLogoutResponse(yx::dispatch::Answer r) override { read(r); }
    void onSignupResponse(yx::dispatch::Answer r) override { read(r); }
    void onActivationResponse(yx::dispatch::Answer r) override { read(r); }
    void onSIPUserEvent(yx::dispatch::Answer r) override { read(r); }
    void onSIPRegisterResponse(yx::dispatch::Answer r) override { read(r); }
    void onSIPBrandName(yx::dispatch::Answer r) override { read(r); }
    void onSIPBrandUrls(yx::dispatch::Answer r) override { read(r); }
    void onPendingNotification(yx::dispatch::Answer r) override { read(r); }
    void onSetProfileResponse(yx::dispatch::Answer r) override { read(r); }
    void onSTUNTURNInfoResponse(yx::dispatch::Answer r) override { read(r); }
    void onUpdatePasswordResponse(yx::dispatch::Answer r) override { read(r); }
    void onDeleteUserFromDeviceResponse(yx::dispatch::Answer r) override { read(r); }
    void onResendActivationCodeResponse(yx::dispatch::Answer r) override { read(r); }
    void onSetCallRecordingFilenameResponse(yx::dispatch::Answer r) override { read(r); }
    void onLoginElseWhereNotificationRequest(yx::dispatch::Answer r) override { read(r); }
    void onContactResponse(yx::dispatch::Answer r) override { read(r); }
    void onContactGroupResponse(yx::dispatch::Answer r) override { read(r); }
    void onUserJoinedRequest(yx::dispatch::Answer r) override { read(r); }
    void onProfileUpdatedRequest(yx::dispatch::Answer r) override { read(r); }
    void onGetProfileResponse(yx::dispatch::Answer r) override { read(r); }
    void onPresenceUpdateRequest(yx::dispatch::Answer r) override { read(r); }
    void onControlOptionResponse(yx::dispatch::Answer r) override { read(r); }
    void onGroupInfoUpdatedRequest(yx::dispatch::Answer r) override { read(r); }
    std::size_t seen = 0;

  private:
    yx::client::HistorySync& sync_;
};

// Keeps the two completion flags in memory in place of stored settings. World holds one instance
// for the whole process and nothing here resets it, so a flag set during one input is still set
// for the next.
class MemorySettings final : public yx::client::HistorySyncSettings {
  public:
    bool isCallHistorySyncCompleted() const override { return calls; }
    void setCallHistorySyncCompleted(bool v) override { calls = v; }
    bool isChatHistorySyncCompleted() const override { return chats; }
    void setChatHistorySyncCompleted(bool v) override { chats = v; }
    // Has a value on every call, so the history sync runs as for a logged-in user and does not
    // meet a missing login id.
    std::optional<std::string> loginId() const override { return "15550001"; }
    bool calls = false, chats = false;
};

// Everything the receivers need, made once per process.
struct World {
    // The order of the steps matters: the services and the sync take raw pointers to the store,
    // and the services one to the controller as well, so those objects must exist before their
    // addresses are copied.
    World() {
        // The ids the inputs' answers name (0 to 3), handed out first, as the
        // link hands out every id it registers a request under.
        for (int i = 0; i < 4; ++i) (void)registry.generateTransactID();
        // mkdtemp() writes the generated name over the six X characters, so this has to be a
        // writable array and not a pointer to a literal. Afterwards the array holds the real
        // folder name, and a null result means no folder was made.
        char folder[] = "/tmp/yx-sessions-fuzz-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        documents = folder;
        store = yx::store::DataStoreFactory::make(documents, nullptr, nullptr, &center);
        // Stops at start-up if the database cannot be opened; otherwise the inputs would run
        // without a working store behind the receivers.
        if (!store->openDatabaseConnection()) std::abort();
        // The sender drops what it is given, so requests the sessions make in reply to an input go
        // nowhere.
        controller = std::make_shared<YXSessionController>(registry, [](const YXRequest&) {});
        services = {[](const YXRequest&) {}, &registry, store.get(), &center, &loop,
                    controller.get()};
        // Captures this and reads the services when a session is made, so the World must stay at
        // one address. world() allocates it once and hands out only references.
        controller->setSmsFactory([this](const std::string& number) {
            return yx::sms::SmsFactory::create(services, number);
        });
        controller->setChatByNumberFactory(
            [](const std::string&) { return std::make_shared<ReadingChat>(); });
        controller->setChatByGroupFactory(
            [](const std::string&) { return std::make_shared<ReadingChat>(); });
        controller->setIncomingCallFactory([] { return std::make_shared<ReadingCall>(); });
        // One receiver over the controller; each input installs it for chat, call and SMS answers
        // alike.
        links = std::make_shared<yx::client::SessionLinkReceiver>(controller);
        yx::client::HistorySync::Collaborators c;
        c.send = [](const YXRequest&) {};
        c.registry = &registry;
        c.store = store.get();
        c.settings = std::make_shared<MemorySettings>();
        c.center = &center;
        c.mainLoop = &loop;
        sync = std::make_unique<yx::client::HistorySync>(std::move(c));
        system = std::make_shared<System>(*sync);
    }
    ~World() {
        std::error_code ec;
        std::filesystem::remove_all(documents, ec);
    }

    std::filesystem::path documents;
    yx::platform::RunLoop loop{"fuzz-main"};
    // Built from the loop, so the loop must stay declared above it: members are initialised in
    // declaration order.
    YXIDGenerator registry{loop};
    yx::platform::NotificationCenter center;
    std::unique_ptr<YXDataStore> store;
    std::shared_ptr<YXSessionController> controller;
    yx::SmsServices services;
    std::shared_ptr<yx::client::SessionLinkReceiver> links;
    std::unique_ptr<yx::client::HistorySync> sync;
    std::shared_ptr<System> system;
};

World& world() {
    static World* w = new World();  // never destroyed: the fuzzer exits from anywhere
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Both sinks are replaced before the World is built, so that what its construction logs is
    // dropped too.
    yx::log::setSink([](const yx::log::Record&) {});
    yx::platform::setConsoleSink([](std::string_view) {});
    (void)world();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The World is shared by all inputs in the process, so state that must not carry over has to
    // be reset here.
    World& w = world();
    w.store->deleteAllHistory();  // keeps the file small across inputs
    // Ids the answers may name: 0 to 3 (the generator's first ids), with the
    // values the receivers read from a registered request.
    for (YXIDGenerator::TransactionId id = 0; id < 4; ++id) {
        // Repeated for every input, so each starts with the four requests in place whatever the
        // previous one did to them. Each id gets its own request object. An answer naming id 2,
        // for example, finds SMS id "S1" and page offset 1, while one naming id 7 matches none of
        // these four.
        w.registry.updateTransactID_withRequest(
            id, std::make_shared<YXRequest>(YXRequest{{kSMSID, yx::Value("S1")},
                                                      {kQZPageOffset, yx::Value(1)},
                                                      {kQZRemoteNumber, yx::Value("+1")},
                                                      {kQZStreamID, yx::Value("K1")}}));
    }
    yx::dispatch::Receivers receivers;
    // The same object serves as system and contact receiver, through its two base interfaces.
    receivers.system = w.system;
    receivers.contact = w.system;
    receivers.chat = w.links;
    receivers.call = w.links;
    receivers.sms = w.links;
    receivers.send = [](const YXRequest&) {};
    receivers.notificationCenter = &w.center;
    // A new cutter for each input, so the bytes of an unfinished frame at the end of one input
    // cannot join the start of the next.
    yx::FrameCutter cutter;
    cutter.append(std::span<const std::uint8_t>(data, size));
    yx::FrameCutter::Frame frame;
    // Ends at the first status other than Frame; bytes still in the cutter are then dropped with
    // it. An input holding two whole frames and part of a third gives two dispatches.
    while (cutter.peek(frame) == yx::FrameCutter::Status::Frame) {
        yx::dispatch::handleAsyncResponse_ofMessageType(receivers, frame.payload, frame.kind);
        // peek() leaves the frame where it is, so without this the loop would see the same frame
        // again. It comes after the dispatch so that the cutter still holds the frame while the
        // receivers read its payload.
        cutter.consume();
    }
    // Runs the tasks the receivers queued on the loop, including any those tasks queue in turn,
    // until none is ready. The work then happens within the input that caused it, and a crash in
    // it is reported against that input. The body is empty because the condition does the work.
    while (w.loop.runOnce()) {
    }
    return 0;
}
