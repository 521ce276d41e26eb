// Texts a conversation receives while its store cannot write, as the wire
// carries them (frames through the decoder and the dispatch): the retry keeps
// what it has room for and leaves the rest at the service; nothing is lost,
// nothing announced twice, and the host hears the texts in the order sent.

#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXStoreTypes.h>

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/ChatTestFixture.h"
#include "dispatch/YXLinkDelegates.h"
#include "proto/MessageKinds.h"
#include "store/InboundGate.h"
#include "store/WriteRetry.h"
#include "support/Capture.h"
#include "support/StoreFaults.h"
#include "support/WireDispatch.h"
#include "support/WireRecord.h"

#include "quelnet_client_message.pb.h"

namespace {

using yx::store::WriteRetry;
using yx::test::kMe;
using yx::test::kPeer;
using namespace std::chrono_literals;

constexpr std::int64_t kKeptTextSent = 1767261600123;  // 2026-01-01, with milliseconds

// The link's chat receiver, as the client wires it: one conversation.
class OneConversation final : public NetworkChatDelegate {
  public:
    explicit OneConversation(std::shared_ptr<YXChat> chat) : chat_(std::move(chat)) {}
    void onChatResponse(yx::dispatch::Answer r) override { chat_->onChatResponse(r); }
    void onGroupChatResponse(yx::dispatch::Answer r) override { chat_->onGroupChatResponse(r); }
    void onSelfChatRequest(yx::dispatch::Answer) override {}
    void onSelfGroupChatResponse(yx::dispatch::Answer) override {}
    void onCreateGroupResponse(yx::dispatch::Answer) override {}

