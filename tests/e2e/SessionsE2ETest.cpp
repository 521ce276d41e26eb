// SMS sessions and history sync over real TLS: requests leave as frames, the
// service's frames come back through the inbound dispatch into the session
// controller and the history sync, and the rows land in a real store.

#include <YXDataStore.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXSessionController.h>
#include <YXSms.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SMS/SmsFactory.h"
#include "SMS/SmsServices.h"
#include "client/HistorySync.h"
#include "client/SessionControllerRoute.h"
#include "client/SessionLinkReceiver.h"
#include "dispatch/YXInboundDispatch.h"
#include "dispatch/YXLinkDelegates.h"
#include "e2e/LinkFixture.h"
#include "link/YXIDGenerator.h"
#include "store/DataStoreFactory.h"
#include "support/LoopbackEnvelope.h"
#include "store/StoreFixture.h"
#include "support/ProtoText.h"
#include "support/RegistryPeer.h"

namespace yx::test {
namespace {

// The client's forwarding of the history records, until the client facade does it.
class HistoryForwarder final : public SystemDelegate {
  public:
    // Keeps a plain reference, so the HistorySync has to stay alive for as long as answers can be
    // delivered here.
    explicit HistoryForwarder(yx::client::HistorySync& sync) : sync_(sync) {}
    void onCallHistoryResponse(yx::dispatch::Answer r) override {
        sync_.onCallHistoryResponse(std::move(r));
    }
    void onChatHistoryResponse(yx::dispatch::Answer r) override {
        sync_.onChatHistoryResponse(std::move(r));
    }
    void onSMSHistoryResponse(yx::dispatch::Answer r) override { sync_.onSMSHistoryResponse(r); }
    void onCallSyncInfo(yx::dispatch::Answer r) override { sync_.onCallSyncInfo(r); }
    // From here on the answers are dropped: the tests set the login id straight on the link and
    // wait for none of these.
    void onLoginResponse(yx::dispatch::Answer) override {}
    void onLogoutResponse(yx::dispatch::Answer) override {}
    void onSignupResponse(yx::dispatch::Answer) override {}
    void onActivationResponse(yx::dispatch::Answer) override {}
    void onSIPUserEvent(yx::dispatch::Answer) override {}
    void onSIPRegisterResponse(yx::dispatch::Answer) override {}
    void onSIPBrandName(yx::dispatch::Answer) override {}
    void onSIPBrandUrls(yx::dispatch::Answer) override {}
    void onPendingNotification(yx::dispatch::Answer) override {}
    void onSetProfileResponse(yx::dispatch::Answer) override {}
    void onSTUNTURNInfoResponse(yx::dispatch::Answer) override {}
    void onUpdatePasswordResponse(yx::dispatch::Answer) override {}
    void onDeleteUserFromDeviceResponse(yx::dispatch::Answer) override {}
    void onResendActivationCodeResponse(yx::dispatch::Answer) override {}
    void onSetCallRecordingFilenameResponse(yx::dispatch::Answer) override {}
    void onLoginElseWhereNotificationRequest(yx::dispatch::Answer) override {}

