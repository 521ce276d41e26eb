// The call's signalling: the transitions received messages and engine events
// make, incoming and missed calls, hold and DTMF messages, and bad input.

#include <YXCall.h>
#include <YXDataStore.h>
#include <YXTimeText.h>

#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calls/CallSessionTestDoor.h"
#include "calls/CallTestFixture.h"
#include "calls/IceCandidateJson.h"
#include "proto/MessageKinds.h"
#include "support/Capture.h"
#include "support/RegistryPeer.h"
#include "support/WireDispatch.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using yx::test::CallFixture;
using yx::test::FakeRtcEngine;
using Ice = yx::rtc::IceConnectionState;

// A black 4 x 4 I420 frame.
yx::rtc::VideoFrame blackFrame() {
    // The plane layout follows from 4 x 4 I420. The luma plane takes 4 x 4 = 16 bytes, so U starts
    // at 16. A chroma plane is 2 x 2 = 4 bytes, so V starts at 20 and the frame ends at 24, the
    // size of the buffer below. Another width or height means working out strides, offsets and
    // buffer size again together.
    yx::rtc::VideoFrame frame;
    frame.width = 4;
    frame.height = 4;
    frame.strideY = 4;
    frame.strideU = 2;
    frame.strideV = 2;
    frame.offsetU = 16;
    frame.offsetV = 20;
    auto memory = std::make_shared<const std::vector<std::uint8_t>>(24, 0);
    // The aliasing constructor makes the frame's pointer share ownership of the whole vector while
    // pointing at its first byte. The pixels therefore live as long as some copy of the frame
    // does, although the local vector handle goes away on return.
    frame.buffer = std::shared_ptr<const std::uint8_t>(memory, memory->data());
    return frame;
}

// Adds to the call fixture the ways these tests build a record for a given call and place an
// outgoing call up to the moment its offer is out. The tests then seed a state, hand the call a
// message or an engine event, and read back what it reported, sent, posted and stored.
class YXCallSignallingTest : public CallFixture {
  protected:
    using CallFixture::message;
    // Declaring this overload hides the base class's function of the same name, which is why the
    // using declaration above brings that one back. This one takes the shared pointer the tests
    // hold, and the default id 4242 stands for a request of the far end where the id does not
    // matter.
    YXResponse message(std::int64_t kind, const std::shared_ptr<YXCall>& call,
                       yx::Dictionary extra = {}, std::uint64_t tx = 4242) {
        // The qualified name picks the base version outright. The call is dereferenced without a
        // check, so a test must have asserted that it exists before it builds a message for it.
        return CallFixture::message(kind, *call, std::move(extra), tx);
    }
    // An outgoing call whose offer went out (state 1), and the id of that
    // offer (15 or 195), which the service's answer to it carries.
    std::pair<std::shared_ptr<YXCall>, std::uint64_t> placedCall(bool telephone) {
        // The call is started, the queues are run, and then the sent records are searched for the
        // offer, in that order. The offer is made asynchronously: before the queues have run there
        // would be no record to find and no id to return.
        auto call = newCall();
        EXPECT_EQ(telephone ? call->startPSTNCallToNumber(std::string(kPeer))
                            : call->startCallToNumber_enableRecording(std::string(kPeer), false),
                  0);
        settle();
        std::optional<std::uint64_t> offer;
        // Taking the sent records also empties the list, so a test that uses this helper starts
        // with nothing of the placement left over. If several records had the offer's kind, the id
        // of the last one would be returned.
        for (const auto& r : takeSent())
            if (yx::getInt64(r, kQZMessageType) == (telephone ? 15 : 195))
                offer = yx::getUInt64(r, kQZTransactionId);
        // A missing offer marks the test as failed but does not stop it: the id then comes back as
        // 0 and the call is still returned, so the remaining checks run and show more of what went
        // wrong.
        EXPECT_TRUE(offer) << "no offer went out";
        return {call, offer.value_or(0)};
    }
    // An outgoing telephone call whose offer went out (state 1): the gateway's
    // hold messages (239, 240) are for such calls.
    std::shared_ptr<YXCall> placedTelephoneCall() { return placedCall(true).first; }
};