  private:
    std::shared_ptr<YXChat> chat_;
};

// Puts the temporary folders made while it lives (the store's) in memory
// where the machine has room there: ten thousand commits, each synced to a
// disk, would take minutes.
class FoldersInMemory {
  protected:
    FoldersInMemory() {
        struct statvfs fs {};
        if (::statvfs("/dev/shm", &fs) != 0 ||
            static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < (std::uint64_t{192} << 20))
            return;
        if (const char* before = std::getenv("TMPDIR")) before_ = before;
        ::setenv("TMPDIR", "/dev/shm", 1);
        set_ = true;
    }
    ~FoldersInMemory() {
        if (!set_) return;
        if (before_)
            ::setenv("TMPDIR", before_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

  private:
    bool set_ = false;
    std::optional<std::string> before_;
};

class ChatKeptRecordsTest : private FoldersInMemory, public yx::test::ChatFixture {
  protected:
    void SetUp() override {
        busyTimeout = 0ms;  // a held lock fails a write at once
        ChatFixture::SetUp();
        services.inboundRetry = WriteRetry::make(&retryLoop);
        services.inboundRetry->kept().useClock(retryClock);
        yx::store::OwedRecords::instance().useClock(retryClock);
        receiver = std::make_shared<OneConversation>(peerChat());
        receivers.chat = receiver;
        receivers.registry = &registry;
    }
    void TearDown() override {
        receiver.reset();
        services.inboundRetry.reset();
        yx::store::OwedRecords::instance().clear();
        yx::store::OwedRecords::instance().useClock(nullptr);
        ChatFixture::TearDown();
    }
    // The service pushes the peer's text `id` in transaction `tx`.
    void deliver(const std::string& id, std::uint64_t tx, const std::string& body = "text") {
        yx::test::WireRecord text(yx::kinds::kChatRqt);
        text.id(tx)
            .set("stHdrs.sMobNu", kPeer)
            .set("sDstMobNu", kMe)
            .set("uChatID", id)
            .set("uSeqNum", std::int64_t{1})
            .set("uSendTime", kKeptTextSent)
            .set("stChatType", std::int64_t{1})
            .set("dataLen", static_cast<std::int64_t>(body.size()))
            .set("reports_req", std::int64_t{1})
            .set("data", body);
        yx::test::deliverThroughDispatch(receivers, text);
    }
    // The service pushes the peer's deletion (for everyone) of its text `id`.
    void deliverDeletion(const std::string& id, std::uint64_t tx) {
        yx::test::WireRecord deletion(yx::kinds::kChatDeleteRqt);
        deletion.id(tx)
            .set("stHdrs.sMobNu", kPeer)
            .set("sDstMobNu", kMe)
            .set("sChatId", id)
            .set("ullDeleteTime", kKeptTextSent + 1000);
        yx::test::deliverThroughDispatch(receivers, deletion);
    }
    // Moves the retry's clock by `d`, runs what is due, then the main loop.
    void turn(yx::platform::Duration d) {
        retryClock->advance(d);
        while (retryLoop.runOnce()) {
        }
        pump();
    }
    // The ids of the texts announced, in order, taken.
    std::vector<std::string> announced() {
        std::vector<std::string> ids;
        for (const auto& n : takePosted())
            if (n.name == kYXChatNotification)
                ids.push_back(yx::getString(n.userInfo, kQZMessageID).value_or("?"));
        return ids;
    }
    // How many of each kind were sent for each text, taken: "10 T1" -> 1.
    std::map<std::string, int> sentPerText() {
        std::map<std::string, int> counts;
        for (const auto& r : takeSent())
            ++counts[std::to_string(yx::getInt32(r, kQZMessageType).value_or(0)) + " " +
                     yx::getString(r, kQZMessageID).value_or("?")];
        return counts;
    }
    std::string storedTexts() {
        return sql(std::string("select count(*) from history where remoteNumber = '") + kPeer +
                   "'");
    }

    std::shared_ptr<yx::platform::ManualTimeSource> retryClock =
        std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop retryLoop{"retry", retryClock};
    std::shared_ptr<OneConversation> receiver;
    yx::dispatch::Receivers receivers;
};

// 10,000 texts of 2 KiB while another process holds the store's lock for
// longer than anything is remembered: the retry holds what its bound lets it,
// the rest is left unacknowledged. Once the lock ends the retry stores what it
// kept, and the service's next delivery of all of them (their
// acknowledgements lost to a reset) stores the rest: every text is stored
// once, announced once and receipted once.
TEST_F(ChatKeptRecordsTest, ABurstDuringALongLockIsBoundedAndNothingIsLostOrAnnouncedTwice) {
    constexpr int kTexts = 10000;
    const std::string body(2048, 'x');
    const auto id = [](int n) { return "T" + std::to_string(n); };
    const std::uint64_t firstTx = std::uint64_t{1} << 32;
    const std::uint64_t againTx = std::uint64_t{2} << 32;
    yx::test::LogCapture quiet;
    {
        yx::test::WriteLockHolder lock(dbPath());
        for (int n = 0; n < kTexts; ++n) {
            deliver(id(n), firstTx + n, body);
            ASSERT_LE(services.inboundRetry->size(), WriteRetry::kMostItems);
            ASSERT_LE(services.inboundRetry->bytes(), WriteRetry::kMostBytes);
        }
        pump();
        EXPECT_TRUE(takeSent().empty()) << "acknowledged what was not stored";
        EXPECT_TRUE(announced().empty());
        EXPECT_GT(services.inboundRetry->size(), 0u);
        // Longer than the owed list and the kept records remember anything.
        for (int i = 0; i < 4; ++i) turn(yx::store::KeptRecords::kRememberedFor);
    }
    const std::size_t kept = services.inboundRetry->size();
    EXPECT_LT(kept, static_cast<std::size_t>(kTexts));

    const auto start = std::chrono::steady_clock::now();
    turn(WriteRetry::kLongestDelay);
    const auto retried = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(services.inboundRetry->size(), 0u);
    EXPECT_EQ(storedTexts(), std::to_string(kept));
    for (int n = 0; n < kTexts; ++n) deliver(id(n), againTx + n, body);
    pump();
    const auto drained = std::chrono::steady_clock::now() - start;
    std::printf(
        "[ drain    ] %zu kept: %.2f s; then %d delivered again: %.2f s in all (store "
        "in %s, %ju bytes)\n",
        kept, std::chrono::duration<double>(retried).count(), kTexts,
        std::chrono::duration<double>(drained).count(), dbPath().parent_path().c_str(),
        static_cast<std::uintmax_t>(std::filesystem::file_size(dbPath())));

    EXPECT_EQ(storedTexts(), std::to_string(kTexts));
    std::map<std::string, int> times;
    for (const auto& announcedID : announced()) ++times[announcedID];
    const auto sent = sentPerText();
    int twice = 0;
    for (int n = 0; n < kTexts; ++n) {
        const auto count = [&](const char* kind) {
            auto it = sent.find(std::string(kind) + " " + id(n));
            return it == sent.end() ? 0 : it->second;
        };
        // (One line for the first few that fail, not ten thousand.)
        const bool once = times[id(n)] == 1 && count("11") == 1 && count("10") >= 1;
        if (!once && ++twice <= 3)
            ADD_FAILURE() << id(n) << ": announced " << times[id(n)] << ", receipted "
                          << count("11") << ", acknowledged " << count("10");
    }
    EXPECT_EQ(twice, 0);
}

// 10,000 texts during a 45 s lock, and a deletion of one the retry had no
// room for, six minutes on: once the lock ends and the kept texts are stored,
// the retry asks the service again for what it left there, once, with no
// reset from outside; the service's delivery on the new connection stores
// every text once, and the deletion, which waited for its text however long,
// is applied to it.
TEST_F(ChatKeptRecordsTest, WhatTheRetryLeftAtTheServiceIsAskedForOnceTheKeptOnesAreStored) {
    constexpr int kTexts = 10000;
    const std::string body(2048, 'x');
    const auto id = [](int n) { return "T" + std::to_string(n); };
    int asked = 0;
    services.inboundRetry->askAgainWith([&asked] { ++asked; });
    // What the service still holds: every text (and the deletion) not acknowledged yet.
    std::map<std::string, bool> acknowledged;
    const auto noteAcknowledged = [&] {
        for (const auto& [what, count] : sentPerText())
            if (what.rfind("10 ", 0) == 0 || what.rfind("362 ", 0) == 0)
                acknowledged[what.substr(what.find(' ') + 1) + (what[0] == '3' ? "-del" : "")] =
                    true;
    };
    std::uint64_t tx = std::uint64_t{1} << 32;
    yx::test::LogCapture quiet;
    {
        yx::test::WriteLockHolder lock(dbPath());
        for (int n = 0; n < kTexts; ++n) deliver(id(n), tx++, body);
        pump();
        for (int s = 0; s < 45; ++s) turn(1s);
        const std::size_t kept = services.inboundRetry->size();
        ASSERT_LT(kept, static_cast<std::size_t>(kTexts));
        // Past the time an owed id is otherwise remembered.
        turn(yx::store::OwedRecords::kOwedFor + 1min);
        deliverDeletion(id(kTexts - 1), tx++);
        pump();
        noteAcknowledged();
        EXPECT_TRUE(acknowledged.empty()) << "acknowledged what was not stored";
    }
    EXPECT_EQ(asked, 0) << "asked while the kept ones wait";

    // The lock is let go of: within 30 s the kept ones are stored and the
    // service asked, once.
    yx::platform::Duration waited{};
    while (asked == 0 && waited < 30s) {
        turn(WriteRetry::kLongestDelay);
        waited += WriteRetry::kLongestDelay;
    }
    ASSERT_EQ(asked, 1) << services.inboundRetry->size() << " still kept";
    noteAcknowledged();
    // The service delivers again, on the new connection, what was never acknowledged.
    for (int n = 0; n < kTexts; ++n)
        if (!acknowledged[id(n)]) deliver(id(n), tx++, body);
    if (!acknowledged[id(kTexts - 1) + "-del"]) deliverDeletion(id(kTexts - 1), tx++);
    pump();
    turn(WriteRetry::kLongestDelay);
    noteAcknowledged();
    EXPECT_EQ(asked, 1);

    EXPECT_EQ(storedTexts(), std::to_string(kTexts));
    EXPECT_EQ(sql("select status from history where messageID = '" + id(kTexts - 1) + "'"),
              std::to_string(YXHistoryStatusDeletedByPeer));
    std::map<std::string, int> times;
    for (const auto& announcedID : announced()) ++times[announcedID];
    int wrong = 0;
    for (int n = 0; n < kTexts; ++n)
        if ((times[id(n)] != 1 || !acknowledged[id(n)]) && ++wrong <= 3)
            ADD_FAILURE() << id(n) << ": announced " << times[id(n)] << ", acknowledged "
                          << acknowledged[id(n)];
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(acknowledged[id(kTexts - 1) + "-del"]);
}

// Thirty texts kept through a lock, then one sent right after it ended: the
// host hears all of them in the order sent, as soon as the store writes.
TEST_F(ChatKeptRecordsTest, ALiveTextIsHeardAfterTheKeptOnesBeforeIt) {
    std::vector<std::string> order;
    {
        yx::test::LogCapture quiet;
        yx::test::WriteLockHolder lock(dbPath());
        for (int n = 1; n <= 30; ++n) {
            order.push_back("K" + std::to_string(n));
            deliver(order.back(), 100 + n);
        }
        pump();
        turn(WriteRetry::kFirstDelay);
        EXPECT_EQ(services.inboundRetry->size(), 30u);
    }
    order.push_back("LIVE");
    deliver("LIVE", 200);
    // The live text's write shows the store writes again: no back-off to wait.
    turn(0ms);
    EXPECT_EQ(announced(), order);
    EXPECT_EQ(services.inboundRetry->size(), 0u);
    turn(WriteRetry::kLongestDelay * 4);
    EXPECT_TRUE(announced().empty()) << "announced twice";
}

// A text kept through a lock, and its deletion arriving while the lock still
// holds: the deletion finds no row yet (it wrote nothing, so nothing failed)
// and waits behind the text. Once the store writes, the text is stored and
// announced, and then the deletion, read again now that the row is there,
// marks it deleted and is announced; not acknowledged as one of nothing.
TEST_F(ChatKeptRecordsTest, ADeletionOfAKeptTextIsAppliedOnceTheTextIsStored) {
    {
        yx::test::LogCapture quiet;
        yx::test::WriteLockHolder lock(dbPath());
        deliver("T1", 101);
        deliverDeletion("T1", 102);
        pump();
        turn(WriteRetry::kFirstDelay);
        EXPECT_EQ(services.inboundRetry->size(), 2u);
        EXPECT_TRUE(takeSent().empty()) << "acknowledged before it was stored";
    }
    turn(WriteRetry::kLongestDelay);
    std::vector<std::string> names;
    for (const auto& n : takePosted())
        if (n.name == kYXChatNotification || n.name == kYXRemoteDeleteChatNotification)
            names.push_back(n.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{kYXChatNotification, kYXRemoteDeleteChatNotification}));
    EXPECT_EQ(sql("select status from history where messageID = 'T1'"),
              std::to_string(YXHistoryStatusDeletedByPeer));
    const auto sent = sentPerText();
    EXPECT_EQ(sent.count("362 T1") ? sent.at("362 T1") : 0, 1) << "the deletion's acknowledgement";
    EXPECT_EQ(services.inboundRetry->size(), 0u);
}

// A text kept through a lock whose conversation is closed before the store
// writes again is never counted as stored. The retry stores it in the
// conversation open under its key when it runs: one opened again as its
// delivery would open it, or the one the host opened again; it is announced
// and acknowledged once, and the service's next delivery is only acknowledged
// again. With no conversation to be had, it stays kept, unacknowledged, until
// a delivery of it stores it.
TEST_F(ChatKeptRecordsTest, AKeptTextWhoseConversationClosedIsNeverCountedAsStored) {
    // The link's chat receiver as the client wires it: the session controller.
    struct ToController final : NetworkChatDelegate {
        explicit ToController(YXSessionController& c) : controller(c) {}
        void onChatResponse(yx::dispatch::Answer r) override {
            controller.onChatResponse(std::move(r));
        }
        void onGroupChatResponse(yx::dispatch::Answer r) override {
            controller.onGroupChatResponse(std::move(r));
        }
        void onSelfChatRequest(yx::dispatch::Answer) override {}
        void onSelfGroupChatResponse(yx::dispatch::Answer) override {}
        void onCreateGroupResponse(yx::dispatch::Answer) override {}
        YXSessionController& controller;
    };
    enum class Then { LeftClosed, HostReopens, NowhereToOpen };
    struct Case {
        const char* name;
        Then then;
        const char* id;
    };
    const Case cases[] = {
        {"left closed", Then::LeftClosed, "T1"},
        {"the host opens it again", Then::HostReopens, "T2"},
        {"no controller to open one", Then::NowhereToOpen, "T3"},
    };
    // A chat object no controller holds, and that can open none.
    yx::ChatServices bare = services;
    bare.controller = nullptr;
    const auto stored = [this](const std::string& id) {
        return sql("select count(*) from history where messageID = '" + id + "'");
    };
    std::uint64_t tx = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.id;
        const bool nowhere = c.then == Then::NowhereToOpen;
        // The link's receiver (the dispatch holds it weakly).
        std::shared_ptr<NetworkChatDelegate> link;
        const auto receiveWith = [&](std::shared_ptr<NetworkChatDelegate> to) {
            link = std::move(to);
            receivers.chat = link;
        };
        if (nowhere)
            receiveWith(
                std::make_shared<OneConversation>(yx::chat::ChatFactory::create(bare, 1, kPeer)));
        else
            receiveWith(std::make_shared<ToController>(controller));
        {
            yx::test::LogCapture quiet;
            yx::test::WriteLockHolder lock(dbPath());
            deliver(id, ++tx);
            pump();
            turn(WriteRetry::kFirstDelay);
            ASSERT_EQ(services.inboundRetry->size(), 1u);
            EXPECT_TRUE(takeSent().empty()) << "acknowledged before it was stored";
            // The conversation is closed: its chat object goes.
            if (!nowhere) controller.deregisterChatObject(peerChat().get());
            link.reset();
            receiver.reset();
        }
        std::shared_ptr<YXChat> reopened;
        if (c.then == Then::HostReopens) reopened = peerChat();
        {
            yx::test::LogCapture quiet;
            turn(WriteRetry::kLongestDelay);
        }
        if (nowhere) {
            EXPECT_EQ(stored(id), "0");
            EXPECT_TRUE(sentPerText().empty()) << "acknowledged, never stored";
            EXPECT_EQ(services.inboundRetry->size(), 1u) << "kept until it is stored";
            receiveWith(
                std::make_shared<OneConversation>(yx::chat::ChatFactory::create(bare, 1, kPeer)));
            // The service's next delivery stores it.
            deliver(id, ++tx);
            pump();
        }
        EXPECT_EQ(stored(id), "1") << "counted as stored, never written";
        EXPECT_EQ(announced(), std::vector<std::string>{id});
        auto sent = sentPerText();
        EXPECT_EQ(sent["10 " + id], 1) << "acknowledged once";
        EXPECT_EQ(services.inboundRetry->size(), 0u);
        if (c.then == Then::HostReopens) {
            EXPECT_EQ(controller.chatSessionForNumber(kPeer), reopened);
        }

        // The service delivers it again (its acknowledgement lost to a reset).
        if (!link) receiveWith(std::make_shared<ToController>(controller));
        deliver(id, ++tx);
        pump();
        EXPECT_TRUE(announced().empty()) << "announced twice";
        sent = sentPerText();
        EXPECT_EQ(sent["10 " + id], 1) << "the next delivery is acknowledged again";
        EXPECT_EQ(stored(id), "1");
        link.reset();
        controller.forgetConversations();
    }
}

}  // namespace
