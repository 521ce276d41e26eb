// An incoming call's start and its end are acknowledged only once what they
// change in the call history is stored. While the store cannot write (another
// connection holds its lock, or the disk is full) the call goes on (it rings,
// the engine works) but nothing is acknowledged; once the store writes again
// the retry stores the row, then the end's direction, in order, and each is
// acknowledged once. The service's next delivery is only acknowledged again.

#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXStoreTypes.h>
#include <YXTimeText.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calls/CallTestFixture.h"
#include "link/LoginLife.h"
#include "proto/MessageKinds.h"
#include "store/WriteRetry.h"
#include "support/StoreFaults.h"
#include "support/WireDispatch.h"

namespace {

namespace kinds = yx::kinds;
using yx::test::StoreFault;
using yx::test::StoreFaultKind;

class CallAcknowledgedOnceStoredTest : public yx::test::CallFixture {
  protected:
    void SetUp() override {
        busyTimeout = std::chrono::milliseconds(20);
        CallFixture::SetUp();
        // On the main loop's manual clock: a turn runs when the test advances it.
        retry = yx::store::WriteRetry::make(&mainLoop);
        services.inboundRetry = retry;
    }

    // The acknowledgements sent so far, as "kind/transaction id".
    std::vector<std::string> takeAcks() {
        std::vector<std::string> acks;
        for (const auto& r : takeSent()) {
            const auto kind = yx::getInt32(r, kQZMessageType).value_or(0);
            if (kind % 2 != 0) continue;
            acks.push_back(std::to_string(kind) + "/" +
                           std::to_string(yx::getUInt64(r, kQZTransactionId).value_or(0)));
        }
        return acks;
    }
    // Lets the retry's turns run (its back-off is at most a second).
    void runRetry() {
        for (int i = 0; i < 4; ++i) advance(yx::store::WriteRetry::kLongestDelay);
        settle();
    }
    // Delivers a start as the link hands it over, and remembers it.
    std::shared_ptr<YXCall> incomingCall(const YXResponse& start) {
        lastStart = start;
        return CallFixture::incomingCall(start);
    }
    // A start sent now, as the test's clock reads: it rings.
    YXResponse freshStart(const std::string& callID, std::int64_t kind, std::int64_t wireType) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(loopClock->now() - loopStart);
        return startMessage(callID, kind, wireType, true, -elapsed.count());
    }
    // The test's clock as the calls read it.
    YXDate nowHere() { return services.now(); }
    // The row's start and end times: "start|end".
    std::string times(const std::string& callID) {
        const std::string row = callRow(callID);
        std::size_t from = 0;
        for (int field = 0; field < 3; ++field) from = row.find('|', from) + 1;
        return row.substr(from, row.rfind('|') - from);
    }
    std::string transferStatus(const std::string& callID) {
        yx::store::test::RawDb raw(dbPath());
        const auto row = raw.row("select transferStatus from history where messageID = ?", callID);
        return row.empty() ? "" : row[0].value_or("<null>");
    }
    std::string direction(const std::string& callID) {
        const std::string row = callRow(callID);
        return row.substr(0, row.find('|'));
    }

    std::shared_ptr<yx::store::WriteRetry> retry;
    std::optional<YXResponse> lastStart;
};

using Acks = std::vector<std::string>;

