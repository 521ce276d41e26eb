// The contact store against the scripted service over real TLS: the import's
// sync and discovery, a block, and the pushes about other users.

#include <YXContact.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "contacts/ContactStoreFixture.h"
#include "dispatch/YXInboundDispatch.h"
#include "dispatch/YXLinkDelegates.h"
#include "link/YXNetworkConnection.h"
#include "support/LoopbackEnvelope.h"
#include "support/ScriptedAccountService.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

namespace yx::contacts::test {
namespace {

using yx::test::kEventBound;
using yx::test::ScriptedAccountService;
using yx::test::waitUntil;

// No "+" here, while the rows the test reads back have one: the service's accounts go by bare
// digits, the contact table by the "+" form.
constexpr char kLoginId[] = "16502530000";

// Runs the fixture's store against a real link and a scripted service. Requests leave through the
// fixture's `forward` hooks and answers come back on the link's thread, while the store's main
// loop still moves only when the test pumps it. Use waitUntil() for what happens on the link or at
// the service, and pumpUntil() for what the store posts to its main loop.
class ContactStoreEndToEndTest : public ContactStoreFixture {
  protected:
    // The base goes first because it installs fresh defaults and its own login id, which the next
    // line replaces. Each ASSERT here that fails skips the test body, but TearDown() still runs;
    // by then both the link and the service exist.
    void SetUp() override {
        ContactStoreFixture::SetUp();
        YXSettings::setLoginId(std::string(kLoginId));
        files = ca.writeTo(dir.path());
        service = std::make_unique<ScriptedAccountService>(
            ScriptedAccountService::Options{ca.issueServer()});
        service->addAccount(kLoginId, "pw");
        // Three of the address book's numbers belong to users of the service.
        for (const char* id : {"16502530001", "16502530100", "16502530249"})
            service->addAccount(id, "x");

        yx::LinkCollaborators lc;
        // The port is read when the link asks for the endpoint, and the CA file is the one written
        // above, which matches the certificate issued to the service.
        lc.endpoint = [this] {
            return platform::TlsEndpoint{"localhost", service->port(), files.caCert.string()};
        };
        lc.applicationName = [] { return std::string("Demo"); };
        lc.reachabilityStatus = [] { return YXNetworkStatusWiFi; };
        // The link shares the fixture's notification centre with the store, so observe() sees what
        // either of them posts.
        lc.notificationCenter = &center;
        lc.streamFactory = std::make_shared<platform::TlsStreamFactory>();
        link = std::make_shared<YXNetwork>(std::move(lc));
        // This must be the same registry makeStore() gives the store: an answer is matched by
        // transaction id to the request registered there. It is installed before start() so that
        // no frame can arrive ahead of its dispatch.
        yx::dispatch::installInboundDispatch(*link, &registry);
        link->start();
        ASSERT_TRUE(service->loopback().waitForConnections(1));
        // The login is sent by hand, as no client object runs here. Its fixed transaction id is
        // not drawn from the registry.
        link->sendAsyncRequest(
            {{kQZMessageType, 7},
             {kQZLoginId, kLoginId},
             {kQZPasswordHash, ScriptedAccountService::passwordHash(kLoginId, "pw")},
             {kQZTransactionId, std::uint64_t{999999}}});
        // The condition is on the service's side: connection 1 counts as logged in there. It does
        // not tell whether the link has handled the login's answer yet.
        ASSERT_TRUE(waitUntil([&] { return service->loggedIn(1) == kLoginId; }));
    }
    void TearDown() override {
        // Order matters: the link stops first, then the store and its collaborators go, and the
        // service goes last, since the link's endpoint callback reads it.
        link->stop();
        // A stream event in progress holds the link and may still be inside the
        // store's handler: the store and its fixture go once it has let go.
        waitUntil([&] { return link.use_count() == 1; }, kEventBound);
        link.reset();
        ContactStoreFixture::TearDown();
        service.reset();
    }
    // Starts the store on the link (instead of the fixture's recording sender).
    void makeLinkedStore() {
        // The fixture's sender records a request before it forwards it, so sentOfKind() still
        // works. Both hooks are set before makeStore() because the import starts while the store
        // is built and may send at once.
        forward = [this](const YXRequest& r) { link->sendAsyncRequest(r); };
        forwardAcknowledgement = [this](const yx::Acknowledgement& a) {
            link->sendAcknowledgement(a);
        };
        makeStore();
        delegate = ContactStoreFactory::delegateFor(store);
        link->setContactDelegate(delegate);
    }
    // Pumps the main loop until `pred` holds (bounded).
    template <typename Pred>
    bool pumpUntil(Pred pred) {
        // Each poll pumps first: work posted to the store's main loop runs on the test's thread
        // and nowhere else, so a plain waitUntil() would never see its effects.
        return waitUntil([&] {
            pump();
            return pred();
        });
    }
    // Counts over all frames the service has received so far, so the result is a running total and
    // not the number since the last call.
    std::size_t framesOf(std::int32_t kind) {
        const auto frames = service->loopback().receivedFrames();
        return static_cast<std::size_t>(std::count_if(
            frames.begin(), frames.end(), [kind](const auto& f) { return f.kind == kind; }));
    }
    // Sends a frame that answers no request. It needs the connection SetUp() waited for.
    void push(std::int32_t kind, const quelnet::msg& m) {
        service->loopback().send(kind, yx::test::serializeEnvelope(m));
    }