// The transitions received messages make, by the state before (as data).
TEST_F(YXCallSignallingTest, MessagesMoveTheCallStateAsTheTableSays) {
    // A single answer text serves the rows that carry a description. The rows that hand it to a
    // call in a state where it counts depend on the engine accepting it, so it has to be a
    // well-formed answer and not a placeholder.
    const std::string answer = FakeRtcEngine::defaultAnswerSdp(false);
    struct Row {
        const char* name;
        std::int64_t kind;
        yx::Dictionary extra;
        YXCallState before;
        // The expected state is written as a number, which pins the values of the enumeration as
        // well as the transition: 0 idle, 1 calling, 2 ringing, 4 connecting, 5 connected, 6 on
        // hold. Renumbering the enumeration breaks these rows even where the behaviour stays the
        // same.
        std::int64_t after;  // the state once the main queue ran
        std::vector<std::string> events;
    };
    // Read a row as message, state before, state after, reports. For example, kind 191 with code
    // 180 moves a calling call from 1 to 2 and reports "ringing 0", while kind 295 with the
    // waiting flag makes the same move but reports "ringing 1". An empty list is a check too: a
    // 183 that comes late to a connected call leaves it at 5 and must report nothing.
    const Row rows[] = {
        {"180 while calling",
         191,
         {{kQZSIPEventCode, yx::Value(180)}},
         YXCallStateCalling,
         2,
         {"ringing 0"}},
        {"183 while ringing",
         191,
         {{kQZSIPEventCode, yx::Value(183)}},
         YXCallStateRinging,
         2,
         {"ringing 0"}},
        {"191 other code", 191, {{kQZSIPEventCode, yx::Value(200)}}, YXCallStateCalling, 1, {}},
        {"191 without code", 191, {}, YXCallStateCalling, 1, {}},
        {"late 183 when connected",
         191,
         {{kQZSIPEventCode, yx::Value(183)}},
         YXCallStateConnected,
         5,
         {}},
        {"295 busy callee",
         295,
         {{kQZCallWaiting, yx::Value(true)}},
         YXCallStateCalling,
         2,
         {"ringing 1"}},
        {"295 when connecting", 295, {}, YXCallStateConnecting, 4, {}},
        {"196 progress", 196, {}, YXCallStateCalling, 1, {"progress"}},
        {"196 E_202_OK", 196, {{kQZReturnCode, yx::Value(2)}}, YXCallStateCalling, 1, {"progress"}},
        {"196 refused",
         196,
         {{kQZReturnCode, yx::Value(3)}},
         YXCallStateCalling,
         0,
         {"end 500 Network Busy"}},
        {"16 refused",
         16,
         {{kQZReturnCode, yx::Value(7)}},
         YXCallStateRinging,
         0,
         {"end 500 Network Busy"}},
        {"197 answer", 197, {{KQZSDPRemoteAnswer, yx::Value(answer)}}, YXCallStateRinging, 4, {}},
        {"197 when connected",
         197,
         {{KQZSDPRemoteAnswer, yx::Value(answer)}},
         YXCallStateConnected,
         5,
         {}},
        {"187 gateway answer",
         187,
         {{KQZSDPRemoteAnswer, yx::Value(answer)}},
         YXCallStateRinging,
         5,
         {"connect"}},
        {"193 progress SDP",
         193,
         {{KQZSDPRemoteAnswer, yx::Value(answer)}},
         YXCallStateRinging,
         2,
         {}},
        {"199 while ringing",
         199,
         {{kQZCallEndStatus, yx::Value(486)}},
         YXCallStateRinging,
         0,
         {"end 486 Call Ended Remotely"}},
        // The gateway's end always carries a status.
        {"205 when connected",
         205,
         {{kQZCallEndStatus, yx::Value(200)}},
         YXCallStateConnected,
         0,
         {"end 200 Call Ended Remotely"}},
        {"239 hold", 239, {{kQZHoldFlag, yx::Value(true)}}, YXCallStateConnected, 6, {"hold"}},
        {"239 release", 239, {{kQZHoldFlag, yx::Value(false)}}, YXCallStateOnHold, 5, {"unhold"}},
        {"unknown kind", 999, {}, YXCallStateConnected, 5, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The answers to the offer (196 to an app call's, 16 to a telephone
        // call's) carry its id: with no request of ours, the dispatch drops them.
        const bool toOffer = row.kind == 196 || row.kind == 16;
        // Kinds 239 and 16 belong to telephone calls, so those rows place one, and the others
        // place an app call. A new call for each row keeps a row that ends its call from affecting
        // the next one.
        auto [call, offer] = placedCall(row.kind == 239 || row.kind == 16);
        // The state is forced after the placement, because placing the call moves it to calling by
        // itself. Whatever the placement reported is then thrown away, so that the comparison
        // below sees the message's reports and no others.
        yx::test::seedCallState(*call, row.before);
        delegate->take();
        // The two answer kinds need the id of the offer that is really pending. For instance, the
        // refused 196 sent with 4242 would be dropped on the way in, and the row would see the
        // call still calling instead of ended.
        const YXResponse fields = message(row.kind, call, row.extra, toOffer ? offer : 4242);
        // No frame carries an unknown kind: the call itself must ignore it.
        call->onCallResponse(row.kind == 999 ? fields
                                             : yx::test::throughDispatch(registry, fields));
        // Part of a message's effect is done on the engine's and the main queue, so state and
        // reports are read after both have run. Reading them earlier would miss, for example, the
        // answer of kind 187 being applied.
        settle();
        EXPECT_EQ(call->getCallState(), row.after);
        EXPECT_EQ(delegate->take(), row.events);
        // Rows that end the call leave nothing to end here. The others are ended by hand, and the
        // lists of sent, reported and posted items are emptied, so that the next row starts from
        // the same clean position.
        if (call->isActive()) call->endCall(std::nullopt);
        takeSent();
        delegate->take();
        takePosted();
    }
}

// Shows that a ringing message does not start the no-answer time again. The message comes 10 s
// after the offer and the clock then moves 18 s, to 28 s after the offer. A timer restarted by the
// message would have used up just 18 s by then and the call would still be ringing; the call being
// idle proves that the first timer ran on.
TEST_F(YXCallSignallingTest, RingingStartsTheNoAnswerTimerOnce) {
    auto call = placedVoiceCall();  // its offer started the timer at 0 s
    advance(std::chrono::seconds(10));
    call->onCallResponse(yx::test::throughDispatch(registry, message(295, call)));
    // One timer, and not two, means the ringing message neither added a second one nor removed the
    // one the offer started.
    EXPECT_EQ(mainLoop.timerCount(), 1u);
    advance(std::chrono::seconds(18));  // 28 s after the offer
    EXPECT_EQ(call->getCallState(), 0);
}

// The handlers no route reaches: the dispatcher ignores their kinds' effects,
// a host calling them directly gets them.
TEST_F(YXCallSignallingTest, UnroutedHandlersActWhenCalledDirectly) {
    using Handler = void (YXCall::*)(const YXResponse&);
    // A candidate that is usable in form. The row that carries it expects it not to be applied,
    // and with a malformed line that check would pass for the wrong reason.
    const std::string line =
        "candidate:1 1 udp 1 198.51.100.1 7000 typ srflx raddr 0.0.0.0 rport 0";
    struct Row {
        const char* name;
        // A pointer to a member function lets the rows call different handlers with the same code,
        // without going through the dispatching entry point. What is checked is therefore the
        // handler itself, not the routing by kind.
        Handler handler;
        std::int64_t kind;
        yx::Dictionary extra;
        std::int64_t after;
        std::vector<std::string> events;
        std::vector<std::int64_t> sent;
        std::vector<std::string> posted;
    };
    // The first two rows differ in the return code: a code of 2 is passed on as "end 2", and an
    // absent one becomes "end -1". The last two leave the connected call at 5, one of them
    // answering with kind 192 and the other sending nothing at all.
    const Row rows[] = {
        {"end answer",
         &YXCall::onCallEndResponse,
         18,
         {{kQZReturnCode, yx::Value(std::int32_t{2})}},
         0,
         {"end 2 Call Ended Locally"},
         {},
         {kYXEndCallNotification}},
        {"end answer without code",
         &YXCall::onCallEndResponse,
         200,
         {},
         0,
         {"end -1 Call Ended Locally"},
         {},
         {kYXEndCallNotification}},
        {"SIP event", &YXCall::onReceivingSIPEvent, 191, {}, 5, {}, {192}, {}},
        {"candidates request",
         &YXCall::onICECandidatesRequest,
         203,
         {{kQZICECandidates, yx::Value(yx::List{yx::Value(line)})}},
         5,
         {},
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = placedVoiceCall();
        yx::test::seedCallState(*call, YXCallStateConnected);
        // Peer connections are kept from one row to the next, so the index of the newest is noted
        // once the call is placed. A fixed index of 0 would look at the first row's connection in
        // the later rows.
        const std::size_t pc = engine.peerConnectionCount() - 1;
        delegate->take();
        takePosted();
        ((*call).*(row.handler))(message(row.kind, call, row.extra, 77));
        settle();
        EXPECT_EQ(call->getCallState(), row.after);
        EXPECT_EQ(delegate->take(), row.events);
        auto sent = takeSent();
        std::vector<std::int64_t> kinds;
        // A sent record without a kind would show as -1 here and fail the comparison, instead of
        // being passed over silently.
        for (const auto& r : sent) kinds.push_back(yx::getInt64(r, kQZMessageType).value_or(-1));
        EXPECT_EQ(kinds, row.sent);
        // For a row that sends nothing this loop has no turns. For the acknowledgement it checks
        // that the id 77 given to the handler comes back together with the success code 1.
        for (const auto& r : sent) {
            EXPECT_EQ(yx::getUInt64(r, kQZTransactionId), 77u);
            EXPECT_EQ(yx::getInt64(r, kQZReturnCode), 1);
        }
        EXPECT_EQ(postedNames(), row.posted);
        // No row applies a candidate, not even the one whose record carries a good line: the
        // directly called handler takes the record without handing it to the engine.
        EXPECT_TRUE(engine.peerConnection(pc)->appliedCandidates().empty());
        // The connection has to be closed exactly when the row ends the call. The equality
        // therefore also catches a handler that closes the media of a call that goes on.
        EXPECT_EQ(engine.peerConnection(pc)->isClosed(), row.after == 0);
        if (call->isActive()) call->endCall(std::nullopt);
        takeSent();
        delegate->take();
        takePosted();
    }
}

// Follows one call through its end to show that the end is done once, whatever repeats: one
// report, one notification, no registry entry, no timer and one stored talk time. The end answer
// is given twice before the queues run and once more after everything has settled, which covers
// both a call that is ending and one that has ended.
TEST_F(YXCallSignallingTest, AnEndAnswerEndsAConnectedCallOnceWithItsTalkTime) {
    auto call = placedVoiceCall();
    const std::string id = call->getCallID();
    // Seeding the connected state fixes where the talk time starts. With the clock then moved by 5
    // s, the stored row has to begin at the starting time and end 5 s later.
    yx::test::seedCallState(*call, YXCallStateConnected);
    advance(std::chrono::seconds(5));
    call->onCallEndResponse(message(18, call));
    call->onCallEndResponse(message(18, call));  // ending already: nothing more
    settle();
    EXPECT_THAT(delegate->take(), ElementsAre("end -1 Call Ended Locally"));
    EXPECT_THAT(postedNames(), ElementsAre(kYXEndCallNotification));
    // The lookup by id already gives null although the test still holds the call. Leaving the
    // registry does not depend on the last reference going away.
    EXPECT_EQ(controller.callSessionForNumber(id), nullptr);
    EXPECT_EQ(mainLoop.timerCount(), 0u);
    // The fields are direction, record type, status, start, end and DID number. Here they are 0
    // for an outgoing call, 0 for voice, 1, the two times 5 s apart, and a null number.
    EXPECT_EQ(callRow(id), "0|0|1|" + yx::stringForTimestamp(epoch) + "|" +
                               yx::stringForTimestamp(epoch + std::chrono::seconds(5)) + "|<null>");
    // The ended call ignores a later one.
    call->onCallEndResponse(message(18, call));
    settle();
    EXPECT_THAT(delegate->take(), IsEmpty());
}

// Acknowledgements: what each pushed request is answered with.
TEST_F(YXCallSignallingTest, PushedRequestsAreAcknowledgedWithTheirIdsEchoed) {
    struct Row {
        std::int64_t kind;
        yx::Dictionary extra;
        std::int64_t ack;
        // An empty value means that the acknowledgement must not carry a number at all. The lookup
        // gives an empty optional for an absent key, so both cases go through the same comparison
        // below.
        std::optional<std::string> number;  // the remote number in the ack
    };
    // The value catches two kinds of narrowing at once. Cut to 32 bits it would become 1, and
    // handled as a signed 64-bit number it would be negative; neither equals what is read back as
    // unsigned.
    const std::uint64_t bigTx = 0xFFFFFFFF00000001ull;  // the full 64 bits come back
    // Apart from the hold of a telephone call and the end request, the acknowledgements repeat the
    // remote number. For kind 185 that number is written without its leading plus, which is why
    // the row spells it out instead of using the common peer constant.
    const Row rows[] = {
        {203, {}, 204, std::string(kPeer)},
        {185, {}, 186, std::string("15550100")},
        {243, {}, 244, std::string(kPeer)},
        {339, {}, 340, std::string(kPeer)},
        {239, {{kQZHoldFlag, yx::Value(true)}}, 240, std::nullopt},
        {199, {}, 200, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        auto call = row.kind == 239 ? placedTelephoneCall() : placedVoiceCall();
        yx::test::seedCallState(*call, YXCallStateConnected);
        call->onCallResponse(
            yx::test::throughDispatch(registry, message(row.kind, call, row.extra, bigTx)));
        // The sent records are read before the main queue runs, and the first of them has to be
        // the acknowledgement. More records may follow it, so the test looks at the first one and
        // does not check how many there are.
        auto sent = takeSent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), row.ack);
        EXPECT_EQ(yx::getUInt64(sent[0], kQZTransactionId), bigTx);
        EXPECT_EQ(yx::getInt64(sent[0], kQZReturnCode), 1);
        EXPECT_EQ(yx::getString(sent[0], kQZRemoteNumber), row.number);
        // The end request completes on the main queue. Running the queue first makes the question
        // whether the call is still active meaningful, so that a call which has ended is not ended
        // a second time.
        pump();
        if (call->isActive()) call->endCall(std::nullopt);
        takeSent();
    }
}

// Only the answer of a request's kind ends it: pushes and answers of other
// kinds that carry its id (both sides count ids from 0) leave it pending.
TEST_F(YXCallSignallingTest, OnlyItsOwnAnswerEndsARegisteredRequest) {
    auto call = placedVoiceCall();
    yx::test::seedCallState(*call, YXCallStateConnected);
    // Our own pending request whose id the far end's push happens to reuse.
    ASSERT_EQ(call->sendDTMFDigit("1"), 0);
    // Taking the first record by checked access stops the test with an exception if the digit was
    // not sent, and the id read here is the one the registry keeps pending until the answer of
    // kind 230 comes.
    const auto own = *yx::getUInt64(takeSent().at(0), kQZTransactionId);
    // The list mixes pushes (203, 337, 339, 239) with answers to requests of other kinds (204,
    // 240, 338, 340). After each delivery the digit's request has to be still registered, so the
    // registry must compare the kind as well as the id.
    for (std::int32_t other : {203, 337, 339, 239, 204, 240, 338, 340}) {
        deliver(yx::test::WireRecord(other).id(own));
        EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, own)) << other;
    }
    pump();
    EXPECT_THAT(delegate->take(), IsEmpty());
    deliver(yx::test::WireRecord(230).id(own).ret(quelnet::E_200_OK));
    // The request leaves the registry as soon as its answer is delivered, before the main queue
    // runs, while the host hears of the digit once the queue has run. The two checks stand in that
    // order for this reason.
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, own));
    pump();
    EXPECT_EQ(delegate->take(), std::vector<std::string>{"dtmf 1"});
}

// A call answer that carries the id of a pending request of another kind (the
// contact store's add to a group) neither moves the call nor ends that request.
TEST_F(YXCallSignallingTest, ACallAnswerCarryingAnotherRequestsIdMovesNothing) {
    auto call = placedVoiceCall();
    yx::test::seedCallState(*call, YXCallStateConnected);
    pump();
    delegate->take();
    // The request is put into the registry without being sent, as the registry's content is what
    // matters. Its kind, 37, has nothing to do with calls, so neither of the two answers below can
    // be the one it waits for.
    const auto add = registry.generateTransactIDForRequest(std::make_shared<YXRequest>(
        YXRequest{{kQZMessageType, yx::Value(37)}, {kQZGroupID, yx::Value("G1")}}));
    // The frame names the call correctly by id and number, so nothing but the id of the other
    // request can keep it from acting as a confirmed hold. The 230 after it tries the same with a
    // digit's answer.
    deliver(yx::test::WireRecord(338)
                .id(add)
                .ret(quelnet::E_200_OK)
                .set("sCallId", call->getCallID())
                .set("sMobNu", std::string(kPeer)));
    deliver(yx::test::WireRecord(230).id(add).ret(quelnet::E_200_OK));
    pump();
    EXPECT_THAT(delegate->take(), IsEmpty());
    EXPECT_EQ(call->getCallState(), YXCallStateConnected);
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, add))
        << "the add still waits for its answer";
}