TEST_F(CallAcknowledgedOnceStoredTest, AMissedCallIsAcknowledgedOnlyOnceItIsInTheHistory) {
    struct Case {
        const char* name;
        // Delivers the call while the store cannot write; what was acknowledged
        // once the store writes again.
        std::function<void(const std::string& id)> deliver;
        Acks acks;  // in order, once the retry has run
    };
    const Case cases[] = {
        {"app call start too old to ring",
         [this](const std::string& id) {
             incomingCall(startMessage(id, kinds::kDirectAudioVideoCallStartRqt, 1, true, 51));
         },
         {"196/900"}},
        {"telephone call start from a caller who gave up",
         [this](const std::string& id) {
             incomingCall(startMessage(id, kinds::kIncomingCallStartRqt, 4, false));
         },
         {"242/900"}},
        {"app call rings, then the far end ends it",
         [this](const std::string& id) {
             auto call = incomingCall(freshStart(id, kinds::kDirectAudioVideoCallStartRqt, 1));
             ASSERT_TRUE(call);
             // Ringing waits on nothing: the call and its engine go on.
             EXPECT_EQ(call->getCallState(), YXCallStateIncomingCall);
             EXPECT_GT(engine.peerConnectionCount(), 0u);
             call->onCallResponse(yx::test::throughDispatch(
                 registry, message(kinds::kDirectAudioVideoCallEndRqt, *call, {}, 901)));
             settle();
         },
         {"196/900", "200/901"}},
        {"app call rings, then the user ends it",
         [this](const std::string& id) {
             auto call = incomingCall(freshStart(id, kinds::kDirectAudioVideoCallStartRqt, 1));
             ASSERT_TRUE(call);
             call->endCall(std::nullopt);
             settle();
         },
         {"196/900"}},
        {"telephone call rings, then the service ends it",
         [this](const std::string& id) {
             auto call = incomingCall(freshStart(id, kinds::kIncomingCallStartRqt, 4));
             ASSERT_TRUE(call);
             EXPECT_EQ(call->getCallState(), YXCallStateIncomingCall);
             call->onCallResponse(yx::test::throughDispatch(
                 registry, message(kinds::kIncomingCallEndedRqt, *call, {}, 901)));
             settle();
         },
         {"242/900", "250/901"}},
    };
    int n = 0;
    for (StoreFaultKind fault : {StoreFaultKind::lockHeld, StoreFaultKind::diskFull}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + yx::test::toString(fault));
            const std::string id = "missed-" + std::to_string(n++);
            {
                yx::test::LogCapture quiet;
                StoreFault failing(fault, dbPath());
                c.deliver(id);
                settle();
                EXPECT_EQ(takeAcks(), Acks{}) << "acknowledged before it was stored";
            }
            EXPECT_EQ(callRow(id), "");
            // Delivered again (a reconnect) before the retry's turn: neither rung
            // nor announced again; the retry acknowledges it.
            ASSERT_TRUE(lastStart);
            YXResponse redelivery = *lastStart;
            redelivery[kQZTransactionId] = yx::Value(std::uint64_t{903});
            takePosted();
            const std::size_t calls = made.size();
            controller.onCallResponse(yx::test::throughDispatch(registry, redelivery));
            settle();
            EXPECT_EQ(postedNames(), std::vector<std::string>{}) << "announced twice";
            if (made.size() > calls) {
                EXPECT_EQ(made.back()->getCallState(), YXCallStateIdle) << "rung again";
            }
            EXPECT_EQ(takeAcks(), Acks{});
            runRetry();
            EXPECT_EQ(direction(id), std::to_string(YXHistoryDirectionMissed));
            EXPECT_EQ(takeAcks(), c.acks);
            EXPECT_EQ(retry->size(), 0u);

            // The service's next delivery of the start: acknowledged again, nothing more.
            YXResponse again = startMessage(id, c.acks[0] == "242/900" ? 241 : 195, 1, true, 51);
            again[kQZTransactionId] = yx::Value(std::uint64_t{902});
            takePosted();
            controller.onCallResponse(yx::test::throughDispatch(registry, again));
            settle();
            runRetry();
            const Acks acks = takeAcks();
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_EQ(acks[0].substr(acks[0].find('/')), "/902");
            EXPECT_EQ(postedNames(), std::vector<std::string>{}) << "announced twice";
            EXPECT_EQ(direction(id), std::to_string(YXHistoryDirectionMissed));
        }
    }
}

