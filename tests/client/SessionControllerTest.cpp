/*
 * Feeds records to a YXSessionController and checks which chat, SMS or call session receives them,
 * which are answered and which are dropped. The controller picks a session by the record's own key
 * or through the registered request that the record answers, opens one by a factory where the kind
 * allows it, and answers through the sender callback. Harness makes both ends visible: `made`
 * lists the factory calls and `sent` the outgoing requests, while the fakes note what reached them
 * as "operation:kind". Factories and requests have to be in place before the record that needs
 * them is fed in.
 */
#include <YXKeys.h>
#include <YXSessionController.h>
#include <yx/RunLoop.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/SessionFakes.h"
#include "dispatch/CallKinds.h"
#include "link/AnswerKinds.h"
#include "link/YXIDGenerator.h"
#include "rtc/RtcLog.h"
#include "support/Capture.h"
#include "support/RegistryPeer.h"
#include "support/WireDispatch.h"

namespace {

using yx::test::FakeCall;
using yx::test::FakeChat;
using yx::test::FakeSms;

// A controller whose factories record what they make, over a registry of its own.
struct Harness {
    // The factories are installed in the constructor's body, when the members they write to exist.
    // They capture `this`, so a Harness has to stay where it was built and must not be copied or
    // moved.
    Harness() {
        controller.setChatByNumberFactory([this](const std::string& key) {
            auto chat = std::make_shared<FakeChat>(key);
            made.push_back("number:" + key);
            return chat;
        });
        controller.setChatByGroupFactory([this](const std::string& key) {
            auto chat = std::make_shared<FakeChat>(key);
            made.push_back("group:" + key);
            return chat;
        });
        controller.setSmsFactory([this](const std::string& key) {
            made.push_back("sms:" + key);
            return std::make_shared<FakeSms>(key);
        });
        // This factory gets no key, unlike the others, so a new call shows up in `made` as plain
        // "call"; the stream id it is stored under is known to the controller alone.
        controller.setIncomingCallFactory([this] {
            made.push_back("call");
            return std::make_shared<FakeCall>();
        });
    }

    // Registers a request with `key` under a new transaction id and returns it.
    // A request of ours of `kind` carrying `key`.
    std::uint64_t registerRequest(const char* keyName, std::string key, std::int32_t kind) {
        // The id is drawn first and the request attached to it in a second step. A test then puts
        // the returned id into a record as kQZTransactionId, which lets the controller find the
        // key through the request when the record itself has none.
        auto id = registry.generateTransactID();
        registry.updateTransactID_withRequest(
            id, std::make_shared<YXRequest>(YXRequest{{keyName, yx::Value(std::move(key))},
                                                      {kQZMessageType, yx::Value(kind)}}));
        return id;
    }
    // A request of ours that a record of `kind` answers; for a pushed kind, a
    // request of that same kind (ours, under the id the record carries).
    std::uint64_t registerAnsweredBy(std::int32_t kind, const char* keyName, std::string key) {
        // For an answer this registers the kind it answers: a record of 16 gets a request of 15. A
        // pushed kind answers nothing, so value_or keeps the kind itself, and a 9 gets a request
        // of 9 that must not be mistaken for its own.
        return registerRequest(keyName, std::move(key),
                               yx::requestKindAnsweredBy(kind).value_or(kind));
    }