// The rows of hold messages: the gateway's to a telephone call, the peer's to an app call.
TEST_F(YXCallSignallingTest, HoldMessagesMoveHoldStatusStateAndTracks) {
    struct Row {
        const char* name;
        std::int64_t kind;
        bool flag;  // of the message, or of our own registered request (240, 338)
        YXHoldStatus before;
        YXHoldStatus after;
        YXCallState stateBefore;
        std::int64_t stateAfter;
        // Three outcomes are needed: switched on, switched off, and left alone. The last is kept
        // apart because a confirmation of this side's own hold must not touch the tracks again.
        std::optional<bool> tracks;  // enabled afterwards; nullopt: unchanged
        const char* event;
    };
    // The hold status tells who holds. A 337 with the flag set adds the far end: none becomes
    // remote, local becomes both. A release takes it away again: both goes back to local, so the
    // call stays at 6 and the report is "remoteUnhold" instead of "unhold". The gateway's 239
    // leaves the status as it was and moves the state and the tracks.
    const Row rows[] = {
        {"239 hold", 239, true, YXHoldStatusLocal, YXHoldStatusLocal, YXCallStateConnected, 6,
         false, "hold"},
        {"239 release", 239, false, YXHoldStatusNone, YXHoldStatusNone, YXCallStateOnHold, 5, true,
         "unhold"},
        // This side's own hold stays in force: held, the tracks off.
        {"239 release, held here too", 239, false, YXHoldStatusLocal, YXHoldStatusLocal,
         YXCallStateOnHold, 6, false, "remoteUnhold"},
        {"own hold confirmed", 338, true, YXHoldStatusLocal, YXHoldStatusLocal,
         YXCallStateConnected, 6, std::nullopt, "hold"},
        {"own release confirmed", 240, false, YXHoldStatusNone, YXHoldStatusNone, YXCallStateOnHold,
         5, std::nullopt, "unhold"},
        {"337 hold, none", 337, true, YXHoldStatusNone, YXHoldStatusRemote, YXCallStateConnected, 6,
         false, "hold"},
        {"337 hold, local", 337, true, YXHoldStatusLocal, YXHoldStatusBoth, YXCallStateOnHold, 6,
         false, "hold"},
        {"337 release, remote", 337, false, YXHoldStatusRemote, YXHoldStatusNone, YXCallStateOnHold,
         5, true, "unhold"},
        {"337 release, never seen", 337, false, YXHoldStatusNone, YXHoldStatusNone,
         YXCallStateConnected, 5, std::nullopt, "unhold"},
        {"337 release, both", 337, false, YXHoldStatusBoth, YXHoldStatusLocal, YXCallStateOnHold, 6,
         std::nullopt, "remoteUnhold"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Kinds 239 and 240 are the gateway's and need a telephone call; 337 and 338 go with an
        // app call. State and hold status are then seeded separately, since a row may combine them
        // freely, such as connected with a local hold that is not confirmed yet.
        auto call = row.kind == 239 || row.kind == 240 ? placedTelephoneCall() : placedVoiceCall();
        yx::test::seedCallState(*call, row.stateBefore);
        yx::test::seedHoldStatus(*call, row.before);
        auto track = engine.peerConnection(engine.peerConnectionCount() - 1)->senders()[0]->track();
        // Where the tracks should stay as they are, they start as the hold
        // status before wants them: on when nobody holds.
        const bool enabledBefore = row.tracks ? !*row.tracks : row.before == YXHoldStatusNone;
        // Where a change is expected the track starts with the opposite value, so a handler that
        // does nothing fails. For "239 hold" the track has to end up off and so starts on. For
        // "own hold confirmed" no change is expected, and with a local hold before it starts off
        // and has to stay off.
        track->setIsEnabled(enabledBefore);
        std::uint64_t tx = 31337;
        // An answer needs the request it belongs to. It is registered here under a new id with the
        // kind one below the answer's, 239 for 240 and 337 for 338, and with the flag that the
        // confirmation has to act on.
        if (row.kind == 240 || row.kind == 338) {
            tx = registry.generateTransactID();
            registry.updateTransactID_withRequest(
                tx, std::make_shared<YXRequest>(YXRequest{{kQZMessageType, yx::Value(row.kind - 1)},
                                                          {kQZHoldFlag, yx::Value(row.flag)}}));
        }
        // Answers act by the flag of our registered request: the peer's 338
        // carries none, and the flag a gateway's 240 may carry says the opposite.
        const bool answer = row.kind == 240 || row.kind == 338;
        yx::test::WireRecord frame = yx::test::wireOf(
            answer ? message(row.kind, call, {}, tx)
                   : message(row.kind, call, {{kQZHoldFlag, yx::Value(row.flag)}}, tx));
        // With the row's flag false this sets the option to 1. If the call believed the frame
        // instead of its own request, it would go to hold where the row expects 5 and "unhold".
        if (row.kind == 240) frame.set("sOption", std::int64_t{!row.flag});
        call->onCallResponse(yx::test::throughDispatch(registry, frame));
        // Hold status, state and tracks are compared right after the message, with no queue run in
        // between: a hold takes effect in the call that delivers it.
        EXPECT_EQ(call->getHoldState(), row.after);
        EXPECT_EQ(call->getCallState(), row.stateAfter);
        EXPECT_EQ(track->isEnabled(), row.tracks.value_or(enabledBefore));
        auto events = delegate->take();
        ASSERT_FALSE(events.empty());
        // The last report is the one compared, because placing the call may have left earlier
        // reports in the list, which this test does not clear beforehand.
        EXPECT_EQ(events.back(), row.event);
        call->endCall(std::nullopt);
        takeSent();
        delegate->take();
    }
}

// A hold that reaches a call before it connected (still ringing here, or
// answered while ICE still checks) is kept until it connects: the call stays
// answerable (state 3) or connecting (state 4), and once connected it is held,
// its tracks off until the far end releases it; a release before then leaves
// it connected.
TEST_F(YXCallSignallingTest, AHoldBeforeTheCallConnectsIsAppliedWhenItDoes) {
    struct Row {
        const char* name;
        std::int64_t startKind;  // 195 app call, 241 telephone call
        std::int64_t holdKind;   // 337 peer, 239 gateway
        bool released;           // released again before the call connects
        bool afterAnswer;        // the messages come once answered, before ICE connects
    };
    const Row rows[] = {
        {"peer holds an app call", 195, 337, false, false},
        {"gateway holds a telephone call", 241, 239, false, false},
        {"peer holds and releases before the answer", 195, 337, true, false},
        {"peer holds an answered app call", 195, 337, false, true},
        {"gateway holds an answered telephone call", 241, 239, false, true},
        {"gateway holds and releases an answered call", 241, 239, true, true},
    };
    // The counter gives each row an id of its own. A start whose id already has a stored row is
    // acknowledged and dropped, so a repeated id would give the next row a call that does not
    // ring.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = incomingCall(
            startMessage("HR-" + std::to_string(n++), row.startKind, row.startKind == 241 ? 4 : 1));
        ASSERT_TRUE(call);
        auto pc = engine.peerConnection(engine.peerConnectionCount() - 1);
        auto track = pc->senders()[0]->track();
        if (row.afterAnswer) {
            ASSERT_EQ(call->answerCall(), 0);
            settle();
        }
        // The state to be kept depends on when the messages come: 4 once the call is answered and
        // 3 while it still rings. It is checked after the hold and again after the release.
        const std::int64_t waiting =
            row.afterAnswer ? YXCallStateConnecting : YXCallStateIncomingCall;
        takeSent();
        delegate->take();

        call->onCallResponse(yx::test::throughDispatch(
            registry, message(row.holdKind, call, {{kQZHoldFlag, yx::Value(true)}})));
        EXPECT_EQ(call->getCallState(), waiting);
        // The far end's hold must not switch the track off yet. The call stays answerable with its
        // track on, and the hold shows in nothing but the acknowledgement until the connection
        // stands.
        EXPECT_TRUE(track->isEnabled());
        EXPECT_FALSE(sentKinds().empty()) << "the hold is acknowledged";
        if (row.released)
            call->onCallResponse(yx::test::throughDispatch(
                registry, message(row.holdKind, call, {{kQZHoldFlag, yx::Value(false)}})));
        EXPECT_EQ(call->getCallState(), waiting);
        // The host hears neither of the hold nor of its release while the call is not connected.
        // Otherwise it could show a held call that the user has not even answered.
        EXPECT_THAT(delegate->take(), IsEmpty());

        if (!row.afterAnswer) {
            ASSERT_EQ(call->answerCall(), 0);
            settle();
        }
        // Both ways through the rows meet here with an answered call that waits for ICE, so the
        // connection is the single event that brings out the kept hold.
        pc->emitIceConnectionState(Ice::Connected);
        pump();
        // One comparison covers both outcomes: released before the connection means the track is
        // on, still held means it is off.
        EXPECT_EQ(track->isEnabled(), row.released);
        if (row.released) {
            EXPECT_EQ(call->getCallState(), YXCallStateConnected);
            EXPECT_EQ(call->getHoldState(), YXHoldStatusNone);
            EXPECT_THAT(delegate->take(), ElementsAre("connect"));
        } else {
            EXPECT_EQ(call->getCallState(), YXCallStateOnHold);
            // The order matters to a host: the connection is reported first and the hold after it,
            // so a held call is known to be connected before it is shown as held.
            EXPECT_THAT(delegate->take(), ElementsAre("connect", "hold"));
            // The hold that was kept is a full one: a later release ends it in the usual way, with
            // the state back at connected, the status at none, the track on and one "unhold".
            call->onCallResponse(yx::test::throughDispatch(
                registry, message(row.holdKind, call, {{kQZHoldFlag, yx::Value(false)}})));
            EXPECT_EQ(call->getCallState(), YXCallStateConnected);
            EXPECT_EQ(call->getHoldState(), YXHoldStatusNone);
            EXPECT_TRUE(track->isEnabled());
            EXPECT_THAT(delegate->take(), ElementsAre("unhold"));
        }
        call->endCall(std::nullopt);
        pump();
        takeSent();
        takePosted();
        delegate->take();
    }
}

// Traces the app calls' hold exchange in full. The far end's 337 is acknowledged with 338 under
// its own id, then this side sends a 339 under a new id. The 340 that answers it needs no pending
// request and brings out no further message, so the exchange stops there.
TEST_F(YXCallSignallingTest, A337IsAnsweredWith338ThenAnUnregistered339) {
    auto call = newCall();
    call->startVideoCallToNumber_videoView(std::string(kPeer), nullptr);
    settle();
    takeSent();
    yx::test::seedCallState(*call, YXCallStateConnected);
    call->onCallResponse(yx::test::throughDispatch(
        registry, message(337, call, {{kQZHoldFlag, yx::Value(true)}}, 12)));
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    // The whole record is compared, so an extra or a missing key fails as well as a wrong value.
    // The id 12 is the far end's, which it needs to match the acknowledgement to its own request.
    EXPECT_EQ(sent[0], (YXRequest{{kQZMessageType, yx::Value(338)},
                                  {kQZStreamID, yx::Value(call->getCallID())},
                                  {kQZRemoteNumber, yx::Value(kPeer)},
                                  {kQZTransactionId, yx::Value(std::uint64_t{12})},
                                  {kQZReturnCode, yx::Value(1)}}));
    EXPECT_EQ(yx::getInt64(sent[1], kQZMessageType), 339);
    EXPECT_EQ(yx::getBool(sent[1], kQZHoldFlag), true);
    // The call was started as a video call, and the 339 says so with type 2; the 338 before it
    // carries no type.
    EXPECT_EQ(yx::getInt64(sent[1], kQZCallType), 2);
    const auto tx339 = *yx::getUInt64(sent[1], kQZTransactionId);
    // An id is generated but no request is kept under it, so nothing would be left waiting in the
    // registry if the far end never answered.
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, tx339));
    call->onCallResponse(yx::test::throughDispatch(registry, message(340, call, {}, tx339)));
    EXPECT_EQ(call->getCallState(), YXCallStateOnHold);
    EXPECT_THAT(takeSent(), IsEmpty());
}

TEST_F(YXCallSignallingTest, AnswersWithoutTheirRequestChangeNothing) {
    auto call = placedVoiceCall();
    yx::test::seedCallState(*call, YXCallStateConnected);
    // Confirmations of a hold (the gateway's saying it holds) and a DTMF
    // answer, under an id no request of ours waits on, for the call they name.
    for (std::int64_t kind : {240, 338, 230}) {
        yx::test::WireRecord frame = yx::test::wireOf(message(kind, call, {}, 555));
        // The confirmation claims a hold and names this very call, so what keeps it from acting is
        // the lack of a request under id 555 and not a mismatch of the call.
        if (kind == 240) frame.set("sOption", std::int64_t{1}).set("sCallId", call->getCallID());
        deliver(frame);
        EXPECT_EQ(call->getCallState(), YXCallStateConnected) << kind;
    }
    EXPECT_THAT(delegate->take(), IsEmpty());
    EXPECT_THAT(takeSent(), IsEmpty());
}