// The far end ends a connected call while the store cannot write: the end is
// acknowledged only once the talk time is stored (the service never sends an
// acknowledged end again), and the call itself ends at once.
TEST_F(CallAcknowledgedOnceStoredTest,
       AConnectedCallsEndIsAcknowledgedOnlyOnceItsTalkTimeIsStored) {
    for (StoreFaultKind fault : {StoreFaultKind::lockHeld, StoreFaultKind::diskFull}) {
        SCOPED_TRACE(yx::test::toString(fault));
        auto call = placedVoiceCall();
        connectPlacedCall(*call);
        advance(std::chrono::seconds(5));  // five seconds of talk
        settle();
        const std::string id = call->getCallID();
        ASSERT_FALSE(id.empty());
        const std::string before = callRow(id);
        ASSERT_NE(before, "") << "the placed call has its row";
        takeAcks();
        {
            yx::test::LogCapture quiet;
            StoreFault failing(fault, dbPath());
            call->onCallResponse(yx::test::throughDispatch(
                registry, message(kinds::kDirectAudioVideoCallEndRqt, *call, {}, 901)));
            settle();
            EXPECT_EQ(call->getCallState(), YXCallStateIdle) << "the call waits for nothing";
            EXPECT_EQ(takeAcks(), Acks{}) << "acknowledged before its talk time was stored";
        }
        runRetry();
        EXPECT_EQ(takeAcks(), Acks{"200/901"});
        EXPECT_NE(callRow(id), before) << "the talk time is stored";
        EXPECT_EQ(retry->size(), 0u);
    }
}

}  // namespace

// This side ends a connected call, or the service answers an end this side
// asked for, while the store cannot write: the call ends at once, and its talk
// time, which nothing delivers again, is kept for the account (a logout keeps
// it) and stored once the store writes again. An unanswered call the user
// ends is kept the same way, as a missed call, and a recorded call's mark for
// upload too: the pending recordings go up once it is stored.
TEST_F(CallAcknowledgedOnceStoredTest, ThisSidesEndIsStoredOnceTheStoreWritesAgain) {
    enum class Call { Connected, Recorded, Rings };
    struct Case {
        const char* name;
        Call call;
        std::function<void(YXCall& call)> end;
    };
    const Case cases[] = {
        {"the user ends a connected call", Call::Connected,
         [](YXCall& call) { call.endCall(std::nullopt); }},
        {"the user ends a recorded call", Call::Recorded,
         [](YXCall& call) { call.endCall(std::nullopt); }},
        {"the service answers an end of a connected call", Call::Connected,
         [this](YXCall& call) {
             // Under an id the registry hands out, as the link's send does.
             const auto id = registry.generateTransactID();
             auto request = std::make_shared<YXRequest>(
                 YXRequest{{kQZMessageType, yx::Value(kinds::kDirectAudioVideoCallEndRqt)},
                           {kQZStreamID, yx::Value(call.getCallID())},
                           {kQZTransactionId, yx::Value(std::uint64_t{id})}});
             registry.updateTransactID_withRequest(id, request);
             call.onCallEndResponse(yx::test::throughDispatch(
                 registry, message(kinds::kDirectAudioVideoCallEndRsp, call, {}, id)));
         }},
        {"the user ends a call that rings here", Call::Rings,
         [](YXCall& call) { call.endCall(std::nullopt); }},
    };
    auto life = std::make_shared<yx::LoginLife>();
    life->loggedIn("+15550100");
    retry->endWith(life);
    int n = 0;
    for (StoreFaultKind fault : {StoreFaultKind::lockHeld, StoreFaultKind::diskFull}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + yx::test::toString(fault));
            std::shared_ptr<YXCall> call;
            YXDate started{};
            if (c.call != Call::Rings) {
                call = placedVoiceCall();
                started = nowHere();
                connectPlacedCall(*call);
                if (c.call == Call::Recorded) call->startCallRecording();
                advance(std::chrono::seconds(5));  // five seconds of talk
            } else {
                call = incomingCall(freshStart("rings-" + std::to_string(n++),
                                               kinds::kDirectAudioVideoCallStartRqt, 1));
            }
            ASSERT_TRUE(call);
            settle();
            const std::string id = call->getCallID();
            const std::string before = callRow(id);
            ASSERT_NE(before, "") << "the call has its row";
            takeAcks();
            {
                yx::test::LogCapture quiet;
                StoreFault failing(fault, dbPath());
                c.end(*call);
                settle();
                EXPECT_EQ(call->getCallState(), YXCallStateIdle) << "the call waits for nothing";
                EXPECT_EQ(callRow(id), before);
                // What this side wrote is the account's: a logout does not drop it.
                life->end(yx::LifeEnd::Logout);
                life->loggedIn("+15550100");
                runRetry();
                EXPECT_EQ(callRow(id), before);
            }
            const int uploadsBefore = uploads.load();
            runRetry();
            if (c.call == Call::Recorded) {
                EXPECT_EQ(transferStatus(id), std::to_string(YXTransferStatusUploadPending));
                EXPECT_GT(uploads.load(), uploadsBefore) << "no upload pass once it was marked";
            }
            if (c.call != Call::Rings) {
                EXPECT_EQ(times(id), yx::stringForTimestamp(started) + "|" +
                                         yx::stringForTimestamp(started + std::chrono::seconds(5)))
                    << "the talk time is stored";
            } else {
                EXPECT_EQ(direction(id), std::to_string(YXHistoryDirectionMissed));
            }
            EXPECT_EQ(retry->size(), 0u);
            takeAcks();
            takePosted();
        }
    }
}