  private:
    yx::client::HistorySync& sync_;
};

// Sync settings kept in memory for one test, so no progress carries over into the next.
class MemorySyncSettings final : public yx::client::HistorySyncSettings {
  public:
    bool isCallHistorySyncCompleted() const override { return calls; }
    void setCallHistorySyncCompleted(bool v) override { calls = v; }
    bool isChatHistorySyncCompleted() const override { return chats; }
    void setChatHistorySyncCompleted(bool v) override { chats = v; }
    // The same number as the link's login id in SetUp and the destination in the scripted rows;
    // change them together.
    std::optional<std::string> loginId() const override { return "15550001"; }
    // Atomic because a test may read them on its own thread while the sync works on the link's
    // thread. Both start as completed, and a test starts its sync explicitly.
    std::atomic<bool> calls{true}, chats{true};
};

// Builds a message from protobuf text format. The version is put in front here, so a caller writes
// just the body, such as `stSmsRes { ... }`.
quelnet::msg envelope(const std::string& text) {
    return fromText<quelnet::msg>("uVersion: 1 " + text);
}

// A chat (297) or call (299) history page request: which, its transaction, its offset.
struct HistoryPageRequest {
    // False means a call page, which is also what kind 299 yields below.
    bool chats = false;
    std::uint64_t transId = 0;
    // Counted from 1: the first page is asked for with offset 1, the one after 100 rows with 101.
    int offset = 0;
};
// Gives nullopt for a payload that does not parse and for a frame of another kind; the responders
// then answer with nothing. The payload is parsed first, but the frame's kind decides which of the
// two request bodies is read.
std::optional<HistoryPageRequest> historyPageRequest(const ReceivedFrame& f) {
    quelnet::msg req;
    if (!req.ParseFromString(f.payload)) return std::nullopt;
    const bool chats = f.kind == 297;
    if (!chats && f.kind != 299) return std::nullopt;
    if (chats)
        return HistoryPageRequest{true, req.stgetchathistorylistreq().sthdrs().ulltransid(),
                                  static_cast<int>(req.stgetchathistorylistreq().soffset())};
    return HistoryPageRequest{false, req.stgetcallhistorylistreq().sthdrs().ulltransid(),
                              static_cast<int>(req.stgetcallhistorylistreq().soffset())};
}

// The service's answer to a chat (or call) history page request: rows
// `offset`..`total`, at most 100, each id `prefix` + its number.
std::string historyPage(bool chats, std::uint64_t transId, int offset, int total,
                        const std::string& prefix) {
    // `total` goes out as the size of the whole history, not of this page, so the client can tell
    // that more rows remain. The transaction id must be the request's own, as the answer is
    // matched by it.
    std::string text = std::string(chats ? "stGetChatHistoryListRes" : "stGetCallHistoryListRes") +
                       " { ullTransId: " + std::to_string(transId) +
                       " sPageSize: 100 sTotalNumberOfEntries: " + std::to_string(total) +
                       " eReturnCode: E_200_OK ";
    // Both ends count: with a total of 150, offset 1 gives rows 1 to 100 and offset 101 gives rows
    // 101 to 150. An offset past the total gives a page without rows that still carries the total.
    for (int i = offset; i <= total && i < offset + 100; ++i) {
        const std::string id = prefix + std::to_string(i);
        // The row number goes into the id, and for chats also into the time, so chat 7 is one
        // millisecond later than chat 6. Calls all share the times 10 and 20 and differ by id
        // alone.
        text += chats ? R"(stChatHistoryList { sChatID: ")" + id +
                            R"(" ssrcMobNu: "+1" sDstMobNu: "15550001" ullMessageTime: )" +
                            std::to_string(1700000000000 + i) +
                            R"( eChatType: E_TEXTPLAIN sData: "m" eDirection: E_INCOMING
                            eStatus: E_DELIVERED } )"
                      : R"(stCallHistoryList { sCallID: ")" + id +
                            R"(" ssrcMobNu: "+1" sDstMobNu: "15550001" eCallType: E_VOICECALL
                            eDirection: E_INCOMING eStatus: E_ANSWERED_CALL ullStartTime: 10
                            ullEndTime: 20 } )";
    }
    // Closes the brace opened with the response's name; without it the text would not parse.
    return text + "}";
}