// ICE events: prior state x event x hold status x type -> state and reports.
TEST_F(YXCallSignallingTest, IceEventsMoveTheCallAsTheTableSays) {
    // One row is one ICE event on a call with a seeded state and hold status. The count of timers
    // tells whether the loss timer was started, which the state and the reports alone would not
    // show.
    struct Row {
        const char* name;
        YXCallState before;
        Ice event;
        YXHoldStatus hold;
        int type;  // 1 voice, 2 outgoing telephone, 4 incoming telephone
        std::int64_t after;
        std::vector<std::string> events;
        std::size_t timers;  // main-queue timers afterwards (no-answer timer included)
    };
    // An outgoing call still has its no-answer timer here, since seeding the state does not stop
    // it: that is the 1 in most rows, and a loss adds its own timer to make 2. The incoming
    // telephone call has none and ends at 0. Note that a loss while ringing is reported but leaves
    // the state at 2, and that early media brings a telephone call to 5 without a "connect".
    const Row rows[] = {
        {"first connection after the answer",
         YXCallStateConnecting,
         Ice::Connected,
         YXHoldStatusNone,
         1,
         5,
         {"connect"},
         1},
        {"early media of a telephone call",
         YXCallStateRinging,
         Ice::Connected,
         YXHoldStatusNone,
         2,
         5,
         {},
         1},
        {"incoming telephone connects",
         YXCallStateConnecting,
         Ice::Connected,
         YXHoldStatusNone,
         4,
         5,
         {"connect"},
         0},
        {"lost while connected",
         YXCallStateConnected,
         Ice::Disconnected,
         YXHoldStatusNone,
         1,
         7,
         {"lost"},
         2},
        {"lost while held",
         YXCallStateOnHold,
         Ice::Disconnected,
         YXHoldStatusRemote,
         1,
         7,
         {"lost"},
         2},
        {"lost while ringing",
         YXCallStateRinging,
         Ice::Disconnected,
         YXHoldStatusNone,
         1,
         2,
         {"lost"},
         2},
        {"failed acts as lost",
         YXCallStateConnected,
         Ice::Failed,
         YXHoldStatusNone,
         1,
         7,
         {"lost"},
         2},
        {"back after a loss",
         YXCallStateReconnecting,
         Ice::Connected,
         YXHoldStatusNone,
         1,
         5,
         {"gain"},
         1},
        {"back after a loss, held",
         YXCallStateReconnecting,
         Ice::Connected,
         YXHoldStatusLocal,
         1,
         6,
         {"gain"},
         1},
        {"completed changes nothing",
         YXCallStateConnected,
         Ice::Completed,
         YXHoldStatusNone,
         1,
         5,
         {},
         1},
        {"connected again changes nothing",
         YXCallStateConnected,
         Ice::Connected,
         YXHoldStatusNone,
         1,
         5,
         {},
         1},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<YXCall> call;
        // Incoming and outgoing calls come about in different ways, so the type decides how the
        // call is made. By the end of either branch the newest peer connection is this call's,
        // which the event below relies on.
        if (row.type == 4) {
            call = incomingCall(startMessage("ICE-" + std::to_string(n++), 241, 4));
        } else {
            call = newCall();
            if (row.type == 1) call->startCallToNumber_enableRecording(std::string(kPeer), false);
            if (row.type == 2) call->startPSTNCallToNumber(std::string(kPeer));
            settle();
        }
        yx::test::seedCallState(*call, row.before);
        yx::test::seedHoldStatus(*call, row.hold);
        delegate->take();
        engine.peerConnection(engine.peerConnectionCount() - 1)->emitIceConnectionState(row.event);
        // A loss is handled on the main queue, so state, reports and timers are read after it has
        // run.
        pump();
        EXPECT_EQ(call->getCallState(), row.after);
        EXPECT_EQ(delegate->take(), row.events);
        EXPECT_EQ(mainLoop.timerCount(), row.timers);
        call->endCall(std::nullopt);
        takeSent();
        takePosted();
        delegate->take();
    }
}

// Disconnected hops to the main queue, connected acts at once on the engine
// thread: when both come before the main queue runs, the later one wins.
TEST_F(YXCallSignallingTest, AQuickLossAndReturnLeaveTheCallConnected) {
    auto call = placedVoiceCall();
    // This test goes through a real answer instead of seeding the state, so that the no-answer
    // timer is stopped as in use. The count of 0 timers further down depends on that.
    call->onCallResponse(yx::test::throughDispatch(
        registry,
        message(197, call,
                {{KQZSDPRemoteAnswer, yx::Value(FakeRtcEngine::defaultAnswerSdp(false))}})));
    settle();
    auto pc = engine.peerConnection(engine.peerConnectionCount() - 1);
    pc->emitIceConnectionState(Ice::Connected);
    pump();
    ASSERT_EQ(call->getCallState(), YXCallStateConnected);
    takeSent();
    delegate->take();

    // Both events are raised before the main queue runs. The work that the loss left on the queue
    // is then carried out after the connection is back, and it has to notice that it is out of
    // date.
    pc->emitIceConnectionState(Ice::Disconnected);
    pc->emitIceConnectionState(Ice::Connected);
    pump();
    // A loss ends the call after 30 s, so moving the clock by 31 s would bring out a loss timer
    // that was started by mistake: an end request would be sent and the call would be idle.
    advance(std::chrono::seconds(31));
    EXPECT_EQ(call->getCallState(), YXCallStateConnected);
    EXPECT_THAT(delegate->take(), IsEmpty());
    EXPECT_THAT(sentKinds(), IsEmpty()) << "no end request";
    EXPECT_EQ(mainLoop.timerCount(), 0u);

    // A loss that stands still ends the call 30 s later.
    pc->emitIceConnectionState(Ice::Disconnected);
    pump();
    EXPECT_EQ(call->getCallState(), YXCallStateReconnecting);
    advance(std::chrono::seconds(31));
    EXPECT_EQ(call->getCallState(), YXCallStateIdle);
    // The host gets the loss first and then two end reports, 487 and 180, whose reason texts
    // differ in one capital letter. The comparison fixes their number, order and spelling.
    EXPECT_THAT(delegate->take(),
                ElementsAre("lost", "end 487 Connection Dropped", "end 180 Connection dropped"));
}

// Main-queue work of a call's engine events belongs to that call's peer
// connection: after the tear-down it changes nothing, and a host that places a
// new call on the same object does not get the earlier call's loss or video.
TEST_F(YXCallSignallingTest, EngineEventsOfAnEarlierCallDoNotReachAReusedCallObject) {
    // Wraps a single video track in a stream without audio, the form in which the engine announces
    // the far end's media.
    const auto streamOf = [](const std::shared_ptr<yx::rtc::VideoTrack>& track) {
        return std::make_shared<yx::rtc::MediaStream>(
            "s", std::vector<std::shared_ptr<yx::rtc::AudioTrack>>{},
            std::vector<std::shared_ptr<yx::rtc::VideoTrack>>{track});
    };
    // A track that arrives while the call ends is not kept by the ended call.
    {
        auto call = placedVoiceCall();
        auto track = std::make_shared<yx::rtc::VideoTrack>("late", nullptr);
        // The weak pointer watches the track without keeping it. Once the test gives up its own
        // reference, whatever still holds the track is the work waiting on the queue or the call,
        // and after the queue has run the track must be gone.
        std::weak_ptr<yx::rtc::VideoTrack> weak = track;
        engine.peerConnection(engine.peerConnectionCount() - 1)->emitAddStream(streamOf(track));
        track.reset();
        call->endCall(std::nullopt);
        pump();
        EXPECT_TRUE(weak.expired()) << "the ended call keeps the far end's track";
        takeSent();
        takePosted();
        delegate->take();
    }

    auto call = newCall();
    auto first = std::make_shared<YXView>(YXRect{{0, 0}, {100, 100}});
    ASSERT_EQ(call->startVideoCallToNumber_videoView(std::string(kPeer), first), 0);
    settle();
    // The handle to the first call's peer connection is taken now, because after the second start
    // the newest connection is another one.
    auto earlier = engine.peerConnection(engine.peerConnectionCount() - 1);
    yx::test::seedCallState(*call, YXCallStateConnected);
    auto oldTrack = std::make_shared<yx::rtc::VideoTrack>("old", nullptr);
    // A loss and a new stream are raised on the first call, which is then ended before the main
    // queue was run for them. Their work is thus still outstanding when the same object starts its
    // second call.
    earlier->emitIceConnectionState(Ice::Disconnected);
    earlier->emitAddStream(streamOf(oldTrack));
    call->endCall(std::nullopt);  // before the main queue ran the two events

    auto second = std::make_shared<YXView>(YXRect{{0, 0}, {100, 100}});
    ASSERT_EQ(call->startVideoCallToNumber_videoView(std::string(kPeer), second), 0);
    settle();
    yx::test::seedCallState(*call, YXCallStateConnected);
    int frames = 0;
    // The handler counts real frames and skips a null one, so clearing the view does not count as
    // video that arrived.
    call->videoCallViews()->remoteVideoView()->setFrameHandler(
        [&](const YXVideoFrame* f) { frames += f ? 1 : 0; });
    delegate->take();
    pump();
    EXPECT_EQ(call->getCallState(), YXCallStateConnected);
    EXPECT_THAT(delegate->take(), IsEmpty()) << "no loss reported for the new call";
    EXPECT_EQ(mainLoop.timerCount(), 1u) << "only the new call's no-answer timer";
    const yx::rtc::VideoFrame frame = blackFrame();
    // The old track still works and delivers its frame. The count staying at 0 shows that no sink
    // of the new call's view is attached to it.
    oldTrack->deliverFrame(frame);
    EXPECT_EQ(frames, 0) << "the earlier call's video reached the new call's view";
    call->endCall(std::nullopt);
}

TEST_F(YXCallSignallingTest, OnlyNonHostCandidatesAreSentInTheKindOfTheCall) {
    struct Row {
        int type;  // 1 voice, 2 outgoing telephone, 4 incoming telephone
        std::int64_t kind;
        std::string number;
        bool mediaServer;
    };
    // The kind and the form of the number go together with the call's type: 203 with the plain
    // peer number, 185 with the number without its plus, and 243 with the peer number and the
    // media server's id as well.
    const Row rows[] = {{1, 203, kPeer, false}, {2, 185, "15550100", false}, {4, 243, kPeer, true}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        std::shared_ptr<YXCall> call;
        if (row.type == 4) {
            call = incomingCall(startMessage("CAND-" + std::to_string(n++), 241, 4));
        } else {
            call = newCall();
            if (row.type == 1) call->startCallToNumber_enableRecording(std::string(kPeer), false);
            if (row.type == 2) call->startPSTNCallToNumber(std::string(kPeer));
            settle();
        }
        takeSent();
        auto pc = engine.peerConnection(engine.peerConnectionCount() - 1);
        // The first candidate is of type host and has to be left out. The relay candidate after it
        // has to be sent, so exactly one record is expected, and the index 1 and mid "1" found in
        // it show that it is the second one.
        pc->emitIceCandidate({"candidate:1 1 udp 1 10.0.0.1 5000 typ host", 0, "0"});
        pc->emitIceCandidate(
            {"candidate:2 1 udp 1 203.0.113.9 6000 typ relay raddr 0.0.0.0 rport 0", 1, "1"});
        auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        const YXRequest& r = sent[0];
        EXPECT_EQ(yx::getInt64(r, kQZMessageType), row.kind);
        EXPECT_EQ(yx::getString(r, kQZRemoteNumber), row.number);
        EXPECT_EQ(yx::getString(r, kQZStreamID), call->getCallID());
        EXPECT_EQ(yx::find(r, kQZMediaServerID) != nullptr, row.mediaServer);
        // The candidate travels twice in one record, as JSON and as a plain line. The JSON form is
        // parsed back with the program's own parser, and the plain line has to equal the candidate
        // text found in it.
        const yx::List* json = yx::find(r, kQZJSONICECandidates)->listPtr();
        ASSERT_EQ(json->size(), 1u);
        auto parsed = yx::calls::parseIceCandidateJson(*(*json)[0].stringPtr());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->sdpMLineIndex, 1);
        EXPECT_EQ(parsed->sdpMid, "1");
        EXPECT_EQ(yx::find(r, kQZICECandidates)->listPtr()->at(0), yx::Value(parsed->sdp));
        call->endCall(std::nullopt);
        takeSent();
    }
}