// The far end ends a call while the store cannot write, and the user logs out
// and in again before it writes: the end's writes are kept all the same, since
// the service's next delivery of the end finds no call here (it ended at once)
// and could not tell the talk time, nor that the call was missed. Once the
// store writes they are stored; the acknowledgement is not sent on the new
// login's connection, where the old delivery's transaction id means nothing
// (the service delivers the end again there, and the controller acknowledges
// that).
TEST_F(CallAcknowledgedOnceStoredTest, TheFarEndsEndIsStoredAcrossALogout) {
    auto life = std::make_shared<yx::LoginLife>();
    life->loggedIn("+15550100");
    retry->endWith(life);
    int n = 0;
    for (StoreFaultKind fault : {StoreFaultKind::lockHeld, StoreFaultKind::diskFull}) {
        for (const bool connected : {true, false}) {
            SCOPED_TRACE(std::string(connected ? "connected" : "ringing") + ", " +
                         yx::test::toString(fault));
            std::shared_ptr<YXCall> call;
            YXDate started{};
            if (connected) {
                call = placedVoiceCall();
                started = nowHere();
                connectPlacedCall(*call);
                advance(std::chrono::seconds(5));  // five seconds of talk
            } else {
                call = incomingCall(freshStart("far-" + std::to_string(n++),
                                               kinds::kDirectAudioVideoCallStartRqt, 1));
            }
            ASSERT_TRUE(call);
            settle();
            const std::string id = call->getCallID();
            const std::string before = callRow(id);
            ASSERT_NE(before, "") << "the call has its row";
            takeAcks();
            const YXResponse end = message(kinds::kDirectAudioVideoCallEndRqt, *call, {}, 901);
            {
                yx::test::LogCapture quiet;
                StoreFault failing(fault, dbPath());
                call->onCallResponse(yx::test::throughDispatch(registry, end));
                settle();
                EXPECT_EQ(call->getCallState(), YXCallStateIdle);
                life->end(yx::LifeEnd::Logout);
                life->loggedIn("+15550100");
                runRetry();
                EXPECT_EQ(takeAcks(), Acks{}) << "acknowledged before it was stored";
            }
            runRetry();
            if (connected) {
                EXPECT_EQ(times(id), yx::stringForTimestamp(started) + "|" +
                                         yx::stringForTimestamp(started + std::chrono::seconds(5)))
                    << "the talk time is stored";
            } else {
                EXPECT_EQ(direction(id), std::to_string(YXHistoryDirectionMissed));
            }
            EXPECT_EQ(takeAcks(), Acks{}) << "acknowledged on the next login's connection";
            EXPECT_EQ(retry->size(), 0u);
            takePosted();
        }
    }
}