    yx::test::TestCa ca;
    yx::test::TestCaFiles files;
    std::unique_ptr<ScriptedAccountService> service;
    std::shared_ptr<YXNetwork> link;
    std::shared_ptr<ContactResponseDelegate> delegate;
};

TEST_F(ContactStoreEndToEndTest, ImportSyncsDiscoversBlocksAndTakesPushes) {
    config->setNativeContactsEnabled(true);
    book->setStatus(YXAddressBookAuthorizationStatus::Authorized);
    std::vector<YXAddressBookContact> people;
    // Example: i = 100 gives "2530100", written "(650) 253-0100" and stored as "+16502530100". i =
    // 0 gives the login's own number.
    for (int i = 0; i < 250; ++i) {
        const std::string digits = std::to_string(2530000 + i);
        people.push_back(person("id" + std::to_string(i), "P" + std::to_string(i),
                                {"(650) " + digits.substr(0, 3) + "-" + digits.substr(3)}));
    }
    book->setContacts(people);
    // 4 is the active state. It is set before the store is built because an import that ends while
    // the client is inactive syncs nothing.
    clientState = 4;
    // Observers come before the store, or the import's first reload could be missed and the count
    // of seven below would fall short.
    observe("ReloadContactsNotification");
    observe("ContactSyncCompletedNotification");
    observe("ContactUpdatedNotification");
    observe("PresenceNotification");
    makeLinkedStore();
    // Completion waits for the discovery answers, so once it is seen the frame and request counts
    // below are final.
    ASSERT_TRUE(pumpUntil([&] {
        const auto names = observed();
        return std::count(names.begin(), names.end(), "ContactSyncCompletedNotification") == 1;
    }));
    // 250 numbers in three frames shows batching: neither one frame for all nor one per number.
    // Batches of 100, for instance, would give 100, 100 and 50.
    EXPECT_EQ(framesOf(19), 3u);
    EXPECT_EQ(framesOf(21), 3u);
    EXPECT_EQ(store->requestCount(), 0);
    {
        const auto names = observed();
        EXPECT_EQ(names.back(), "ContactSyncCompletedNotification");
        // The import's list, three add answers and three discovery answers.
        EXPECT_EQ(std::count(names.begin(), names.end(), "ReloadContactsNotification"), 7);
    }
    for (const char* user : {"+16502530001", "+16502530100", "+16502530249"}) {
        SCOPED_TRACE(user);
        auto row = db->fetchContactRecord(user);
        EXPECT_EQ(row->contactStatus(), YXContactStatusAppUser);
        // The accounts were added without a name, and the service reports the id as the profile
        // name: "+16502530001" is expected as "16502530001".
        EXPECT_EQ(row->profileName(), std::string(user).substr(1));
        EXPECT_EQ(row->syncStatus(), YXContactSyncStatusSynced);
    }
    // "Not a user" differs from "unknown", the status of a number never asked about: this one was
    // asked about and has no account.
    EXPECT_EQ(db->fetchContactRecord("+16502530002")->contactStatus(), YXContactStatusNotAppUser);
    // Checks the contact in memory; the rows above only prove that the table was updated.
    EXPECT_EQ(store->lookupContactsByNumber("+16502530100")->numbers()[0]->contactStatus(), 1);

    // Block: the service's answer marks the row and reaches the callback.
    service->setHandler(27, [](const ScriptedAccountService::Request& r) {
        quelnet::msg m;
        m.set_uversion(1);
        // The answer must echo the request's transaction id, or it cannot be matched to the block
        // that waits for it.
        m.mutable_stblocknumres()->set_ulltransid(r.envelope.stblocknumreq().sthdrs().ulltransid());
        m.mutable_stblocknumres()->set_ret(quelnet::E_200_OK);
        return std::vector<yx::test::WireFrame>{yx::test::envelopeFrame(28, m)};
    });
    std::atomic<int> blocked{0};
    store->blockContact_completionHandler("+16502530002", [&](const YXError* e) {
        // Only success counts. An error leaves the counter at zero, and the wait below fails at
        // its bound.
        if (!e) ++blocked;
    });
    ASSERT_TRUE(pumpUntil([&] { return blocked.load() == 1; }));
    // Read without another wait, so the row has to be marked before the callback runs.
    EXPECT_TRUE(db->isContactBlocked("+16502530002"));

    // A user-joined push is acknowledged and applied.
    quelnet::msg joined;
    joined.set_uversion(1);
    joined.mutable_stuserjoinedreq()->mutable_sthdrs()->set_smobnu("service");
    // An id of the service's own choosing; the acknowledgement has to carry it back.
    joined.mutable_stuserjoinedreq()->mutable_sthdrs()->set_ulltransid(4242);
    joined.mutable_stuserjoinedreq()->set_sjoinedusermobnu("+16502530003");
    push(5, joined);
    const auto ack = yx::test::waitForEnvelope(service->loopback(), 6);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->envelope.stuserjoinedres().ulltransid(), 4242u);
    EXPECT_EQ(ack->envelope.stuserjoinedres().sjoinedusermobnu(), "+16502530003");
    // The acknowledgement does not prove that the row is written, hence the second wait. The row
    // itself exists already, as the import stored it for i = 3.
    ASSERT_TRUE(pumpUntil([&] {
        return db->fetchContactRecord("+16502530003")->contactStatus() == YXContactStatusAppUser;
    }));