// Bad input reaches every handler: nothing crashes, acknowledgements still go
// first, usable candidates are still applied in order.
TEST_F(YXCallSignallingTest, BadInputIsSurvivedAndGoodCandidatesStillApply) {
    // Goes from bad content in a valid frame, through an empty list, to records whose fields are
    // missing or have the wrong type. The order matters, as the last part ends with an end
    // request, after which no candidate could be applied any more.
    auto call = placedVoiceCall();
    call->onCallResponse(yx::test::throughDispatch(
        registry,
        message(197, call,
                {{KQZSDPRemoteAnswer, yx::Value(FakeRtcEngine::defaultAnswerSdp(false))}})));
    settle();
    takeSent();
    const std::string good1 =
        "candidate:1 1 udp 1 198.51.100.1 7000 typ srflx raddr 0.0.0.0 rport 0";
    const std::string good2 =
        "candidate:2 1 udp 1 198.51.100.2 7001 typ relay raddr 0.0.0.0 rport 0";
    auto json = [](const std::string& line) {
        return yx::calls::iceCandidateJson({line, 0, std::string("0")});
    };
    // Among the texts an entry that is not UTF-8, which the decoder leaves out.
    call->onCallResponse(yx::test::throughDispatch(
        registry, yx::test::WireRecord(203)
                      .id(4242)
                      .set("stHdrs.sMobNu", std::string(kPeer))
                      .set("sCallId", call->getCallID())
                      .set("sJsonIceCandidates",
                           std::vector<std::string>{
                               "not json", json(good1), "{\"other\": 1}",
                               "{\"ice\": {\"candidate\": \"x\", \"sdpMLineIndex\": \"0\"}}",
                               "\xff\xfe", json(good2)})));
    // One acknowledgement answers the whole message, whatever its entries are worth. The engine is
    // flushed afterwards, because candidates are applied on its own queue.
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 204);
    engine.flush();
    auto applied = engine.peerConnection(0)->appliedCandidates();
    // Of the six entries two are usable, the second and the last. The one with the text index "0"
    // is refused although it has a candidate, and the good entry after the bad ones is still
    // reached.
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].sdp, good1);
    EXPECT_EQ(applied[1].sdp, good2);

    // An empty JSON list falls back to the plain lines.
    call->onCallResponse(yx::test::throughDispatch(
        registry, message(203, call,
                          {{kQZJSONICECandidates, yx::Value(yx::List{})},
                           {kQZICECandidates, yx::Value(yx::List{yx::Value(good1)})}})));
    engine.flush();
    EXPECT_EQ(engine.peerConnection(0)->appliedCandidates().size(), 3u);
    // A plain line carries no mid of its own, so the call supplies "audio". The two candidates
    // that came before stay applied, which makes this one the third, at index 2.
    EXPECT_EQ(engine.peerConnection(0)->appliedCandidates()[2].sdpMid, "audio");
    takeSent();

    // Keys absent or of the wrong type, for every kind the dispatcher routes:
    // records no decoder makes, handed to the call itself, which must not trust
    // its records' forms.
    const std::int64_t kinds[] = {16,  196, 18,  200, 248, 191, 295, 195, 241, 197,
                                  198, 246, 187, 193, 185, 203, 243, 186, 244, 239,
                                  240, 337, 338, 339, 340, 230, 350, 199};
    // They name the call's peer: the peer's own malformed records.
    const yx::Value peer(call->getRemoteNumber());
    for (std::int64_t kind : kinds) {
        SCOPED_TRACE(kind);
        // Each kind is tried twice: first with nothing but kind and number, then with every
        // further field given a type its reader does not expect, such as the text "seven" for the
        // id or a number for the description.
        call->onCallResponse({{kQZMessageType, yx::Value(kind)}, {kQZRemoteNumber, peer}});
        call->onCallResponse(YXResponse{{kQZMessageType, yx::Value(kind)},
                                        {kQZRemoteNumber, peer},
                                        {kQZTransactionId, yx::Value("seven")},
                                        {kQZSIPEventCode, yx::Value("180")},
                                        {kQZHoldFlag, yx::Value("yes")},
                                        {KQZSDPRemoteAnswer, yx::Value(std::int64_t{5})},
                                        {kQZJSONICECandidates, yx::Value("not a list")},
                                        {kQZICECandidates, yx::Value(yx::List{yx::Value(3)})},
                                        {kQZCallWaiting, yx::Value(yx::List{})}});
        settle();
    }
    // A record without any key, and one whose kind is a text, have no kind to route by; the call
    // has to take both without effect.
    call->onCallResponse({});
    call->onCallResponse({{kQZMessageType, yx::Value("text")}});
    settle();
    // Only the end request ended the call; a malformed start never took it over.
    EXPECT_EQ(call->getCallState(), 0);
    // The end request without a status reports -1. The check looks for that report among the
    // others, since earlier malformed messages may have caused reports of their own.
    EXPECT_THAT(delegate->take(), ::testing::Contains("end -1 Call Ended Remotely"));
}