// Wires the client's parts by hand around one real link: store, session controller, SMS services
// and history sync share the link's send route, the transaction registry, the main loop and the
// notification center. Tests play the service through `service_`, run the main loop themselves,
// and check posted notifications and stored rows.
class SessionsE2ETest : public LinkFixture {
  protected:
    // The order matters: the store must be open and each receiver, delegate and observer in place
    // before the link starts, as a frame could otherwise arrive with nobody to take it.
    void SetUp() override {
        LinkFixture::SetUp();
        store =
            yx::store::DataStoreFactory::make(dir_.path() / "Documents", nullptr, nullptr, &center);
        ASSERT_TRUE(store->openDatabaseConnection());
        startService(ca_);
        yx::dispatch::installInboundDispatch(*network_, &registry);
        network_->setLoginID("15550001");
        // The send routes are copied into the controller, the services and the sync. A weak
        // pointer keeps those copies from holding the link alive; a request made after the link is
        // gone is silently dropped.
        std::weak_ptr<YXNetwork> link = network_;
        auto send = [link](const YXRequest& r) {
            if (auto l = link.lock()) l->sendAsyncRequest(r);
        };
        auto acknowledge = [link](const yx::Acknowledgement& a) {
            if (auto l = link.lock()) l->sendAcknowledgement(a);
        };
        controller = std::make_shared<YXSessionController>(registry, send);
        controller->setAcknowledgementRoute({acknowledge});
        // Filled by position, so the order must follow the fields of SmsServices. The pointers are
        // borrowed from the fixture's members, which have to exist by now: the store and the
        // controller are made above.
        services = {send,      &registry,        store.get(), &center,
                    &mainLoop, controller.get(), acknowledge};
        // Makes a session for a number on demand. It reads `services` when it is called, not now,
        // so later changes to that member would reach new sessions.
        controller->setSmsFactory([this](const std::string& number) {
            return yx::sms::SmsFactory::create(services, number);
        });
        receiver = std::make_shared<yx::client::SessionLinkReceiver>(controller);
        network_->setSmsDelegate(receiver);

        yx::client::HistorySync::Collaborators c;
        c.send = send;
        c.acknowledge = acknowledge;
        c.registry = &registry;
        c.store = store.get();
        c.settings = syncSettings;
        c.center = &center;
        c.mainLoop = &mainLoop;
        c.client = this;
        // The forwarder below binds to this very object, so replacing `sync` later would leave it
        // with a dangling reference.
        sync = std::make_unique<yx::client::HistorySync>(std::move(c));
        forwarder = std::make_shared<HistoryForwarder>(*sync);
        network_->setSystemDelegate(forwarder);

        for (const char* name :
             {kYXSMSNotification, kYXSMSDeliveryNotification, kYXSMSHistoryListNotification}) {
            // Notifications can be posted on the link's thread as well as on the main loop, hence
            // the lock. The name alone is kept, which is all that `count` needs.
            observers.emplace_back(center, center.addObserver(name, [this](const auto& n) {
                std::lock_guard lock(mutex);
                posted.push_back(n.name);
            }));
        }
        // Started last, then awaited on both sides: the client's connected status alone does not
        // show that the service has registered the connection it will send pushes on.
        network_->start();
        ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusConnected));
        ASSERT_TRUE(service_->waitForConnections(1));
    }

    // Counts since the fixture was set up and is never reset, so a test with several steps has to
    // expect running totals.
    std::size_t count(const std::string& name) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(posted.begin(), posted.end(), name));
    }
    // Runs the main loop until `pred` holds (bounded).
    bool pumpUntil(const std::function<bool()>& pred) {
        // Work queued for the main loop moves on only while a test runs the loop, so a plain sleep
        // or `waitUntil` would not see its effects. Gives up after five seconds.
        return mainLoop.runUntil(pred, std::chrono::seconds(5));
    }
    // Opens the database file anew for each query, apart from the store's own connection, so a
    // test checks what was really written. Results are text, with columns joined by `|`, which is
    // why numbers are compared as strings.
    std::string q(const std::string& sql) {
        yx::store::test::RawDb raw(store->databasePath());
        return raw.value(sql);
    }

    // Must stay above `registry`, which is constructed from it; members are built in the order of
    // declaration.
    yx::platform::RunLoop mainLoop{"e2e-main"};
    YXIDGenerator registry{mainLoop};
    yx::platform::NotificationCenter center;
    std::unique_ptr<YXDataStore> store;
    std::shared_ptr<YXSessionController> controller;
    yx::SmsServices services;
    std::shared_ptr<yx::client::SessionLinkReceiver> receiver;
    std::shared_ptr<MemorySyncSettings> syncSettings = std::make_shared<MemorySyncSettings>();
    std::unique_ptr<yx::client::HistorySync> sync;
    std::shared_ptr<HistoryForwarder> forwarder;
    std::mutex mutex;
    std::vector<std::string> posted;
    // Declared last and so destroyed first, while the center, the mutex and `posted` that the
    // callbacks use still exist.
    std::vector<yx::platform::ScopedObserver> observers;
};