    // A presence push becomes a notification on the main loop.
    quelnet::msg presence;
    presence.set_uversion(1);
    auto* p = presence.mutable_stuserpresencechangedreq()->mutable_stpresence();
    p->set_sphonenum("+16502530001");
    p->set_sstatus("online");
    p->set_stime(1700000000123);
    push(293, presence);
    EXPECT_TRUE(pumpUntil([&] {
        const auto names = observed();
        return std::count(names.begin(), names.end(), "PresenceNotification") == 1;
    }));
}

TEST_F(ContactStoreEndToEndTest, DeleteAnswerRemovesTheRowAndProfilePushIsAcknowledgedAndApplied) {
    // Two rows, so that the test also shows the deletion leaves the other one alone; that one then
    // takes the profile push.
    db->addContactRecord_name("+16502530002", "P2");
    db->addContactRecord_name("+16502530003", "P3");
    observe("ContactUpdatedNotification");
    makeLinkedStore();

    service->setHandler(25, [](const ScriptedAccountService::Request& r) {
        quelnet::msg m;
        m.set_uversion(1);
        m.mutable_stdeletenumres()->set_ulltransid(
            r.envelope.stdeletenumreq().sthdrs().ulltransid());
        m.mutable_stdeletenumres()->set_ret(quelnet::E_200_OK);
        return std::vector<yx::test::WireFrame>{yx::test::envelopeFrame(26, m)};
    });
    store->deleteContactWithID("+16502530002");
    ASSERT_TRUE(pumpUntil([&] { return !db->isContactSaved("+16502530002"); }));
    // The wait above would also pass if the row were dropped without asking. This shows that the
    // service was asked, and only once.
    EXPECT_EQ(framesOf(25), 1u);
    EXPECT_TRUE(db->isContactSaved("+16502530003"));

    quelnet::msg changed;
    changed.set_uversion(1);
    auto* c = changed.mutable_stuserprofilechangedreq();
    c->mutable_sthdrs()->set_smobnu("service");
    c->mutable_sthdrs()->set_ulltransid(5151);
    c->set_sprofileusermobnu("+16502530003");
    c->mutable_stprofile()->set_susername("Pat");
    c->mutable_stprofile()->set_spresencestatusmsg("away");
    push(81, changed);
    const auto ack = yx::test::waitForEnvelope(service->loopback(), 82);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->envelope.stuserprofilechangedres().ulltransid(), 5151u);
    EXPECT_EQ(ack->envelope.stuserprofilechangedres().sprofileusermobnu(), "+16502530003");
    EXPECT_EQ(ack->envelope.stuserprofilechangedres().ret(), quelnet::E_200_OK);
    // The notification is the push handler's last step: the link's thread is done with it.
    ASSERT_TRUE(pumpUntil([&] {
        const auto names = observed();
        return std::count(names.begin(), names.end(), "ContactUpdatedNotification") == 1;
    }));
    const auto row = db->fetchContactRecord("+16502530003");
    EXPECT_EQ(row->profileName(), "Pat");
    EXPECT_EQ(row->statusMessage(), "away");
}