// A far end's description or candidate beyond what a call uses (64 KiB of
// SDP, one audio and one video section, a 1 KiB candidate) ends the call with
// 488 before the engine sees it; the message is still acknowledged, with 5.
TEST_F(YXCallSignallingTest, RemoteInputBeyondWhatACallUsesEndsItBeforeTheEngineSeesIt) {
    enum class Via { Offer, AppAnswer, GatewayProgress, GatewayAnswer, Candidate };
    // Brings a description to an exact size with lines of 8 + 2 + 2 = 12 bytes and one last line
    // for the rest. From 1000 to 1030 bytes it adds two lines to reach 1024, then four letters and
    // the line end. The sizes asked for must leave at least two bytes for that last line end.
    const auto padded = [](std::string sdp, std::size_t size) {
        while (sdp.size() + 12 <= size) sdp += "a=x-pad:" + std::string(2, 'p') + "\r\n";
        sdp += std::string(size - sdp.size() - 2, 'q') + "\r\n";
        return sdp;
    };
    const std::string offer = FakeRtcEngine::defaultOfferSdp(true);
    const std::string answer = FakeRtcEngine::defaultAnswerSdp(false);
    const std::string relay = "candidate:1 1 udp 2122260223 203.0.113.5 5000 typ relay";
    struct Row {
        const char* name;
        Via via;
        std::string text;
        bool refused;
    };
    // The limits are tested on both sides: 65536 bytes pass and 65537 do not, 1024 bytes of
    // candidate pass and 1025 do not. The other rows exceed the number or the kind of media
    // sections, each coming in by a different message.
    const Row rows[] = {
        {"offer of 64 KiB", Via::Offer, padded(offer, 65536), false},
        {"offer a byte over", Via::Offer, padded(offer, 65537), true},
        {"offer with two audio sections", Via::Offer,
         offer + "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=mid:2\r\n", true},
        {"offer with a section no call uses", Via::Offer,
         offer + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\n", true},
        {"app answer with two video sections", Via::AppAnswer,
         answer + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nm=video 9 UDP/TLS/RTP/SAVPF 98\r\n", true},
        {"gateway progress of 70 kB", Via::GatewayProgress, padded(answer, 70000), true},
        {"gateway answer with three sections", Via::GatewayAnswer,
         answer + "m=video 9 RTP/AVP 96\r\nm=audio 9 RTP/AVP 0\r\n", true},
        {"candidate of 1 KiB", Via::Candidate, relay + std::string(1024 - relay.size(), 'x'),
         false},
        {"candidate a byte over", Via::Candidate, relay + std::string(1025 - relay.size(), 'x'),
         true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<YXCall> call;
        std::int64_t ackKind = 0;
        // The end request differs by type of call: 199 goes to an app's far end and 17 to the
        // gateway, so the telephone rows change it below.
        std::int64_t endKind = 199;
        if (row.via == Via::Offer) {
            YXResponse start = startMessage("L-" + std::to_string(n++), 195, 2);
            start[kQZSDPRemoteOffer] = yx::Value(row.text);
            // The engine's record is cleared just before the text under test comes in. For an
            // incoming call that is before the call exists, because the offer arrives with its
            // start; in the other branch it is after this side's own offer was made.
            engine.clearCalls();
            call = incomingCall(start);
            ASSERT_TRUE(call);
            ackKind = 196;
        } else {
            call = newCall();
            if (row.via == Via::GatewayProgress || row.via == Via::GatewayAnswer) {
                call->startPSTNCallToNumber(std::string(kPeer));
                endKind = 17;
            } else {
                call->startCallToNumber_enableRecording(std::string(kPeer), false);
            }
            settle();
            takeSent();
            engine.clearCalls();
            // The remaining rows send their text in the message that would carry it in use, and
            // note the kind of its acknowledgement. The default branch stands for the candidate,
            // as an offer is handled above.
            switch (row.via) {
                case Via::AppAnswer:
                    call->onCallResponse(yx::test::throughDispatch(
                        registry, message(197, call, {{KQZSDPRemoteAnswer, yx::Value(row.text)}})));
                    ackKind = 198;
                    break;
                case Via::GatewayProgress:
                case Via::GatewayAnswer:
                    call->onCallResponse(yx::test::throughDispatch(
                        registry, message(row.via == Via::GatewayAnswer ? 187 : 193, call,
                                          {{KQZSDPRemoteAnswer, yx::Value(row.text)}})));
                    ackKind = row.via == Via::GatewayAnswer ? 188 : 194;
                    break;
                default:
                    call->onCallResponse(yx::test::throughDispatch(
                        registry,
                        message(203, call,
                                {{kQZICECandidates, yx::Value(yx::List{yx::Value(row.text)})}})));
                    ackKind = 204;
                    break;
            }
            settle();
        }
        std::vector<std::string> engineOps;
        // Closing and reading the call's own senders (the end turns its
        // tracks off) hand the engine nothing of the far end's.
        for (const auto& op : engine.opNames())
            if (op.find("close") == std::string::npos && op.find("senders") == std::string::npos)
                engineOps.push_back(op);
        // The acknowledgement and the end request are picked out of everything sent. Both stay
        // empty if no such record went out, which lets the accepted rows check that no end was
        // sent.
        const auto sent = takeSent();
        std::optional<std::int64_t> ackCode, endStatus;
        for (const auto& r : sent) {
            const std::int64_t kind = yx::getInt64(r, kQZMessageType).value_or(0);
            if (kind == ackKind) ackCode = yx::getInt64(r, kQZReturnCode);
            if (kind == endKind) endStatus = yx::getInt64(r, kQZCallEndStatus);
        }
        ASSERT_TRUE(ackCode) << "acknowledged";
        if (row.refused) {
            EXPECT_EQ(call->getCallState(), YXCallStateIdle);
            EXPECT_EQ(endStatus, 488);
            EXPECT_THAT(engineOps, IsEmpty()) << "the engine saw it";
            // The code 5 is checked for the answers and the gateway's progress. For an offer and a
            // candidate it is enough that an acknowledgement with some code was sent.
            if (row.via != Via::Offer && row.via != Via::Candidate) {
                EXPECT_EQ(*ackCode, 5);
            }
        } else {
            EXPECT_NE(call->getCallState(), YXCallStateIdle);
            EXPECT_FALSE(endStatus);
            // The accepted rows need this opposite check: without it, a filter that dropped a
            // permitted text on the quiet would pass unnoticed.
            EXPECT_THAT(engineOps, ::testing::Not(IsEmpty()));
            call->endCall(std::nullopt);
        }
        pump();
        takeSent();
        takePosted();
        delegate->take();
    }
}

// The stored packet time reaches every description the codec rewrite lets it
// into: local offers, and what is led by PCMA (received offers and answers,
// the local answer).
TEST_F(YXCallSignallingTest, TheStoredPacketTimeReachesTheRewrittenDescriptions) {
    // The preference is set once for the whole test. The descriptions below say 20, so finding 40
    // in them later proves that the line was rewritten and not merely passed on.
    services.preferredPTime = [] { return std::optional<std::string>("40"); };
    // Makes a description led by PCMA, whose payload type is 8. The line that is replaced is 39
    // characters long, which is the count given to the replacement. If the default description
    // changed its codecs, the search would fail and the replacement would throw, so text and count
    // must be kept in step with it.
    const auto pcmaFirst = [](bool offer) {
        std::string sdp = FakeRtcEngine::defaultOfferSdp(false);
        if (!offer) sdp = FakeRtcEngine::defaultAnswerSdp(false);
        const auto line = sdp.find("m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8 126");
        sdp.replace(line, 39, "m=audio 9 UDP/TLS/RTP/SAVPF 8 111 0 126");
        return sdp + "a=ptime:20\r\n";
    };
    const auto withPtime = [](std::string sdp) { return sdp + "a=ptime:20\r\n"; };
    enum class Via { VoiceOffer, TelephoneOffer, ReceivedOffer, GatewayAnswer, LocalAnswer };
    struct Row {
        const char* name;
        Via via;
        // Besides choosing whether to look at what was sent, the kind also tells under which key
        // the description is found: 197 carries an answer, the others an offer.
        std::int64_t sentKind;  // where the far end sees it; 0: only the engine does
    };
    const Row rows[] = {
        {"voice offer", Via::VoiceOffer, 195},
        {"telephone offer", Via::TelephoneOffer, 15},
        {"received PCMA offer", Via::ReceivedOffer, 0},
        {"gateway's PCMA answer", Via::GatewayAnswer, 0},
        {"local answer led by PCMA", Via::LocalAnswer, 197},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = newCall();
        switch (row.via) {
            case Via::VoiceOffer:
                // The engine's offer is scripted before the call starts, since starting is what
                // asks for it. Scripted later, the call would already have the default
                // description.
                engine.scriptOffer(yx::rtc::SessionDescription{
                    yx::rtc::SdpType::Offer, withPtime(FakeRtcEngine::defaultOfferSdp(false))});
                call->startCallToNumber_enableRecording(std::string(kPeer), false);
                break;
            case Via::TelephoneOffer:
                engine.scriptOffer(yx::rtc::SessionDescription{
                    yx::rtc::SdpType::Offer, withPtime(FakeRtcEngine::defaultOfferSdp(false))});
                call->startPSTNCallToNumber(std::string(kPeer));
                break;
            case Via::ReceivedOffer: {
                YXResponse start = startMessage("P-" + std::to_string(n++));
                start[kQZSDPRemoteOffer] = yx::Value(pcmaFirst(true));
                call = incomingCall(start);
                break;
            }
            case Via::GatewayAnswer:
                call->startPSTNCallToNumber(std::string(kPeer));
                settle();
                takeSent();
                call->onCallResponse(yx::test::throughDispatch(
                    registry,
                    message(187, call, {{KQZSDPRemoteAnswer, yx::Value(pcmaFirst(false))}})));
                break;
            case Via::LocalAnswer:
                // The answer is made while the call still rings, so it has to be scripted before
                // the start message comes in and not just before the call is answered.
                engine.scriptAnswer(
                    yx::rtc::SessionDescription{yx::rtc::SdpType::Answer, pcmaFirst(false)});
                call = incomingCall(startMessage("P-" + std::to_string(n++)));
                takeSent();
                ASSERT_EQ(call->answerCall(), 0);
                break;
        }
        settle();
        ASSERT_TRUE(call);
        // A description of the far end is applied as the remote one and this side's own as the
        // local one, so the row decides which engine call is looked at. The last one counts,
        // because the gateway row has applied other descriptions before.
        const auto applied = engine.callsNamed(
            row.via == Via::ReceivedOffer || row.via == Via::GatewayAnswer ? "setRemoteDescription"
                                                                           : "setLocalDescription");
        ASSERT_FALSE(applied.empty());
        EXPECT_THAT(applied.back().args.at(1), ::testing::HasSubstr("a=ptime:40\r\n"));
        if (row.sentKind) {
            std::optional<std::string> sdp;
            for (const auto& r : takeSent())
                if (yx::getInt64(r, kQZMessageType) == row.sentKind)
                    sdp = yx::getString(r, row.sentKind == 197 ? kQZSDPAnswer : kQZSDPOffer);
            ASSERT_TRUE(sdp);
            EXPECT_THAT(*sdp, ::testing::HasSubstr("a=ptime:40\r\n"));
        }
        call->endCall(std::nullopt);
        pump();
        takeSent();
        takePosted();
        delegate->take();
    }
}

// The engine takes no provisional answer, so the gateway's first description
// (its early media, 193) goes to the engine as the answer; a later one of the
// same text is acknowledged without going there again. The engine refuses a
// second answer to one offer, so one that differs goes as the answer to a new
// local offer (nothing of it is sent), and the call carries on with it.
TEST_F(YXCallSignallingTest, TheGatewaysEarlyMediaGoesToTheEngineAsItsAnswer) {
    const std::string sdp = FakeRtcEngine::defaultAnswerSdp(false);
    // One attribute line makes the text differ while it stays a description the engine accepts, so
    // the row tests the comparison of texts and not the handling of a broken one.
    const std::string other = sdp + "a=x-other:1\r\n";
    struct Row {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> messages;
        std::vector<std::string> applied;  // the types the engine was handed
        std::size_t offers = 0;            // new local offers
    };
    // Take the third row: 193 hands the first text over as the answer, and the differing 187 makes
    // one new local offer and hands over the second text, so the engine sees two answers and one
    // offer. In the second row three messages with the same text lead to a single answer.
    const Row rows[] = {
        {"early media, then the same answer", {{193, sdp}, {187, sdp}}, {"answer"}},
        {"early media twice, then the answer", {{193, sdp}, {193, sdp}, {187, sdp}}, {"answer"}},
        {"an answer that differs from the early media",
         {{193, sdp}, {187, other}},
         {"answer", "answer"},
         1},
        {"an answer without early media", {{187, sdp}}, {"answer"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = newCall();
        call->startPSTNCallToNumber(std::string(kPeer));
        settle();
        takeSent();
        // The first local offer was made while the call was placed. Clearing the record after that
        // lets the count of offers below stand for new ones alone.
        engine.clearCalls();
        std::uint64_t tx = 500;
        for (const auto& [kind, text] : row.messages) {
            call->onCallResponse(yx::test::throughDispatch(
                registry, message(kind, call, {{KQZSDPRemoteAnswer, yx::Value(text)}}, tx++)));
            // The queues run between the messages, so the engine has finished with one description
            // before the next comes. The messages are thus handled one after the other, each under
            // an id of its own.
            settle();
        }
        std::vector<std::string> applied;
        for (const auto& c : engine.callsNamed("setRemoteDescription"))
            applied.push_back(c.args.at(0));
        EXPECT_EQ(applied, row.applied);
        EXPECT_EQ(engine.callsNamed("offerForConstraints").size(), row.offers);
        auto pc = engine.peerConnection(engine.peerConnectionCount() - 1);
        // Whichever way a description took, the engine must end up with the text of the last
        // message and in the stable state, with no offer left unanswered.
        EXPECT_EQ(pc->remoteDescription()->sdp, row.messages.back().second) << "the media's";
        EXPECT_EQ(pc->signalingState(), yx::rtc::SignalingState::Stable);
        // A sent record without a return code would fail here, so this shows two things: each
        // message was accepted with 1, and the new local offer did not go out to the gateway.
        for (const auto& r : takeSent()) EXPECT_EQ(yx::getInt64(r, kQZReturnCode), 1);
        EXPECT_EQ(call->getCallState(), YXCallStateConnected);
        call->endCall(std::nullopt);
        takeSent();
        delegate->take();
    }
}

// An answer that the engine cannot take is refused in the acknowledgement, with code 5, but does
// not end the call: it stays connecting. This differs from an answer over the size or section
// limits, which ends the call.
TEST_F(YXCallSignallingTest, RejectedRemoteAnswerIsAcknowledgedWithFive) {
    auto call = placedVoiceCall();
    call->onCallResponse(yx::test::throughDispatch(
        registry, message(197, call, {{KQZSDPRemoteAnswer, yx::Value("garbage")}}, 9)));
    settle();
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 198);
    EXPECT_EQ(yx::getInt64(sent[0], kQZReturnCode), 5);
    EXPECT_EQ(yx::getString(sent[0], kQZStreamID), call->getCallID());
    EXPECT_EQ(call->getCallState(), YXCallStateConnecting);
}

TEST_F(YXCallSignallingTest, EngineFailuresEndTheCallWith500AndSendNothing) {
    // The script of a row breaks one step of the engine's work. The flag then tells which side the
    // call comes from, since an answer is needed by an incoming call and an offer by an outgoing
    // one.
    struct Row {
        const char* name;
        std::function<void()> script;
        bool incoming;
    };
    const Row rows[] = {
        {"no peer connection", [this] { engine.setFailPeerConnections(true); }, false},
        {"no offer", [this] { engine.scriptOffer(yx::rtc::engineFailure("no")); }, false},
        {"local offer refused",
         [this] { engine.scriptSetLocalDescription(yx::rtc::engineFailure("no")); }, false},
        {"no answer", [this] { engine.scriptAnswer(yx::rtc::engineFailure("no")); }, true},
        {"no peer connection for the incoming call",
         [this] { engine.setFailPeerConnections(true); }, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<YXCall> call;
        if (row.incoming) {
            // The answer is made while the call rings: its failure shows when answered.
            const bool failAtOnce = std::string(row.name).find("peer") != std::string::npos;
            // The failure is set up before the call exists, because the peer connection and the
            // description are asked for as soon as it starts.
            row.script();
            call = incomingCall(startMessage("E-" + std::to_string(n++)));
            takeSent();  // the start's acknowledgement
            // When the peer connection itself fails the call is over before anyone could answer
            // it, so answering is left out for that row. With a failed answer the call still
            // rings, and answering is accepted with 0 before the failure ends it.
            if (!failAtOnce) {
                EXPECT_EQ(call->answerCall(), 0);
            }
        } else {
            row.script();
            call = newCall();
            // Starting returns 0 even though the engine will fail: the result covers the start
            // itself, and a failure on the engine's side reaches the host later as the end report.
            EXPECT_EQ(call->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
        }
        settle();
        EXPECT_EQ(call->getCallState(), 0);
        EXPECT_THAT(takeSent(), IsEmpty());
        auto events = delegate->take();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "end 500 Network Busy");
        EXPECT_THAT(postedNames(), ::testing::Contains(kYXEndCallNotification));
        EXPECT_FALSE(controller.isActiveCallExists());
        // The setting stays in force until it is changed, so it is switched off here for the rows
        // that need a peer connection to get as far as their own failure.
        engine.setFailPeerConnections(false);
    }
}

// ---- incoming and missed calls

TEST_F(YXCallSignallingTest, IncomingCallRingsOrIsMissedByAgeAndCallerActivity) {
    struct Row {
        const char* name;
        // An empty value leaves the field out of the start message, which is different from
        // sending false. Here both count the same: the call is missed.
        std::optional<bool> active;
        std::optional<std::int64_t> age;  // seconds before now; negative: ahead
        bool rings;
    };
    // The age limit lies between two rows: a start 50 s old still rings and one of 51 s is missed.
    // A start that is 5 s ahead rings too, which allows for clocks that differ a little.
    const Row rows[] = {
        {"5 s ahead", true, -5, true},
        {"50 s back", true, 50, true},
        {"51 s back", true, 51, false},
        {"caller stopped", false, 0, false},
        {"activity absent", std::nullopt, 0, false},
        {"no timestamp", true, std::nullopt, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = "M-" + std::to_string(n++);
        // The count is taken before the start comes in, so that an unchanged count later proves
        // that a missed call did not even create a peer connection.
        const std::size_t pcs = engine.peerConnectionCount();
        auto call = incomingCall(startMessage(id, 195, 1, row.active, row.age));
        ASSERT_TRUE(call);
        auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        // A missed start is acknowledged just as a ringing one, with code 1: the acknowledgement
        // says that the message arrived, not that the user will hear of it.
        EXPECT_EQ(sent[0], (YXRequest{{kQZMessageType, yx::Value(196)},
                                      {kQZTransactionId, yx::Value(std::uint64_t{900})},
                                      {kQZStreamID, yx::Value(id)},
                                      {kQZRemoteNumber, yx::Value(kPeer)},
                                      {kQZReturnCode, yx::Value(1)}}));
        auto posted = takePosted();
        if (row.rings) {
            EXPECT_EQ(call->getCallState(), YXCallStateIncomingCall);
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].name, kYXIncomingCallNotification);
            EXPECT_EQ(posted[0].userInfo, (yx::Dictionary{{kQZCallSession, yx::Value(id)},
                                                          {kQZCallType, yx::Value(1)}}));
            const std::string t = yx::stringForTimestamp(services.now());
            // A ringing call already has its row, with direction 1 and status 5. Start and end are
            // the same time because no talk has taken place yet.
            EXPECT_EQ(callRow(id), "1|0|5|" + t + "|" + t + "|<null>");
            call->endCall(std::nullopt);
            pump();
        } else {
            // Released: nothing registered, no engine object, no timer.
            EXPECT_EQ(call->getCallState(), 0);
            EXPECT_FALSE(controller.callSessionForNumber(id));
            EXPECT_EQ(engine.peerConnectionCount(), pcs);
            EXPECT_EQ(mainLoop.timerCount(), 0u);
            // The end is posted before the missed call, and its direction of 2 is the same value
            // that the stored row begins with.
            ASSERT_EQ(posted.size(), 2u);
            EXPECT_EQ(posted[0].name, kYXEndCallNotification);
            EXPECT_EQ(yx::getInt64(posted[0].userInfo, kQZDirection), 2);
            EXPECT_EQ(posted[1].name, kYXMissedCallNotification);
            EXPECT_EQ(posted[1].userInfo, (yx::Dictionary{{kQZRemoteNumber, yx::Value(kPeer)},
                                                          {kQZCallID, yx::Value(id)},
                                                          {kQZCallType, yx::Value(1)}}));
            EXPECT_EQ(callRow(id).substr(0, 6), "2|0|5|");
        }
        takeSent();
        takePosted();
    }
}

// The ringing request waits for its answer (which the service may never send)
// at most as long as its call: the answer, the caller's end or ours releases it.
TEST_F(YXCallSignallingTest, TheRingingRequestIsReleasedByItsAnswerOrTheEnd) {
    enum class End { Answer296, CallerGivesUp, CalleeDeclines, AfterTheAnswer };
    int n = 0;
    for (End end : {End::Answer296, End::CallerGivesUp, End::CalleeDeclines, End::AfterTheAnswer}) {
        const std::string id = "R-" + std::to_string(n++);
        SCOPED_TRACE(id);
        auto call = incomingCall(startMessage(id));
        ASSERT_TRUE(call);
        takeSent();
        // The ringing request is the only record this sends. Its id is kept and must be found in
        // the registry first, or the checks for its release below would prove nothing.
        ASSERT_EQ(call->indicateRinging(false), 0);
        auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        const std::uint64_t tx = *yx::getUInt64(sent[0], kQZTransactionId);
        ASSERT_TRUE(YXIDGeneratorTestPeer::lookup(registry, tx));
        switch (end) {
            case End::Answer296:
                // No receiver reads it: the dispatch ends the request itself.
                deliver(yx::test::WireRecord(296).id(tx).ret(1));
                EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, tx));
                // The request is already gone at this point, so ending the call here is clean-up,
                // and the shared check after the switch must hold for a request that was released
                // earlier.
                call->endCall(std::nullopt);
                break;
            case End::CallerGivesUp:
                // The caller's end goes through the controller, as it does in use, and not
                // straight to the call, so the release is shown to work along the whole route.
                controller.onCallResponse(
                    yx::test::throughDispatch(registry, message(199, call, {}, 77)));
                break;
            case End::CalleeDeclines:
                call->endCall_reason(486, std::nullopt);
                break;
            case End::AfterTheAnswer:
                ASSERT_EQ(call->answerCall(), 0);
                settle();
                call->endCall(std::nullopt);
                break;
        }
        pump();
        EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, tx));
        takeSent();
        takePosted();
    }
}