    // Members are built from top to bottom, and the order matters: the registry is given the loop,
    // and the controller is given the registry and a callback that writes to `sent`.
    yx::platform::RunLoop loop{"controller-test"};
    YXIDGenerator registry{loop};
    std::vector<YXRequest> sent;
    YXSessionController controller{registry, [this](const YXRequest& r) { sent.push_back(r); }};
    std::vector<std::string> made;
};

// Harness is a base of its own, not part of the fixture, so that a table test can also build a
// fresh one for each row.
class SessionControllerTest : public ::testing::Test, public Harness {};

// The pairs are assigned after the kind, so a key listed twice keeps its last value, and a
// kQZMessageType among them would replace `kind`.
YXResponse msg(std::int32_t kind, std::initializer_list<std::pair<const char*, yx::Value>> kv) {
    YXResponse r{{kQZMessageType, yx::Value(kind)}};
    for (const auto& [k, v] : kv) r[k] = v;
    return r;
}

// Every chat and SMS route: kind x key present/empty x session present x request registered.
TEST_F(SessionControllerTest, ChatAndSmsRoutingTable) {
    // Present writes "N" under the key, Empty writes "" and Absent leaves the field out. Empty and
    // Absent are kept apart because a lookup that took "" for a real key would store a session
    // under it.
    enum class Key { Present, Empty, Absent };
    // Acknowledged: a pushed message without its conversation's key, which no
    // session can store, is acknowledged (the service would deliver it at
    // every login) and dropped.
    enum class Outcome { Forwarded, Created, Dropped, Acknowledged };
    struct Row {
        const char* name;
        const char* op;  // which routing operation
        std::int32_t kind;
        Key key;
        // When true, a session is registered under "N" before the record arrives, so the row tells
        // forwarding from opening.
        bool sessionExists;
        bool requestRegistered;  // with key "N" in the registered request
        Outcome outcome;
    };
    const Row rows[] = {
        {"chat 9 opens", "chat", 9, Key::Present, false, false, Outcome::Created},
        {"chat 9 reaches existing", "chat", 9, Key::Present, true, false, Outcome::Forwarded},
        {"chat 12 without session dropped", "chat", 12, Key::Present, false, false,
         Outcome::Dropped},
        {"chat 12 reaches existing", "chat", 12, Key::Present, true, true, Outcome::Forwarded},
        // An answer that answers nothing of ours is dropped before any session.
        {"chat 12 answering nothing of ours dropped", "chat", 12, Key::Present, true, false,
         Outcome::Dropped},
        {"chat 361 through initialiser, existing", "chat", 361, Key::Present, true, false,
         Outcome::Forwarded},
        {"chat 361 opens", "chat", 361, Key::Present, false, false, Outcome::Created},
        {"chat 388 via registered request", "chat", 388, Key::Absent, true, true,
         Outcome::Forwarded},
        {"chat 388 unregistered dropped", "chat", 388, Key::Absent, true, false, Outcome::Dropped},
        {"chat 9 empty key, no request: nothing under \"\"", "chat", 9, Key::Empty, false, false,
         Outcome::Acknowledged},
        // A pushed message names its sender; one of ours under its id says nothing of it.
        {"chat 9 empty key, a request of ours under its id: dropped", "chat", 9, Key::Empty, false,
         true, Outcome::Acknowledged},
        {"chat 9 without a key, a request of ours under its id: dropped", "chat", 9, Key::Absent,
         true, true, Outcome::Acknowledged},
        {"group 55 without a group id", "group", 55, Key::Absent, false, false,
         Outcome::Acknowledged},
        {"group 307 opens by group", "group", 307, Key::Present, false, false, Outcome::Created},
        {"group 56 without session dropped", "group", 56, Key::Present, false, false,
         Outcome::Dropped},
        {"self 319 opens", "self", 319, Key::Present, false, false, Outcome::Created},
        {"selfGroup 331 opens", "selfGroup", 331, Key::Present, false, false, Outcome::Created},
        {"selfGroup 331 reaches existing", "selfGroup", 331, Key::Present, true, false,
         Outcome::Forwarded},
        {"sms 365 opens", "sms", 365, Key::Present, false, false, Outcome::Created},
        {"sms 369 opens", "sms", 369, Key::Present, false, false, Outcome::Created},
        {"sms 366 without session dropped", "sms", 366, Key::Present, false, false,
         Outcome::Dropped},
        {"sms 366 reaches existing", "sms", 366, Key::Present, true, true, Outcome::Forwarded},
        {"sms 366 answering nothing of ours dropped", "sms", 366, Key::Present, true, false,
         Outcome::Dropped},
        {"sms 365 empty number dropped", "sms", 365, Key::Empty, false, false, Outcome::Dropped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness fresh;  // a clean controller per row
        const std::string op = row.op;
        // Group operations are keyed by the group id and the rest by the remote number; the same
        // field name serves for the record and for the registered request.
        const bool byGroup = op == "group" || op == "selfGroup";
        const char* keyName = byGroup ? kQZGroupID : kQZRemoteNumber;

        // Received is what the chat and SMS fakes have in common here, so one pointer can hold
        // either and the checks below need no second branch.
        std::shared_ptr<yx::test::Received> existing;
        if (row.sessionExists) {
            if (op == "sms") {
                auto s = std::make_shared<FakeSms>("N");
                fresh.controller.registerSMSObject_forNumber(s, "N");
                existing = s;
            } else {
                auto c = std::make_shared<FakeChat>("N");
                fresh.controller.registerChatObject_forNumber(c, "N");
                existing = c;
            }
        }
        YXResponse r{{kQZMessageType, yx::Value(row.kind)}};
        if (row.key == Key::Present) r[keyName] = yx::Value("N");
        if (row.key == Key::Empty) r[keyName] = yx::Value("");
        // This id belongs to no request in the fresh registry, so the record answers nothing of
        // ours unless the next step replaces it. A row with requestRegistered gets the id of a
        // real request whose key is "N"; that is how the 388 without a number still finds its
        // session.
        r[kQZTransactionId] = yx::Value(std::uint64_t{999});
        if (row.requestRegistered)
            r[kQZTransactionId] = fresh.registerAnsweredBy(row.kind, keyName, "N");

        if (op == "chat")
            fresh.controller.onChatResponse(yx::test::throughDispatch(fresh.registry, r));
        if (op == "group")
            fresh.controller.onGroupChatResponse(yx::test::throughDispatch(fresh.registry, r));
        if (op == "self")
            fresh.controller.onSelfChatRequest(yx::test::throughDispatch(fresh.registry, r));
        if (op == "selfGroup")
            fresh.controller.onSelfGroupChatResponse(yx::test::throughDispatch(fresh.registry, r));
        if (op == "sms")
            fresh.controller.onSMSResponse(yx::test::throughDispatch(fresh.registry, r));

        const std::string expectedOp = op == "group"       ? "group"
                                       : op == "selfGroup" ? "selfGroup"
                                                           : op;
        // The fakes note the entry point along with the kind, so a record that reached the right
        // session by the wrong operation fails too: a 331 must arrive as "selfGroup:331", not
        // "group:331".
        const std::string got = expectedOp + ":" + std::to_string(row.kind);
        std::shared_ptr<yx::test::Received> session;
        if (op == "sms") {
            session = std::dynamic_pointer_cast<FakeSms>(fresh.controller.smsSessionForNumber("N"));
        } else {
            // Groups and numbers share this lookup: a session opened by group id is found under
            // that id here as well.
            session =
                std::dynamic_pointer_cast<FakeChat>(fresh.controller.chatSessionForNumber("N"));
        }
        // Holds for each row whatever its outcome: an empty key must never become an entry, or
        // later records without a key would all meet in one session.
        EXPECT_FALSE(fresh.controller.chatSessionForNumber(""));
        EXPECT_FALSE(fresh.controller.smsSessionForNumber(""));
        switch (row.outcome) {
            case Outcome::Forwarded:
                ASSERT_TRUE(existing);
                // The session found afterwards has to be the very object registered before; a
                // replacement that also got the record would not do.
                EXPECT_EQ(session, existing);
                EXPECT_THAT(existing->got(), ::testing::ElementsAre(got));
                EXPECT_THAT(fresh.made, ::testing::IsEmpty());
                break;
            case Outcome::Created:
                ASSERT_TRUE(session);
                // The record that opens a session is also delivered to it, exactly once; a session
                // that was opened but left empty would lose the first message.
                EXPECT_THAT(session->got(), ::testing::ElementsAre(got));
                // The prefix tells which factory ran. A 307 or a 331 gives "group:N", a 9 or a 319
                // gives "number:N" and a 365 gives "sms:N"; ElementsAre also rules out a second
                // creation.
                EXPECT_THAT(fresh.made, ::testing::ElementsAre((op == "sms" ? "sms:"
                                                                : byGroup   ? "group:"
                                                                            : "number:") +
                                                               std::string("N")));
                break;
            case Outcome::Dropped:
                // With a session present it must have got nothing; without one, none may have
                // appeared.
                if (existing) {
                    EXPECT_THAT(existing->got(), ::testing::IsEmpty());
                } else {
                    EXPECT_FALSE(session);
                }
                EXPECT_THAT(fresh.made, ::testing::IsEmpty());
                break;
            case Outcome::Acknowledged:
                if (existing) {
                    EXPECT_THAT(existing->got(), ::testing::IsEmpty());
                }
                EXPECT_THAT(fresh.made, ::testing::IsEmpty());
                ASSERT_EQ(fresh.sent.size(), 1u);
                // The acknowledgement is the pushed kind plus one, so a 9 is answered by a 10 and
                // a 55 by a 56.
                EXPECT_EQ(yx::getInt32(fresh.sent[0], kQZMessageType), row.kind + 1);
                // Leaves the switch and the rest of the loop body, because the check below expects
                // that nothing was sent.
                continue;
        }
        // Reached by the forwarded, created and dropped rows: the controller itself answers none
        // of them.
        EXPECT_TRUE(fresh.sent.empty());
    }
}

// A message that cannot be routed is logged without its text.
TEST_F(SessionControllerTest, AnUnroutedMessageIsLoggedWithoutItsText) {
    yx::test::LogCapture log;
    controller.onChatResponse(
        yx::test::throughDispatch(registry, {{kQZMessageType, yx::Value(std::int32_t{9})},
                                             {kQZMessageID, yx::Value("M1")},
                                             {kQZChatMessage, yx::Value("private words")}}));
    // The record names no sender, so it ends in the log. The line has to give the reason and the
    // message id, by which the message can be traced, and must leave out the text.
    EXPECT_TRUE(log.contains("without its conversation's key"));
    EXPECT_TRUE(log.contains("M1"));
    EXPECT_FALSE(log.contains("private words"));
}

TEST_F(SessionControllerTest, LaterMessagesReachTheSessionTheFirstOneOpened) {
    controller.onChatResponse(
        yx::test::throughDispatch(registry, msg(9, {{kQZRemoteNumber, "+1555"}})));
    auto chat = std::dynamic_pointer_cast<FakeChat>(controller.chatSessionForNumber("+1555"));
    ASSERT_TRUE(chat);
    // The answer to a receipt of ours.
    const auto receipt = registerAnsweredBy(12, kQZRemoteNumber, "+1555");
    // A 12 cannot open a session and is dropped when it answers no request, so both the session
    // from the first 9 and the receipt registered above are needed for it to arrive.
    controller.onChatResponse(yx::test::throughDispatch(
        registry, msg(12, {{kQZRemoteNumber, "+1555"}, {kQZTransactionId, receipt}})));
    controller.onChatResponse(
        yx::test::throughDispatch(registry, msg(9, {{kQZRemoteNumber, "+1555"}})));
    EXPECT_THAT(chat->got(), ::testing::ElementsAre("chat:9", "chat:12", "chat:9"));
    // One entry for two messages of kind 9: the second one found the session and did not run the
    // factory again.
    EXPECT_THAT(made, ::testing::ElementsAre("number:+1555"));
}

TEST_F(SessionControllerTest, WithoutFactoriesAnOpeningMessageIsDroppedWithALogLine) {
    yx::test::LogCapture log;
    // This controller shares the fixture's registry but has no factories and a null sender. The
    // three records are of kinds that would normally open something, so the missing factory is
    // what stops them.
    YXSessionController bare{registry, nullptr};
    bare.onChatResponse(yx::test::throughDispatch(registry, msg(9, {{kQZRemoteNumber, "A"}})));
    bare.onSMSResponse(yx::test::throughDispatch(registry, msg(365, {{kQZRemoteNumber, "A"}})));
    bare.onCallResponse(yx::test::throughDispatch(registry, msg(195, {{kQZStreamID, "S"}})));
    EXPECT_FALSE(bare.chatSessionForNumber("A"));
    EXPECT_FALSE(bare.smsSessionForNumber("A"));
    EXPECT_EQ(bare.getNoOfCalls(), 0);
    // The chat and SMS lines name the key that found no session, while the call line names the
    // missing factory.
    EXPECT_TRUE(log.contains("No chat session for A"));
    EXPECT_TRUE(log.contains("No SMS session for A"));
    EXPECT_TRUE(log.contains("No call factory installed"));
}

TEST_F(SessionControllerTest, CallRouting) {
    // 195 twice: one call, forwarded once.
    controller.onCallResponse(yx::test::throughDispatch(
        registry, msg(195, {{kQZStreamID, "S1"}, {kQZTransactionId, 1}})));
    controller.onCallResponse(yx::test::throughDispatch(
        registry, msg(195, {{kQZStreamID, "S1"}, {kQZTransactionId, 2}})));
    // The two starts carry different transaction ids, 1 and 2, and the same stream id, so it is
    // the stream id that marks the second as a duplicate.
    auto call = std::dynamic_pointer_cast<FakeCall>(controller.callSessionForNumber("S1"));
    ASSERT_TRUE(call);
    EXPECT_THAT(call->got(), ::testing::ElementsAre("call:195"));
    EXPECT_EQ(controller.getNoOfCalls(), 1);

    // A telephone-call answer without stream id reaches the call of its registered request.
    auto tx = registerRequest(kQZStreamID, "S1", 15);
    controller.onCallResponse(
        yx::test::throughDispatch(registry, msg(16, {{kQZTransactionId, tx}})));
    EXPECT_THAT(call->got(), ::testing::ElementsAre("call:195", "call:16"));
    // ... and with an unregistered one it is dropped.
    controller.onCallResponse(
        yx::test::throughDispatch(registry, msg(16, {{kQZTransactionId, std::uint64_t{4242}}})));
    // An empty stream id is no key: 241 with "" opens nothing.
    controller.onCallResponse(yx::test::throughDispatch(
        registry, msg(241, {{kQZStreamID, ""}, {kQZTransactionId, 4243}})));
    // Still the one call from the first 195: neither the unmatched 16 nor the 241 with an empty
    // stream id added an entry.
    EXPECT_EQ(controller.getNoOfCalls(), 1);
    EXPECT_THAT(made, ::testing::ElementsAre("call"));
    // Nothing in this test is answered by the controller, not even the repeated 195.
    EXPECT_TRUE(sent.empty());
}

TEST_F(SessionControllerTest, CallMessagesWithoutACallAreAcknowledged) {
    struct Row {
        std::int32_t kind;
        std::int32_t answer;  // 0: no answer
        // Whether the answer has to repeat the remote number. The pushed records here carry one in
        // any case, so a false also checks that it is left out.
        bool withRemote;
    };
    // Where there is an answer it is the record's kind plus one, such as 199 and 200. The last two
    // rows get none: 295 is left unanswered, and 196 is itself an answer.
    const Row rows[] = {{199, 200, false}, {197, 198, false}, {203, 204, true},
                        {337, 338, false}, {339, 340, true},  {249, 250, false},
                        {243, 244, true},  {295, 0, false},   {196, 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // The rows share the fixture's controller, so the answer of the row before has to go first
        // or the size check would count it.
        sent.clear();
        YXResponse r =
            msg(row.kind, {{kQZStreamID, "gone"}, {kQZTransactionId, std::uint64_t{77}}});
        if (row.kind != 196) r[kQZRemoteNumber] = "+4411";  // the start's answer names no one
        controller.onCallResponse(yx::test::throughDispatch(registry, r));
        if (!row.answer) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        // The whole request is compared, so a surplus field fails as much as a missing one. For
        // 199 that means exactly the kind 200, the transaction id 77 and stream id "gone" taken
        // from the record, and a return code of 1.
        YXRequest expected{{kQZMessageType, yx::Value(row.answer)},
                           {kQZTransactionId, yx::Value(std::uint64_t{77})},
                           {kQZStreamID, yx::Value("gone")},
                           {kQZReturnCode, yx::Value(1)}};
        if (row.withRemote) expected[kQZRemoteNumber] = yx::Value("+4411");
        EXPECT_EQ(sent[0], expected);
    }
    // Acknowledging a record for an unknown stream must not open a call for it.
    EXPECT_EQ(controller.getNoOfCalls(), 0);
}

// A late answer to a call's request clears the call's transaction once the call
// is gone; a pushed request whose id happens to equal one of ours leaves ours.
TEST_F(SessionControllerTest, LateCallAnswersDropTheirTransactionPushedRequestsDoNot) {
    struct Row {
        std::int32_t kind;
        bool withStreamID;
        // Whether our request is gone from the registry afterwards: true for the answers, false
        // for the pushed kinds.
        bool removed;
    };
    const Row rows[] = {{18, false, true},  {230, false, true}, {16, false, true},
                        {200, true, true},  {338, true, true},  {199, true, false},
                        {203, true, false}, {337, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // For 200 this registers a 199 of ours, which the record answers. For a pushed 199 it
        // registers a 199 too, under the very id the record carries, so the kinds look alike and
        // only the direction tells that our entry must stay.
        const auto tx = registerAnsweredBy(row.kind, kQZStreamID, "gone");
        YXResponse r = msg(row.kind, {{kQZTransactionId, tx}});
        // Rows without the stream id can be tied to the lost call only by the registered request,
        // which carries "gone".
        if (row.withStreamID) r[kQZStreamID] = yx::Value("gone");
        controller.onCallResponse(yx::test::throughDispatch(registry, r));
        // The test peer looks into the registry directly, so the check does not depend on the
        // controller's own view of it.
        EXPECT_EQ(YXIDGeneratorTestPeer::lookup(registry, tx).has_value(), !row.removed);
    }
    EXPECT_EQ(controller.getNoOfCalls(), 0);
}

// A chat-family record ends a request's handler only when it answers that
// request: our other device's mute change (391), or a mute answer (388) under
// the id of a pending add-member request, calls nothing and leaves it
// registered for its own answer.
TEST_F(SessionControllerTest, OnlyTheAnswerOfItsKindEndsARequestsHandler) {
    struct Row {
        const char* name;
        std::int32_t kind;
        std::int32_t requestKind;
        // Whether the record ends the request: its handler runs once and its entry leaves the
        // registry. When false, neither may happen.
        bool ends;
    } rows[] = {
        {"pushed 391 under an add-member id", 391, 37, false},
        {"388 under an add-member id", 388, 37, false},
        {"388 under its own 387", 388, 387, true},
    };
    // One chat under "N" serves the three rows; the requests name "N" too, so the record can be
    // led to this session through its request.
    auto chat = std::make_shared<FakeChat>("N");
    controller.registerChatObject_forNumber(chat, "N");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The handler captures this counter by reference, so the request must not outlive the
        // round; the removal at the end of the loop sees to that.
        int calls = 0;
        auto request = std::make_shared<YXRequest>(
            YXRequest{{kQZMessageType, yx::Value(row.requestKind)},
                      {kQZRemoteNumber, yx::Value("N")},
                      {kQZCompletionHandler,
                       yx::Value(yx::CompletionHandler(
                           [&](const yx::Dictionary&, const yx::Error*) { ++calls; }))}});
        // Draws the id and registers the request with its handler in one step, so the record built
        // next can carry that id.
        const auto id = registry.generateTransactIDForRequest(request);
        // Neither kind names a number on the wire: an answer goes where its
        // request went.
        controller.onChatResponse(yx::test::throughDispatch(
            registry, msg(row.kind, {{kQZTransactionId, yx::Value(id)}})));
        // Handler and entry are checked together: an entry dropped without its handler running
        // would leave the caller waiting, and an entry kept after it ran could let the handler run
        // twice.
        EXPECT_EQ(calls, row.ends ? 1 : 0);
        EXPECT_EQ(YXIDGeneratorTestPeer::lookup(registry, id).has_value(), !row.ends);
        YXIDGeneratorTestPeer::remove(registry, id);
    }
}

// A call record without a stream id takes its call from the request of ours it
// answers, never from a request of another kind under its id: the peer or the
// service counts its ids from 0 too.
TEST_F(SessionControllerTest, ACallRecordWithoutAStreamIdMeetsOnlyTheRequestItAnswers) {
    auto call = std::make_shared<FakeCall>();
    controller.registerCallObject_forNumber(call, "S1");
    // Walks the dispatch's own table, so a call kind added there is tested here without a change
    // to this test.
    for (const yx::dispatch::CallKind& row : yx::dispatch::kCallKinds) {
        if (!row.has(yx::dispatch::kToCalls)) continue;
        SCOPED_TRACE(row.kind);
        // One call collects the records of the whole loop, so growth is measured from here instead
        // of comparing against a fixed count.
        const std::size_t before = call->got().size();
        // A profile fetch of ours carrying the call's id under the record's id.
        const auto other = registerRequest(kQZStreamID, "S1", 65);
        controller.onCallResponse(
            yx::test::throughDispatch(registry, msg(row.kind, {{kQZTransactionId, other}})));
        // The unrelated request names "S1" as well. A controller that took the stream id from
        // whatever request has the id would deliver the record here, and the count would grow.
        EXPECT_EQ(call->got().size(), before);
        EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, other).has_value());
        // Clears the unrelated request whatever the controller did, so the next kind starts
        // without it.
        YXIDGeneratorTestPeer::remove(registry, other);

        const auto answered = yx::requestKindAnsweredBy(row.kind);
        if (!answered) continue;  // a pushed kind meets no request of ours
        const auto own = registerRequest(kQZStreamID, "S1", *answered);
        controller.onCallResponse(
            yx::test::throughDispatch(registry, msg(row.kind, {{kQZTransactionId, own}})));
        // The same record, now under a request of the kind it answers, reaches the call exactly
        // once.
        EXPECT_EQ(call->got().size(), before + 1);
        YXIDGeneratorTestPeer::remove(registry, own);
    }
}

TEST_F(SessionControllerTest, RegistryAndCallQueries) {
    auto a = std::make_shared<FakeCall>(0);
    auto b = std::make_shared<FakeCall>(3);
    EXPECT_FALSE(controller.isActiveCallExists());
    EXPECT_EQ(controller.registerCallObject_forNumber(a, "A"), 0);
    // A registered call is not enough to count as active: `a`, made with 0, does not, while `b`,
    // made with 3, does.
    EXPECT_FALSE(controller.isActiveCallExists());
    controller.registerCallObject_forNumber(b, "B");
    controller.registerCallObject_forNumber(b, "B2");
    EXPECT_TRUE(controller.isActiveCallExists());
    // This query is stricter than the one before: at 3 a call exists but the user is not on it,
    // and at 5 below the user is.
    EXPECT_FALSE(controller.isUserOnAnActiveCall());
    b->state = 5;
    EXPECT_TRUE(controller.isUserOnAnActiveCall());
    // The count is by key and not by object: "A", "B" and "B2" give 3 although there are two
    // calls.
    EXPECT_EQ(controller.getNoOfCalls(), 3);
    controller.deregisterCallObject(b.get());  // every key of b goes
    EXPECT_EQ(controller.getNoOfCalls(), 1);
    EXPECT_FALSE(controller.isActiveCallExists());

    auto status = std::make_shared<FakeChat>();
    // Status objects have their own registration and lookup. Like calls they are removed by object
    // pointer, not by number.
    controller.registerStatusObject_forNumber(status, "17");
    EXPECT_EQ(controller.statusSessionForNumber("17"), status);
    controller.deregisterStatusObject(status.get());
    EXPECT_FALSE(controller.statusSessionForNumber("17"));

    auto first = std::make_shared<FakeSms>();
    auto second = std::make_shared<FakeSms>();
    controller.registerSMSObject_forNumber(first, "N");
    controller.registerSMSObject_forNumber(second, "N");  // replaces
    EXPECT_EQ(controller.smsSessionForNumber("N"), second);
    controller.registerSMSObject_forNumber(first, "");  // nothing under ""
    EXPECT_FALSE(controller.smsSessionForNumber(""));
}

// Another account's login lets the last one's conversations go: the next
// lookup of a number opens a fresh session; a call stays to end its own way.
TEST_F(SessionControllerTest, ForgettingConversationsLetsChatStatusAndSmsSessionsGo) {
    auto call = std::make_shared<FakeCall>(5);
    auto chat = std::make_shared<FakeChat>();
    auto status = std::make_shared<FakeChat>();
    auto sms = std::make_shared<FakeSms>();
    controller.registerCallObject_forNumber(call, "C");
    controller.registerChatObject_forNumber(chat, "N");
    controller.registerStatusObject_forNumber(status, "N");
    // Chat, status and SMS are registered under the same "N" on purpose: each kind has its own
    // lookup, and forgetting has to clear all three.
    controller.registerSMSObject_forNumber(sms, "N");
    controller.forgetConversations();
    EXPECT_FALSE(controller.chatSessionForNumber("N"));
    EXPECT_FALSE(controller.statusSessionForNumber("N"));
    EXPECT_FALSE(controller.smsSessionForNumber("N"));
    EXPECT_EQ(controller.callSessionForNumber("C"), call);
    // The test's own pointer is the last owner, which shows that the controller let go of the
    // session itself and did not merely hide it from the lookup.
    EXPECT_EQ(chat.use_count(), 1) << "held by nothing of the SDK's";
    EXPECT_EQ(sms.use_count(), 1);
}

TEST_F(SessionControllerTest, AppToAppCallKinds) {
    std::vector<std::int64_t> yes;
    // Tries the kinds from 0 to 399 and compares the full list, so a kind wrongly added in that
    // range fails as well as one left out. Telephone kinds such as 16 and 18 are not in it.
    for (std::int64_t k = 0; k < 400; ++k)
        if (YXSessionController::isApp2AppCallMessage(k)) yes.push_back(k);
    EXPECT_THAT(yes, ::testing::ElementsAre(195, 196, 197, 198, 199, 200, 203, 204, 243, 244, 246,
                                            248, 249, 295, 296, 337, 338, 339, 340, 348));
}

TEST_F(SessionControllerTest, PeerConnectionFactoryIsMadeOnce) {
    // Without a maker the result is null, and that null is not remembered: the same controller
    // hands out a factory once a maker is set.
    EXPECT_FALSE(controller.getPeerConnectionFactory());
    int makes = 0;
    controller.setPeerConnectionFactoryMaker([&] {
        ++makes;
        return std::make_shared<XYPeerConnectionFactory>();
    });
    auto f = controller.getPeerConnectionFactory();
    EXPECT_TRUE(f);
    // The second request returns the same object, and the count of 1 shows that the maker was not
    // run again.
    EXPECT_EQ(controller.getPeerConnectionFactory(), f);
    EXPECT_EQ(makes, 1);
}

// The engine logs only errors from the controller's creation on, until a peer
// connection asks for more.
TEST(SessionControllerEngineLog, CreationSetsTheEngineMinimumLevelToError) {
    // Set to Info first, so that the Error read at the end can only come from the controller's
    // construction; the controller therefore has to be created after this line.
    yx::rtc::setMinDebugLogLevel(yx::rtc::LogSeverity::Info);
    yx::platform::RunLoop loop{"controller-test"};
    YXIDGenerator registry{loop};
    YXSessionController controller{registry, [](const YXRequest&) {}};
    EXPECT_EQ(yx::rtc::minDebugLogLevel(), yx::rtc::LogSeverity::Error);
}

}  // namespace