// One SMS session sends twice, and the service answers once with a refusal and once with success.
// Each answer must release its transaction, move the row's status and post one notification.
TEST_F(SessionsE2ETest, SentSmsArrivesAndItsAnswersMoveTheRow) {
    auto sms = yx::sms::SmsFactory::forNumber(services, "+15550002", {});
    struct Row {
        const char* name;
        const char* retCode;
        const char* status;
        // The total after this step, not the step's own share: the refusal brings it to 1, the
        // success to 2. Reordering the rows means changing these numbers.
        std::size_t notifications;
    };
    // A refusal is final: the row is marked failed and the host told.
    const Row rows[] = {{"rc 3: failed, told", "E_401_UNAUTHORIZED", "7", 1},
                        {"rc 1: sent, told", "E_200_OK", "1", 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = sms->sendSMS_toNumber_withDIDNumber("hello", "+15550002", "+1800");
        auto frame = service_->waitForFrame(365);
        ASSERT_TRUE(frame);
        quelnet::msg sent;
        ASSERT_TRUE(sent.ParseFromString(frame->payload));
        EXPECT_EQ(sent.stsmsreq().ssmsid(), id);
        EXPECT_EQ(sent.stsmsreq().sdstmobnu(), "+15550002");
        // The answer must echo this id, as the registry finds the waiting request by it.
        const auto tx = sent.stsmsreq().sthdrs().ulltransid();
        service_->send(366,
                       serializeEnvelope(envelope("stSmsRes { ullTransId: " + std::to_string(tx) +
                                                  " sMobNu: \"+15550002\" sSmsId: \"" + id +
                                                  "\" eReturnCode: " + row.retCode + " }")));
        // The transaction leaves the registry once the answer is matched. That does not yet mean
        // the row has changed.
        ASSERT_TRUE(waitUntil([&] { return !YXIDGeneratorTestPeer::lookup(registry, tx); }));
        // The answer is applied on the main loop: wait for it, then give a
        // second notification (or a later change) a short while to show up.
        const auto status = [&] {
            return q("select status from history where messageID = '" + id + "'");
        };
        EXPECT_TRUE(pumpUntil([&] {
            return status() == row.status && count("SMSDeliveryNotification") == row.notifications;
        }));
        // The predicate never holds, so this just runs the loop for 20 ms. The checks after it
        // would then catch a second notification, which the wait above could not.
        mainLoop.runUntil([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(status(), row.status);
        EXPECT_EQ(count("SMSDeliveryNotification"), row.notifications);
    }
}

// The service pushes one SMS twice with the same id and transaction. Each copy needs its own
// acknowledgement, while the store and the host must see a single message.
TEST_F(SessionsE2ETest, PushedSmsTwiceIsAcknowledgedTwiceStoredAndPostedOnce) {
    const std::string push = serializeEnvelope(envelope(
        R"(stSmsReq { stHdrs { sMobNu: "+4477" ullTransId: 41 } sDstMobNu: "15550001"
           sSmsId: "S-1" ullSentTime: 1700000000123 sMessage: "hi" eDirection: E_INCOMING })"));
    service_->send(365, push);
    service_->send(365, push);
    // Waiting for two frames of kind 366 proves that the duplicate is answered too, not just
    // ignored.
    auto first = service_->waitForFrame(366);
    auto second = service_->waitForFrame(366);
    ASSERT_TRUE(first && second);
    quelnet::msg ack;
    ASSERT_TRUE(ack.ParseFromString(first->payload));
    EXPECT_EQ(ack.stsmsres().ssmsid(), "S-1");
    EXPECT_TRUE(pumpUntil([&] { return count("SMSNotification") == 1; }));
    mainLoop.runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(count("SMSNotification"), 1u);
    EXPECT_EQ(q("select count(*) from history where messageID = 'S-1'"), "1");
    // Needs no filter, as the test leaves one row. The remote number is the sender's from the
    // header, +4477, not the destination.
    EXPECT_EQ(q("select remoteNumber, data, status from history"), "+4477|hi|4");
}

TEST_F(SessionsE2ETest, SmsHistoryListRequestAndAnswer) {
    // The session handle is a temporary that ends with this statement, so the notification awaited
    // below must come without the test holding the session.
    yx::sms::SmsFactory::forNumber(services, "+15550002", {})->fetchSMSHistory();
    auto frame = service_->waitForFrame(373);
    ASSERT_TRUE(frame);
    quelnet::msg req;
    ASSERT_TRUE(req.ParseFromString(frame->payload));
    const auto tx = req.stgetsmshistorylistreq().sthdrs().ulltransid();
    service_->send(
        374,
        serializeEnvelope(envelope("stGetSmsHistoryListRes { ullTransId: " + std::to_string(tx) +
                                   R"( uPageSize: 100 uTotalNumberOfEntries: 1 eReturnCode: E_200_OK
                            stSmsHistoryList { sSmsID: "S9" ssrcMobNu: "+1" sDstMobNu: "+2"
                            sMessage: "x" eDirection: E_INCOMING } })")));
    EXPECT_TRUE(pumpUntil([&] { return count("SMSHistoryListNotification") == 1; }));
}

// The chats need two pages, 100 and 50 rows, the calls one page of 3. The completion must come
// once, without an error, after both histories are stored.
TEST_F(SessionsE2ETest, SyncAgainstScriptedPagesFillsTheStoreAndCompletesOnce) {
    // 150 chats and 3 calls on the service.
    service_->setResponder([](const ReceivedFrame& f) -> std::vector<WireFrame> {
        const auto page = historyPageRequest(f);
        if (!page) return {};
        const auto [chats, transId, offset] = *page;
        const int total = chats ? 150 : 3;
        const std::string text = historyPage(chats, transId, offset, total, chats ? "C" : "K");
        // The answer's kind is the request's plus one: 297 is answered by 298, 299 by 300.
        return {WireFrame{f.kind + 1, serializeEnvelope(envelope(text))}};
    });
    std::atomic<int> completions{0};
    sync->syncHistoryFromServerWithCompletionHandler([&](const yx::Dictionary&, const YXError* e) {
        EXPECT_EQ(e, nullptr);
        ++completions;
    });
    EXPECT_TRUE(pumpUntil([&] { return completions.load() == 1; }));
    mainLoop.runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(q("select count(*) from history where recordType = 3"), "150");
    EXPECT_EQ(q("select count(*) from history where recordType = 0"), "3");
    // Each call leaves two rows, one of type 0 and one of type 18, so 3 calls give 3 of both.
    EXPECT_EQ(q("select count(*) from history where recordType = 18"), "3");
}

// A second sync started while the first stores its last call page (from the
// store's notification of that page's commit, on the link's thread) completes
// only once its own pages are in: the first sync's page ends none of its
// histories. The service numbers each sync's calls apart.
TEST_F(SessionsE2ETest, ASyncStartedWhileTheLastPageOfAnotherIsStoredCompletesAfterItsOwnPages) {
    std::atomic<int> runs{0};
    std::atomic<bool> lastPageOfTheFirst{false};
    service_->setResponder([&](const ReceivedFrame& f) -> std::vector<WireFrame> {
        const auto page = historyPageRequest(f);
        if (!page) return {};
        const auto [chats, transId, offset] = *page;
        // A call request at offset 1 marks a new sync. It is counted before `run` is read, so the
        // first page already bears the new number: K1-1 to K1-150, then K2-1 to K2-150.
        if (!chats && offset == 1) ++runs;
        const int run = runs.load();
        // Set when the first sync asks for calls 101 to 150, before that page is sent, so the flag
        // is up by the time the page is committed.
        if (!chats && offset > 1 && run == 1) lastPageOfTheFirst = true;
        // With 2 chats and 150 calls, the calls are the history that needs a second page.
        const int total = chats ? 2 : 150;
        const std::string text = historyPage(chats, transId, offset, total,
                                             (chats ? "C" : "K") + std::to_string(run) + "-");
        return {WireFrame{f.kind + 1, serializeEnvelope(envelope(text))}};
    });

    std::atomic<int> firstCompletions{0}, secondCompletions{0};
    std::mutex seenMutex;
    std::string secondCallsAtCompletion;
    std::atomic<bool> restarted{false};
    yx::platform::ScopedObserver restart(
        center, center.addObserver(kYXChatReloadNotification, [&](const auto&) {
            // Reloads before the last page are ignored without using up the one restart. The
            // exchange then lets a single call through, since the second sync's own commits post
            // the same notification and would start a third.
            if (!lastPageOfTheFirst.load() || restarted.exchange(true)) return;
            sync->syncHistoryFromServerWithCompletionHandler(
                [&](const yx::Dictionary&, const YXError* e) {
                    EXPECT_EQ(e, nullptr);
                    // Counted inside the handler, as a count taken after the test's waits could
                    // reach 150 even if the completion had come too early. The K2 prefix leaves
                    // out the first sync's calls.
                    const std::string calls =
                        q("select count(*) from history where recordType = 0 and messageID like "
                          "'K2-%'");
                    {
                        std::lock_guard lock(seenMutex);
                        secondCallsAtCompletion = calls;
                    }
                    ++secondCompletions;
                });
        }));
    sync->syncHistoryFromServerWithCompletionHandler(
        [&](const yx::Dictionary&, const YXError*) { ++firstCompletions; });

    EXPECT_TRUE(pumpUntil([&] { return secondCompletions.load() == 1; }));
    // Let the rest of the second sync's pages in, were any still asked for.
    mainLoop.runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(restarted.load());
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(secondCompletions.load(), 1);
    EXPECT_EQ(firstCompletions.load(), 1) << "superseded: told once, with the cancellation";
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(secondCallsAtCompletion, "150") << "completed before its last call page";
    }
    // Both syncs' calls are there, 150 under K1 and 150 under K2: superseding the first sync does
    // not remove the rows it stored.
    EXPECT_EQ(q("select count(*) from history where recordType = 0"), "300");
    EXPECT_TRUE(syncSettings->calls.load() && syncSettings->chats.load());
}

}  // namespace
}  // namespace yx::test