// A call's row exists from the moment the call does, whatever ends it first:
// an outgoing call ended before its offer was made, an incoming call whose
// caller gave up before the offer was applied (then counted as missed).
TEST_F(YXCallSignallingTest, EveryCallHasItsRowFromItsStartWhateverEndsItFirst) {
    struct Row {
        const char* name;
        bool incoming;
        bool video;
        bool engineFirst;  // the engine completes before the end
        const char* head;  // direction|recordType|status
    };
    const Row rows[] = {
        {"voice call ended before its offer", false, false, false, "0|0|1|"},
        {"video call ended before its offer", false, true, false, "0|1|1|"},
        {"caller gives up before the offer is applied", true, false, false, "2|0|5|"},
        {"caller gives up while it rings", true, false, true, "2|0|5|"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Holding back the engine's completions makes the early end repeatable: the offer is asked
        // for but cannot finish until the test lets it.
        engine.setManualCompletions(true);
        std::shared_ptr<YXCall> call;
        std::string id;
        if (row.incoming) {
            id = "H-" + std::to_string(n++);
            controller.onCallResponse(yx::test::throughDispatch(registry, startMessage(id)));
            ASSERT_FALSE(made.empty());
            call = made.back();
            // One incoming row lets the engine finish first, so its call really rings when the
            // caller gives up. The other goes on with the offer still not applied; both have to
            // end in the same kind of row.
            if (row.engineFirst) engine.releaseAll();
            pump();
            controller.onCallResponse(
                yx::test::throughDispatch(registry, message(199, call, {}, 55)));
        } else {
            call = newCall();
            auto container = std::make_shared<YXView>(YXRect{{0, 0}, {100, 100}});
            ASSERT_EQ(row.video
                          ? call->startVideoCallToNumber_videoView(std::string(kPeer), container)
                          : call->startCallToNumber_enableRecording(std::string(kPeer), false),
                      0);
            id = call->getCallID();
            call->endCall(std::nullopt);
        }
        // Switching back before releasing lets the work that waits and whatever it causes run
        // through. The late results then reach a call that has already ended, which must not alter
        // its row.
        engine.setManualCompletions(false);
        engine.releaseAll();
        settle();
        const std::string t = yx::stringForTimestamp(epoch);
        // The clock is not moved in this test, so both times equal the starting time. A row such
        // as "0|1|1|" stands for an outgoing video call, and "2|0|5|" for a missed voice call.
        EXPECT_EQ(callRow(id), row.head + t + "|" + t + "|<null>");
        if (row.incoming) {
            EXPECT_EQ(store->getUnreadMissedCallsCountForRemoteNumber(kPeer), 1);
            std::vector<std::string> names;
            for (const auto& p : takePosted()) names.push_back(p.name);
            EXPECT_THAT(names, ::testing::Contains(std::string(kYXMissedCallNotification)));
            // The count is kept per number and the incoming rows share one, so it is set back
            // here. Otherwise the second of them would find 2 instead of 1.
            store->resetMissedCallCountForMessageID(id);
        }
        EXPECT_EQ(call->getCallState(), YXCallStateIdle);
        takeSent();
        takePosted();
        delegate->take();
    }
}

TEST_F(YXCallSignallingTest, WireTypeAndDidNumberShapeTheCallAndItsRow) {
    struct Row {
        std::int64_t kind;
        std::int64_t wire;
        bool did;
        YXCallType type;
        const char* rowHead;  // direction|recordType|status
        bool rowHasDid;
    };
    // Only the gateway's start (241) carries a DID number on the wire; its
    // call type says what the call is all the same.
    const Row rows[] = {
        {195, 1, false, YXCallTypeVoiceCall, "1|0|5", false},
        {195, 2, false, YXCallTypeVideoCall, "1|1|5", false},
        {195, 0, false, YXCallTypeVoiceCall, "1|0|5", false},
        {241, 4, true, YXCallTypePSTNCall, "1|2|5", true},
        // Without a DID number (the user's own number was called): none.
        {241, 4, false, YXCallTypePSTNCall, "1|2|5", false},
        {241, 2, true, YXCallTypeVideoCall, "1|1|5", false},
        {241, 3, true, YXCallTypeVoiceCall, "1|0|5", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string id = "W-" + std::to_string(n++);
        SCOPED_TRACE(id);
        YXResponse start = startMessage(id, row.kind, row.wire);
        if (row.did) start[kQZDidNumber] = yx::Value("+18005550000");
        // The number of calls made is compared before and after, so the newest call is sure to be
        // the one this start created and not the one of the row before.
        const std::size_t before = made.size();
        controller.onCallResponse(yx::test::throughDispatch(registry, start));
        settle();
        ASSERT_GT(made.size(), before);
        auto call = made.back();
        EXPECT_EQ(call->getCallType(), row.type);
        EXPECT_EQ(call->isIncomingPSTNCall(), row.wire == 4);
        EXPECT_EQ(call->mediaServerID(),
                  row.wire == 4 ? std::optional<std::string>("media-1") : std::nullopt);
        // The call keeps the number whenever the message has one, even where the stored row does
        // not: a gateway start of type 2 gives the call its DID number but leaves the row's field
        // null.
        EXPECT_EQ(call->getOtherCallInfo().count(kQZDidNumber), row.did ? 1u : 0u);
        const std::string r = callRow(id);
        EXPECT_EQ(r.substr(0, 5), row.rowHead);
        // The DID number is the last field of the row, so the text after the last bar is taken,
        // whatever the times in the middle look like.
        EXPECT_EQ(r.substr(r.rfind('|') + 1), row.rowHasDid ? "+18005550000" : "<null>");
        // The acknowledgement's kind is one above the start's: 196 for 195 and 242 for 241.
        EXPECT_EQ(yx::getInt64(takeSent().at(0), kQZMessageType), row.kind + 1);
        call->endCall(std::nullopt);
        pump();
        takeSent();
        takePosted();
    }
}

// Tells two repeats apart. While the call lives, the second start reaches the same object and is
// ignored without a word. Once the call has ended, the stored row reveals the repeat: it is
// acknowledged with 196, but there is no notification, no active call and no ringing.
TEST_F(YXCallSignallingTest, RepeatedStartsAreAcknowledgedAndIgnored) {
    auto call = incomingCall(startMessage("R-1"));
    takeSent();
    takePosted();
    // The same start again reaches the same object: no acknowledgement, no change.
    call->onCallResponse(yx::test::throughDispatch(registry, startMessage("R-1")));
    EXPECT_THAT(takeSent(), IsEmpty());
    call->endCall(std::nullopt);
    pump();
    takeSent();
    takePosted();
    // After the call, a start whose row exists is acknowledged and dropped whole.
    auto again = incomingCall(startMessage("R-1"));
    EXPECT_THAT(sentKinds(), ElementsAre(196));
    EXPECT_THAT(takePosted(), IsEmpty());
    EXPECT_EQ(again->getCallState(), 0);
    EXPECT_FALSE(controller.isActiveCallExists());
}

// Ends a ringing call in four ways and checks that nothing is left behind: no registry entry,
// timer or audio session delegate, and a closed peer connection. The row's direction and the
// notifications tell the ways apart, and a call placed at the end shows that the line is free
// again.
TEST_F(YXCallSignallingTest, UnansweredCallsEndedRemotelyOrLocallyAreReleasedAsMissed) {
    struct Row {
        const char* name;
        int how;  // 0 far end 199, 1 far end "Answered Else Where", 2 user ends, 3 callee timer
        const char* direction;
        std::vector<std::string> notifications;
    };
    // Ends from this side, by the user or by the timer, post the end and then the missed call; an
    // end from the far side posts the missed call alone. A call answered elsewhere keeps direction
    // 1 in its row, while the others change to 2.
    const Row rows[] = {
        {"far end gave up", 0, "2", {kYXMissedCallNotification}},
        {"answered elsewhere", 1, "1", {kYXMissedCallNotification}},
        {"user declined", 2, "2", {kYXEndCallNotification, kYXMissedCallNotification}},
        {"callee's no-answer timer", 3, "2", {kYXEndCallNotification, kYXMissedCallNotification}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = "U-" + std::to_string(n++);
        auto call = incomingCall(startMessage(id));
        call->indicateRinging(false);
        takeSent();
        takePosted();
        delegate->take();
        if (row.how <= 1) {
            yx::Dictionary extra;
            if (row.how == 1) extra[kQZCallEndReason] = yx::Value("Answered Else Where");
            call->onCallResponse(yx::test::throughDispatch(registry, message(199, call, extra)));
        } else if (row.how == 2) {
            call->endCall(std::nullopt);
        } else {
            // Moves the clock by the same 28 s that the outgoing side allows, after which the
            // callee's own timer has ended the call.
            advance(std::chrono::seconds(28));
        }
        pump();
        EXPECT_EQ(postedNames(), row.notifications);
        EXPECT_EQ(callRow(id).substr(0, 1), row.direction);
        EXPECT_EQ(call->getCallState(), 0);
        EXPECT_FALSE(controller.callSessionForNumber(id));
        EXPECT_TRUE(engine.peerConnection(engine.peerConnectionCount() - 1)->isClosed());
        EXPECT_EQ(mainLoop.timerCount(), 0u);
        EXPECT_EQ(engine.audioSession().delegateCount(), 0u);
        if (row.how <= 1) {
            // An end by the far side before the answer is not reported to the delegate; the host
            // learns of it from the missed call notification.
            EXPECT_THAT(delegate->take(), IsEmpty());
            // A late end is answered by the controller.
        }
        takeSent();
        controller.onCallResponse(
            yx::test::throughDispatch(registry, {{kQZMessageType, yx::Value(199)},
                                                 {kQZRemoteNumber, yx::Value("+15550100")},
                                                 {kQZTransactionId, yx::Value(std::uint64_t{3})},
                                                 {kQZStreamID, yx::Value(id)}}));
        // The call has gone, yet the far end still gets its acknowledgement of kind 200. Without
        // one it would have no sign that its request arrived.
        EXPECT_THAT(sentKinds(), ElementsAre(200));
    }
    // Nothing blocks the next call.
    auto next = newCall();
    EXPECT_EQ(next->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
}

// Sends frames through two tracks in turn. One frame of the first track reaches the view; after a
// second stream has come, a frame on either track raises the count by one in total, from 1 to 2,
// so the view follows the newer track alone.
TEST_F(YXCallSignallingTest, RemoteVideoGoesToTheViewsAndSwitchesWithANewTrack) {
    auto call = newCall();
    auto container = std::make_shared<YXView>(YXRect{{0, 0}, {100, 100}});
    call->startVideoCallToNumber_videoView(std::string(kPeer), container);
    settle();
    int frames = 0;
    call->videoCallViews()->remoteVideoView()->setFrameHandler(
        [&](const YXVideoFrame* f) { frames += f ? 1 : 0; });
    auto first = std::make_shared<yx::rtc::VideoTrack>("v1", nullptr);
    auto stream = std::make_shared<yx::rtc::MediaStream>(
        "s", std::vector<std::shared_ptr<yx::rtc::AudioTrack>>{},
        std::vector<std::shared_ptr<yx::rtc::VideoTrack>>{first});
    auto pc = engine.peerConnection(0);
    pc->emitAddStream(stream);
    // The track is attached to the view on the main queue, so a frame delivered before this would
    // not be counted.
    pump();
    const yx::rtc::VideoFrame frame = blackFrame();
    first->deliverFrame(frame);
    EXPECT_EQ(frames, 1);
    auto second = std::make_shared<yx::rtc::VideoTrack>("v2", nullptr);
    pc->emitAddStream(std::make_shared<yx::rtc::MediaStream>(
        "s", std::vector<std::shared_ptr<yx::rtc::AudioTrack>>{},
        std::vector<std::shared_ptr<yx::rtc::VideoTrack>>{second}));
    pump();
    first->deliverFrame(frame);  // detached
    second->deliverFrame(frame);
    EXPECT_EQ(frames, 2);
}

// The store cannot write (another connection holds the file past the busy
// timeout): a call goes on without its row, and the row that was not stored
// is logged once as an error, under the call's id.
class CallRowUnstoredTest : public YXCallSignallingTest {
  protected:
    // The short wait lets a blocked write fail after 20 ms instead of holding up the test. It is
    // assigned before the base set-up runs, so that the value is in place by then.
    void SetUp() override {
        busyTimeout = std::chrono::milliseconds(20);
        YXCallSignallingTest::SetUp();
    }
};

TEST_F(CallRowUnstoredTest, ACallRowThatIsNotStoredIsLoggedAsAnError) {
    struct Case {
        const char* name;
        // The function returns the id since the cases get it in different ways: an outgoing call
        // makes its own, while an incoming one brings it in the message.
        std::function<std::string()> start;  // starts the call; its id
    };
    // The cases set this variable by reference, so after a case has started its call the shared
    // code below can look at it and end it.
    std::shared_ptr<YXCall> call;
    const Case cases[] = {
        {"outgoing call",
         [&] {
             call = newCall();
             EXPECT_EQ(call->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
             return call->getCallID();
         }},
        {"incoming call rings",
         [&] {
             call = incomingCall(startMessage("U-ring"));
             EXPECT_EQ(call->getCallState(), YXCallStateIncomingCall);
             return std::string("U-ring");
         }},
        {"incoming call with a DID number",
         [&] {
             YXResponse start = startMessage("U-did", 241, 4);
             start[kQZDidNumber] = yx::Value("+18005550000");
             call = incomingCall(start);
             return std::string("U-did");
         }},
        {"start too old to ring: missed",
         [&] {
             call = incomingCall(startMessage("U-missed", 195, 1, true, 51));
             return std::string("U-missed");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id;
        std::vector<std::string> lines;
        {
            yx::store::test::RawDb writer(dbPath());
            // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything. From
            // here until the rollback the store's own writes run into the busy timeout.
            writer.exec("BEGIN IMMEDIATE");
            yx::test::LogCapture log(yx::test::LogCapture::Level::Default);
            id = c.start();
            // The queues run while the lock is still held, so that work put off by the start also
            // finds the store blocked. The rollback then frees the file before the row is read.
            settle();
            lines = log.take();
            writer.exec("ROLLBACK");
        }
        // The whole line has to occur exactly once: a failed write that goes unlogged and one that
        // is logged again on a further attempt both fail here.
        EXPECT_EQ(
            std::count(lines.begin(), lines.end(), "::VUDEVE:: ERROR: call " + id + " not stored"),
            1);
        EXPECT_EQ(callRow(id), "");
        ASSERT_TRUE(call);
        call->endCall(std::nullopt);
        settle();
        takeSent();
        takePosted();
        delegate->take();
    }
}

// The same for the later changes of a stored row: the call goes on, and each
// change that could not be written is logged as an error under the call's id.
TEST_F(CallRowUnstoredTest, ACallRowChangeThatIsNotStoredIsLoggedAsAnError) {
    struct Case {
        const char* name;
        // On a ringing call, while the store cannot write.
        std::function<void(const std::shared_ptr<YXCall>&)> step;
        // The words follow the id in brackets in the log line, which lets a reader tell which part
        // of an existing row is out of date.
        const char* change;  // as the log line names it
    };
    // Each step causes one particular change of the row. The last two seed the connected state
    // first, because recording and talk times belong to a call that has been answered.
    const Case cases[] = {
        {"answered: viewed", [](const auto& c) { EXPECT_EQ(c->answerCall(), 0); }, "viewed"},
        {"the far end ends it ringing",
         [this](const auto& c) {
             c->onCallResponse(yx::test::throughDispatch(
                 registry, message(yx::kinds::kDirectAudioVideoCallEndRqt, c)));
         },
         "direction"},
        {"the user ends it ringing: missed", [](const auto& c) { c->endCall(std::nullopt); },
         "direction"},
        {"recording starts",
         [](const auto& c) {
             yx::test::seedCallState(*c, YXCallStateConnected);
             c->startCallRecording();
         },
         "recording path"},
        {"a connected call ends",
         [](const auto& c) {
             yx::test::seedCallState(*c, YXCallStateConnected);
             c->endCall(std::nullopt);
         },
         "start and end time"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "U-change-" + std::to_string(n++);
        auto call = incomingCall(startMessage(id));
        ASSERT_TRUE(call);
        // The row must exist before the store is blocked. Otherwise the step would fail for want
        // of a row, which is the case of the test above.
        ASSERT_NE(callRow(id), "");
        std::vector<std::string> lines;
        {
            yx::store::test::RawDb writer(dbPath());
            writer.exec("BEGIN IMMEDIATE");
            yx::test::LogCapture log(yx::test::LogCapture::Level::Default);
            // The lock is in place and the log is being captured before the step runs, and the
            // queues are run before the log is read, so a change written later on the queue is
            // caught as well.
            c.step(call);
            settle();
            lines = log.take();
            writer.exec("ROLLBACK");
        }
        const std::string expected =
            "::VUDEVE:: ERROR: call " + id + " not stored (" + c.change + ")";
        // The step may cause other lines too, so just the expected one is counted, and it has to
        // appear once.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << expected;
        call->endCall(std::nullopt);
        settle();
        takeSent();
        takePosted();
        delegate->take();
    }
}

}  // namespace
