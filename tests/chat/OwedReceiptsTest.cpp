// The user's own receipts are owed until the service answers them: one whose
// connection ends first goes again after the next login, once, as it first went;
// an answered one never goes again; another account's login drops it.

#include <YXChat.h>
#include <YXDataStore.h>
#include <YXTimeText.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chat/ChatTestFixture.h"
#include "link/LoginLife.h"
#include "support/ChatWire.h"

namespace {

using yx::Value;
using yx::test::kGroup;
using yx::test::kPeer;
using yx::test::toChat;

constexpr char kWriter[] = "+1999";  // the group member who wrote the message

class OwedReceiptsTest : public yx::test::ChatFixture {
  protected:
    // The user's receipt of `kind` for a peer's message `id`, stored as received.
    std::shared_ptr<YXChat> receivedIn(std::int32_t kind, const std::string& id) {
        const bool group = kind == 57 || kind == 59;
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, group ? kGroup : kPeer, "from peer", group ? kWriter : "",
                "2026-01-01 10:00:00.000", 1, 4, 0);
        return group ? groupChat() : peerChat();
    }
    // The service's answer to the receipt `sent`, as the wire carries it.
    void answer(YXChat& chat, const YXRequest& sent) {
        const std::int32_t kind = *yx::getInt32(sent, kQZMessageType) + 1;
        YXResponse r{{kQZMessageType, Value(kind)},
                     {kQZTransactionId, Value(*yx::getUInt64(sent, kQZTransactionId))},
                     {kQZRemoteNumber, Value(*yx::getString(sent, kQZRemoteNumber))},
                     {kQZReturnCode, Value(std::int32_t{1})}};
        // A one-to-one receipt's answer names no message on the wire.
        if (kind > 50) r[kQZMessageID] = *yx::getString(sent, kQZMessageID);
        if (const auto g = yx::getString(sent, kQZGroupID)) r[kQZGroupID] = *g;
        toChat(chat, registry, r);
        pump();
    }
    // The receipts among what was sent since the last look.
    std::vector<YXRequest> receiptsSent() {
        std::vector<YXRequest> out;
        for (auto& r : takeSent()) {
            const auto k = yx::getInt32(r, kQZMessageType).value_or(0);
            if (k == 11 || k == 13 || k == 57 || k == 59) out.push_back(std::move(r));
        }
        return out;
    }
};

enum class End { Answered, CutBeforeItLeaves, CutBeforeItsAnswer, Logout, AnotherAccount };

// Every receipt kind, by what became of its connection: one that got no answer
// goes once more at the next login of its account, as it first went, and
// nothing goes after its answer; another account's login drops it unsent.
TEST_F(OwedReceiptsTest, EachReceiptReachesTheServiceOrGoesWithItsAccount) {
    struct Kind {
        std::int32_t kind;
        std::int32_t status;
    };
    const Kind kinds[] = {{11, 5}, {13, 6}, {57, 5}, {59, 6}};
    const End ends[] = {End::Answered, End::CutBeforeItLeaves, End::CutBeforeItsAnswer, End::Logout,
                        End::AnotherAccount};
    const YXDate at = *yx::dateFromTimestampString("2026-01-01 10:05:00.250");
    int n = 0;
    for (const Kind& k : kinds) {
        for (const End end : ends) {
            const std::string id = "R" + std::to_string(++n);
            SCOPED_TRACE("kind " + std::to_string(k.kind) + ", case " +
                         std::to_string(static_cast<int>(end)));
            auto chat = receivedIn(k.kind, id);
            ASSERT_TRUE(chat->sendStatus_status_timestamp(id, k.status, at));
            auto first = receiptsSent();
            ASSERT_EQ(first.size(), 1u);
            EXPECT_EQ(yx::getInt32(first[0], kQZMessageType), k.kind);
            EXPECT_EQ(row(id, "status"), std::to_string(k.status));

            switch (end) {
                case End::Answered:
                    answer(*chat, first[0]);
                    break;
                case End::CutBeforeItLeaves:
                case End::CutBeforeItsAnswer:
                    break;  // the same account logs in again on a new connection
                case End::Logout:
                    registry.endAll(yx::lifeEndedError(yx::LifeEnd::Logout));
                    pump();
                    break;
                case End::AnotherAccount:
                    registry.endAll(yx::lifeEndedError(yx::LifeEnd::AccountSwitch));
                    pump();
                    ASSERT_TRUE(store->deleteAll());
                    break;
            }
            const auto keys = store->fetchNumbersWithPendingRequests();
            ASSERT_TRUE(keys);
            const bool owed = end != End::Answered && end != End::AnotherAccount;
            EXPECT_EQ(std::count(keys->begin(), keys->end(), k.kind > 50 ? kGroup : kPeer), owed)
                << "the login's retry visits the conversation of an owed receipt";

            // The next login's retry.
            chat->retryPendingRequests();
            auto again = receiptsSent();
            ASSERT_EQ(again.size(), owed ? 1u : 0u);
            if (owed) {
                const YXRequest& r = again[0];
                EXPECT_EQ(yx::getInt32(r, kQZMessageType), k.kind);
                EXPECT_EQ(yx::getString(r, kQZMessageID), id);
                EXPECT_EQ(yx::getInt64(r, kQZTimestamp), yx::getInt64(first[0], kQZTimestamp))
                    << "it says what it said the first time";
                EXPECT_EQ(yx::getString(r, kQZRemoteNumber),
                          yx::getString(first[0], kQZRemoteNumber));
                EXPECT_EQ(yx::getString(r, kQZGroupID), yx::getString(first[0], kQZGroupID));
                if (end == End::CutBeforeItsAnswer) answer(*chat, first[0]);  // late
                answer(*chat, r);
                EXPECT_EQ(row(id, "status"), std::to_string(k.status)) << "the row stays";
            }
            // Answered: no later login sends it again.
            chat->retryPendingRequests();
            EXPECT_TRUE(receiptsSent().empty());
        }
    }
}

// A read receipt while the delivery receipt is still owed: both go again,
// each once, and the row stays read.
TEST_F(OwedReceiptsTest, ADeliveryAndAReadOwedForOneMessageGoAgainEachOnce) {
    auto chat = receivedIn(11, "BOTH");
    const YXDate at = *yx::dateFromTimestampString("2026-01-01 10:05:00.000");
    ASSERT_TRUE(chat->sendStatus_status_timestamp("BOTH", 5, at));
    ASSERT_TRUE(chat->sendStatus_status_timestamp("BOTH", 6, at + std::chrono::seconds(3)));
    ASSERT_EQ(receiptsSent().size(), 2u);

    chat->retryPendingRequests();
    const auto again = receiptsSent();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(yx::getInt32(again[0], kQZMessageType), 11);
    EXPECT_EQ(yx::getInt32(again[1], kQZMessageType), 13);
    EXPECT_EQ(row("BOTH", "status"), "6");
    for (const auto& r : again) answer(*chat, r);
    EXPECT_EQ(row("BOTH", "status"), "6") << "the delivery's answer does not undo the read";
    chat->retryPendingRequests();
    EXPECT_TRUE(receiptsSent().empty());
}

}  // namespace