// What this side writes about a call while it goes on (the placed call's own
// row, the answered call's viewed mark, a recording's file), while the store
// cannot write: the call goes on at once, and the change, which nothing
// delivers again, is kept and stored once the store writes again, before the
// call's later changes (its talk time, its mark for upload).
TEST_F(CallAcknowledgedOnceStoredTest,
       ThisSidesChangesDuringACallAreStoredOnceTheStoreWritesAgain) {
    struct Case {
        const char* name;
        // Starts the call; its first step may run while the store cannot write.
        std::function<std::shared_ptr<YXCall>(const std::string& id)> start;
        std::function<void(YXCall& call)> duringTheFault;
        bool startDuringTheFault;
        bool recorded;
        // What the call's row reads once the store writes again.
        std::function<void(const std::string& id, YXDate started)> check;
    };
    const auto placedAndConnected = [this](const std::string&) {
        auto call = placedVoiceCall();
        connectPlacedCall(*call);
        return call;
    };
    const auto talkTime = [this](const std::string& id, YXDate started) {
        EXPECT_EQ(times(id), yx::stringForTimestamp(started) + "|" +
                                 yx::stringForTimestamp(started + std::chrono::seconds(5)))
            << "the talk time is stored after the row";
    };
    const Case cases[] = {
        {"the placed call's own row", placedAndConnected, [](YXCall&) {}, true, false,
         [&](const std::string& id, YXDate started) {
             EXPECT_EQ(direction(id), std::to_string(YXHistoryDirectionOutgoing));
             talkTime(id, started);
         }},
        {"the answered call's viewed mark",
         [this](const std::string& id) {
             auto call = incomingCall(freshStart(id, kinds::kDirectAudioVideoCallStartRqt, 1));
             EXPECT_TRUE(call);
             return call;
         },
         [this](YXCall& call) {
             EXPECT_EQ(call.answerCall(), YXReturnCodeSuccess);
             settle();
         },
         false, false,
         [this](const std::string& id, YXDate) {
             const std::string row = callRow(id);
             const std::size_t from = row.find('|', row.find('|') + 1) + 1;
             EXPECT_EQ(row.substr(from, row.find('|', from) - from),
                       std::to_string(YXHistoryStatusViewed));
         }},
        {"a recording's file", placedAndConnected, [](YXCall& call) { call.startCallRecording(); },
         false, true,
         [&](const std::string& id, YXDate started) {
             yx::store::test::RawDb raw(dbPath());
             const auto row = raw.row(
                 "select recordingFlag, localPath is not null, transferStatus from "
                 "history where messageID = ?",
                 id);
             ASSERT_EQ(row.size(), 3u);
             EXPECT_EQ(row[0].value_or(""), "1") << "marked as recorded";
             EXPECT_EQ(row[1].value_or(""), "1") << "the upload finds no file";
             EXPECT_EQ(row[2].value_or(""), std::to_string(YXTransferStatusUploadPending));
             talkTime(id, started);
         }},
    };
    int n = 0;
    for (StoreFaultKind fault : {StoreFaultKind::lockHeld, StoreFaultKind::diskFull}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + yx::test::toString(fault));
            const std::string incomingID = "viewed-" + std::to_string(n++);
            std::shared_ptr<YXCall> call;
            YXDate started{};
            std::string id, before;
            {
                yx::test::LogCapture quiet;
                std::optional<StoreFault> failing;
                if (c.startDuringTheFault) failing.emplace(fault, dbPath());
                started = nowHere();
                call = c.start(incomingID);
                ASSERT_TRUE(call);
                settle();
                id = call->getCallID();
                ASSERT_FALSE(id.empty());
                before = callRow(id);
                if (!failing) failing.emplace(fault, dbPath());
                c.duringTheFault(*call);
                advance(std::chrono::seconds(5));  // five seconds of talk
                call->endCall(std::nullopt);
                settle();
                EXPECT_EQ(call->getCallState(), YXCallStateIdle) << "the call waits for nothing";
                EXPECT_EQ(callRow(id), before);
            }
            const int uploadsBefore = uploads.load();
            runRetry();
            c.check(id, started);
            if (c.recorded) {
                EXPECT_GT(uploads.load(), uploadsBefore) << "no upload pass once it was marked";
            }
            EXPECT_EQ(retry->size(), 0u);
            takeAcks();
            takePosted();
        }
    }
}