// Presence answers are for the chats: each entry of a 62 reaches the chat receiver.
class PresenceReceiver final : public NetworkChatDelegate {
  public:
    void onChatResponse(yx::dispatch::Answer r) override {
        // The link's thread appends here while the test's thread polls received(), which is why
        // both lock and received() returns a copy. An entry without a number is kept as "?", so it
        // shows up in the comparison.
        std::lock_guard lock(mutex);
        numbers.push_back(yx::getString(r, kQZRemoteNumber).value_or("?"));
    }
    void onGroupChatResponse(yx::dispatch::Answer) override {}
    void onSelfChatRequest(yx::dispatch::Answer) override {}
    void onSelfGroupChatResponse(yx::dispatch::Answer) override {}
    void onCreateGroupResponse(yx::dispatch::Answer) override {}
    std::vector<std::string> received() {
        std::lock_guard lock(mutex);
        return numbers;
    }

  private:
    std::mutex mutex;
    std::vector<std::string> numbers;
};

TEST_F(ContactStoreEndToEndTest, PresenceRequestIsAnsweredOncePerEntryToTheChats) {
    makeLinkedStore();
    auto chats = std::make_shared<PresenceReceiver>();
    link->setChatDelegate(chats);
    // The handler returns three entries although the store asks about one number: the number of
    // calls to the receiver follows the answer, not the request.
    service->setHandler(61, [](const ScriptedAccountService::Request& r) {
        quelnet::msg m;
        m.set_uversion(1);
        auto* res = m.mutable_stgetpresres();
        res->set_ulltransid(r.envelope.stgetpresreq().sthdrs().ulltransid());
        res->set_ret(quelnet::E_200_OK);
        for (const char* number : {"+16502530001", "+16502530100", "+16502530249"}) {
            auto* p = res->add_stpresence();
            p->set_sphonenum(number);
            p->set_sstatus("online");
            p->set_stime(1700000000000);
        }
        return std::vector<yx::test::WireFrame>{yx::test::envelopeFrame(62, m)};
    });
    store->getPresenceForNumber("+16502530001");
    // No pumping is needed, as the entries reach the chat receiver without passing through the
    // store's main loop.
    ASSERT_TRUE(waitUntil([&] { return chats->received().size() == 3; }));
    const std::vector<std::string> expected{"+16502530001", "+16502530100", "+16502530249"};
    // Compares order as well as content: entries arrive in the order the answer lists them.
    EXPECT_EQ(chats->received(), expected);
    const auto frames = service->loopback().receivedFrames();
    const auto asked =
        std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.kind == 61; });
    ASSERT_NE(asked, frames.end());
    // Reads the request back from the frame the service received, so the check covers what went
    // over the wire and not just what the store meant to send.
    const auto request = yx::test::parseEnvelope(*asked);
    ASSERT_TRUE(request.has_value());
    ASSERT_EQ(request->stgetpresreq().sphonenums_size(), 1);
    EXPECT_EQ(request->stgetpresreq().sphonenums(0), "+16502530001");
}

}  // namespace
}  // namespace yx::contacts::test
