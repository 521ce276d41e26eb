// The answer door: every pair of answer and request kinds, walked through
// serialized frames, the real decoders and the dispatch.

#include "dispatch/AnswerDoor.h"
#include "dispatch/ResponseDecoders.h"
#include "dispatch/YXInboundDispatch.h"
#include "dispatch/YXLinkDelegates.h"

#include "link/AnswerKinds.h"
#include "link/YXIDGenerator.h"
#include "proto/Wire.h"
#include "support/RegistryPeer.h"
#include "support/WireDispatch.h"

#include <YXKeys.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using yx::test::WireRecord;

// A receiver of every kind that does what the SDK's receivers do with an
// answer: it calls the completion the door handed it beside the record.
class AnsweringReceiver final : public SystemDelegate,
                                public ContactResponseDelegate,
                                public NetworkChatDelegate,
                                public NetworkCallDelegate,
                                public NetworkSMSDelegate {
  public:
    int records = 0;
    int answered = 0;           // records that came with the request they answer
    int echoed = 0;             // pushed records that echo a request of ours
    int handlersInRequest = 0;  // of those two, requests that still carried a handler
    int completions = 0;        // records with a completion beside them

    void take(yx::dispatch::Answer& r) {
        ++records;
        if (const YXRequest* request = yx::dispatch::answeredRequest(r)) {
            ++answered;
            if (yx::find(*request, kQZCompletionHandler)) ++handlersInRequest;
        }
        if (const YXRequest* request = yx::dispatch::echoedRequest(r)) {
            ++echoed;
            if (yx::find(*request, kQZCompletionHandler)) ++handlersInRequest;
        }
        if (r.completion) ++completions;
        std::move(r.completion)(r, nullptr);
    }
    void onLoginResponse(yx::dispatch::Answer r) override { take(r); }
    void onLogoutResponse(yx::dispatch::Answer r) override { take(r); }
    void onSignupResponse(yx::dispatch::Answer r) override { take(r); }
    void onActivationResponse(yx::dispatch::Answer r) override { take(r); }
    void onSIPUserEvent(yx::dispatch::Answer r) override { take(r); }
    void onSIPRegisterResponse(yx::dispatch::Answer r) override { take(r); }
    void onSIPBrandName(yx::dispatch::Answer r) override { take(r); }
    void onSIPBrandUrls(yx::dispatch::Answer r) override { take(r); }
    void onPendingNotification(yx::dispatch::Answer r) override { take(r); }
    void onSetProfileResponse(yx::dispatch::Answer r) override { take(r); }
    void onCallHistoryResponse(yx::dispatch::Answer r) override { take(r); }
    void onChatHistoryResponse(yx::dispatch::Answer r) override { take(r); }
    void onSMSHistoryResponse(yx::dispatch::Answer r) override { take(r); }
    void onCallSyncInfo(yx::dispatch::Answer r) override { take(r); }
    void onSTUNTURNInfoResponse(yx::dispatch::Answer r) override { take(r); }
    void onUpdatePasswordResponse(yx::dispatch::Answer r) override { take(r); }
    void onDeleteUserFromDeviceResponse(yx::dispatch::Answer r) override { take(r); }
    void onResendActivationCodeResponse(yx::dispatch::Answer r) override { take(r); }
    void onSetCallRecordingFilenameResponse(yx::dispatch::Answer r) override { take(r); }
    void onLoginElseWhereNotificationRequest(yx::dispatch::Answer r) override { take(r); }
    void onContactResponse(yx::dispatch::Answer r) override { take(r); }
    void onContactGroupResponse(yx::dispatch::Answer r) override { take(r); }
    void onUserJoinedRequest(yx::dispatch::Answer r) override { take(r); }
    void onProfileUpdatedRequest(yx::dispatch::Answer r) override { take(r); }
    void onGetProfileResponse(yx::dispatch::Answer r) override { take(r); }
    void onPresenceUpdateRequest(yx::dispatch::Answer r) override { take(r); }
    void onControlOptionResponse(yx::dispatch::Answer r) override { take(r); }
    void onGroupInfoUpdatedRequest(yx::dispatch::Answer r) override { take(r); }
    void onCallResponse(yx::dispatch::Answer r) override { take(r); }
    void onChatResponse(yx::dispatch::Answer r) override { take(r); }
    void onGroupChatResponse(yx::dispatch::Answer r) override { take(r); }
    void onSelfChatRequest(yx::dispatch::Answer r) override { take(r); }
    void onSelfGroupChatResponse(yx::dispatch::Answer r) override { take(r); }
    void onCreateGroupResponse(yx::dispatch::Answer r) override { take(r); }
    void onSMSResponse(yx::dispatch::Answer r) override { take(r); }
};

// What a request and its answer may both name, with the wire fields that
// carry it in an answer.
struct Named {
    const char* key;
    std::vector<const char*> fields;
};
const Named kNamed[] = {
    {kQZGroupID, {"sGroupID", "sGroupId"}},
    {kQZMessageID, {"sMsgId", "sMsgID", "sMessageId"}},
    {kQZStreamID, {"sCallId", "sCallID"}},
};

class AnswerDoorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        yx::platform::setConsoleSink([](std::string_view) {});
    }
    void TearDown() override { yx::platform::setConsoleSink(nullptr); }

    // A pending request of `kind`, naming what `extra` holds, whose handler
    // counts its calls.
    std::uint64_t pending(std::int32_t kind, const yx::Dictionary& extra, int* calls) {
        auto request = std::make_shared<YXRequest>(extra);
        (*request)[kQZMessageType] = yx::Value(kind);
        (*request)[kQZCompletionHandler] = yx::Value(
            yx::CompletionHandler([calls](const yx::Dictionary&, const yx::Error*) { ++*calls; }));
        return registry.generateTransactIDForRequest(request);
    }
    bool isPending(std::uint64_t id) const {
        const auto found = YXIDGeneratorTestPeer::lookup(registry, id);
        return found && *found;
    }
    void deliver(const WireRecord& record) {
        yx::dispatch::Receivers r;
        r.system = receiver;
        r.contact = receiver;
        r.chat = receiver;
        r.call = receiver;
        r.sms = receiver;
        r.send = [this](const YXRequest&) { ++sent; };
        r.acknowledge = [this](const YXRequest&) { ++sent; };
        r.registry = &registry;
        yx::test::deliverThroughDispatch(r, record);
    }
    // Runs the registry's loop past every timeout it may have set.
    void expireAll() {
        for (int i = 0; i < 8; ++i) {
            clock->advance(std::chrono::seconds(YXIDGenerator::kCompletionTimeoutSeconds));
            for (int j = 0; j < 100 && loop.runOnce(); ++j) {
            }
        }
    }

    std::shared_ptr<yx::platform::ManualTimeSource> clock =
        std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop loop{"registry", clock};
    YXIDGenerator registry{loop, [](const YXRequest&) {}};
    std::shared_ptr<AnsweringReceiver> receiver = std::make_shared<AnsweringReceiver>();
    int sent = 0;
};

// An answer of `kind` as the service sends it: the self-created group's answer
// travels in the create-group answer's message.
WireRecord answerFrame(std::int32_t kind) {
    return WireRecord(kind, kind == 326 ? 32 : kind);
}

// Whether the envelope has a message for the kind (the channel kinds have none).
bool onTheWire(std::int32_t kind) {
    return yx::wire::envelopeField(kind) != nullptr;
}

// With a request of each pair pending under id N: every other answer kind
// carrying N, a record of the request's own kind carrying N (a peer's push of
// that kind), and its own answer naming another group, message or call leave
// it pending and its handler uncalled; its own answer ends it, and its handler
// is called exactly once, then and never again.
TEST_F(AnswerDoorTest, OnlyItsOwnAnswerEndsEachKindOfRequest) {
    for (const yx::AnswerPair& pair : yx::answerPairs()) {
        if (!onTheWire(pair.answer)) continue;
        SCOPED_TRACE("answer " + std::to_string(pair.answer) + " to request " +
                     std::to_string(pair.request));
        int calls = 0;
        const auto id = pending(pair.request, {}, &calls);

        for (const yx::AnswerPair& other : yx::answerPairs()) {
            if (other.answer == pair.answer || !onTheWire(other.answer)) continue;
            deliver(answerFrame(other.answer).id(id).ret(1));
            ASSERT_TRUE(isPending(id)) << "ended by a " << other.answer;
        }
        if (onTheWire(pair.request)) {
            deliver(WireRecord(pair.request).id(id));
            EXPECT_TRUE(isPending(id)) << "ended by a push of its own kind";
        }
        EXPECT_EQ(calls, 0);

        deliver(answerFrame(pair.answer).id(id).ret(1));
        EXPECT_FALSE(isPending(id));
        expireAll();
        EXPECT_EQ(calls, 1);
        deliver(answerFrame(pair.answer).id(id).ret(1));
        expireAll();
        EXPECT_EQ(calls, 1) << "a second answer finds nothing";
    }
    // The handler went beside each record, never inside the request a receiver reads.
    EXPECT_GT(receiver->answered, 50);
    EXPECT_EQ(receiver->handlersInRequest, 0);
}

TEST_F(AnswerDoorTest, AnAnswerNamingAnotherGroupMessageOrCallEndsNothing) {
    int named = 0;
    for (const yx::AnswerPair& pair : yx::answerPairs()) {
        if (!onTheWire(pair.answer)) continue;
        const auto* message = yx::wire::envelopeField(pair.answer)->message_type();
        for (const Named& n : kNamed) {
            for (const char* field : n.fields) {
                const auto* f = message->FindFieldByName(field);
                if (!f || f->is_repeated() ||
                    f->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING)
                    continue;
                // Only where the kind's decoder reads the field as that key.
                WireRecord probe = answerFrame(pair.answer).set(field, "probe");
                const YXResponse decoded =
                    yx::dispatch::decodeRecord(probe.envelope(), pair.answer);
                if (yx::getString(decoded, n.key) != "probe") continue;
                SCOPED_TRACE(std::to_string(pair.answer) + " " + field);
                int calls = 0;
                const auto id = pending(pair.request, {{n.key, yx::Value("one")}}, &calls);
                deliver(answerFrame(pair.answer).id(id).ret(1).set(field, "another"));
                EXPECT_TRUE(isPending(id));
                EXPECT_EQ(calls, 0);
                deliver(answerFrame(pair.answer).id(id).ret(1).set(field, "one"));
                EXPECT_FALSE(isPending(id));
                expireAll();
                EXPECT_EQ(calls, 1);
                ++named;
            }
        }
    }
    EXPECT_GT(named, 10) << "the pairs that name a group, message or call";
}

// The completion a receiver gets is called once by construction: it cannot be
// copied, only an rvalue call compiles (and empties it), and only the registry
// makes one that holds a handler.
static_assert(!std::is_copy_constructible_v<yx::Completion> &&
              !std::is_copy_assignable_v<yx::Completion>);
static_assert(std::is_nothrow_move_constructible_v<yx::Completion>);
static_assert(std::is_invocable_v<yx::Completion&&, const yx::Dictionary&, const yx::Error*>);
static_assert(!std::is_invocable_v<yx::Completion&, const yx::Dictionary&, const yx::Error*>);
static_assert(!std::is_invocable_v<const yx::Completion&, const yx::Dictionary&, const yx::Error*>);
static_assert(!std::is_constructible_v<yx::Completion, yx::CompletionHandler>);
// What a receiver operation takes is moved to it, never copied: the completion
// beside the record goes with it and with nothing else.
static_assert(!std::is_copy_constructible_v<yx::dispatch::Answer> &&
              !std::is_copy_assignable_v<yx::dispatch::Answer>);
static_assert(std::is_same_v<decltype(&SystemDelegate::onSignupResponse),
                             void (SystemDelegate::*)(yx::dispatch::Answer)>);
static_assert(std::is_same_v<decltype(&ContactResponseDelegate::onContactGroupResponse),
                             void (ContactResponseDelegate::*)(yx::dispatch::Answer)>);
static_assert(std::is_same_v<decltype(&NetworkChatDelegate::onChatResponse),
                             void (NetworkChatDelegate::*)(yx::dispatch::Answer)>);

// Every pair's own answer, through the real decoder and dispatch: the receiver
// reads the request it answers without a handler in it, and gets the handler
// beside the record, once: calling it twice calls the host's handler once, and
// the registry's timer then gives it nothing more.
TEST_F(AnswerDoorTest, TheReceiverGetsTheHandlerBesideTheRequestNotInIt) {
    class Keeping final : public NetworkChatDelegate {
      public:
        std::vector<yx::dispatch::Answer> kept;
        void onChatResponse(yx::dispatch::Answer r) override { kept.push_back(std::move(r)); }
        void onGroupChatResponse(yx::dispatch::Answer r) override { kept.push_back(std::move(r)); }
        void onSelfChatRequest(yx::dispatch::Answer r) override { kept.push_back(std::move(r)); }
        void onSelfGroupChatResponse(yx::dispatch::Answer r) override {
            kept.push_back(std::move(r));
        }
        void onCreateGroupResponse(yx::dispatch::Answer r) override {
            kept.push_back(std::move(r));
        }
    };
    // The chat receivers take answers of their own kinds and of the presence pull.
    const auto keeping = std::make_shared<Keeping>();
    int walked = 0;
    for (const yx::AnswerPair& pair : yx::answerPairs()) {
        if (!onTheWire(pair.answer)) continue;
        keeping->kept.clear();
        int calls = 0;
        const auto id = pending(pair.request, {}, &calls);
        WireRecord frame = answerFrame(pair.answer).id(id).ret(1);
        if (pair.answer == 62) frame.set("stPresence[0].sPhoneNum", "+15550100");
        yx::dispatch::Receivers r;
        r.system = receiver;
        r.contact = receiver;
        r.chat = keeping;
        r.call = receiver;
        r.sms = receiver;
        r.registry = &registry;
        yx::test::deliverThroughDispatch(r, frame);
        if (keeping->kept.empty()) {
            // Another receiver took it, and called the completion it got.
            expireAll();
            EXPECT_EQ(calls, 1) << pair.answer;
            continue;
        }
        SCOPED_TRACE("answer " + std::to_string(pair.answer));
        ASSERT_EQ(keeping->kept.size(), 1u);
        yx::dispatch::Answer& answer = keeping->kept.front();
        const YXRequest* request = yx::dispatch::answeredRequest(answer);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(yx::getInt32(*request, kQZMessageType), pair.request);
        EXPECT_EQ(yx::find(*request, kQZCompletionHandler), nullptr);
        ASSERT_TRUE(answer.completion);
        EXPECT_EQ(calls, 0);
        std::move(answer.completion)(answer, nullptr);
        EXPECT_FALSE(answer.completion);
        std::move(answer.completion)(answer, nullptr);  // NOLINT(bugprone-use-after-move)
        expireAll();
        EXPECT_EQ(calls, 1);
        ++walked;
    }
    EXPECT_GT(walked, 5) << "the chat answers on the wire";
}

// The service's echo of our own group deletion shows its receiver the request
// it echoes, but ends nothing: no handler in the request, none beside it, and
// the deletion's own answer still calls its handler, once.
TEST_F(AnswerDoorTest, AnEchoOfOurOwnRequestCarriesNoHandler) {
    int calls = 0;
    const auto id = pending(33, {{kQZGroupID, yx::Value("G1")}}, &calls);
    deliver(WireRecord(33).id(id).set("sGroupID", "G1"));
    EXPECT_EQ(receiver->echoed, 1);
    EXPECT_EQ(receiver->handlersInRequest, 0);
    EXPECT_EQ(receiver->completions, 0);
    EXPECT_TRUE(isPending(id));
    EXPECT_EQ(calls, 0);
    deliver(answerFrame(34).id(id).ret(1).set("sGroupID", "G1"));
    EXPECT_FALSE(isPending(id));
    expireAll();
    EXPECT_EQ(calls, 1);
}

// A kind the service sends only as an answer, meeting no request of ours
// (nothing under its id, or a request of another kind), is dropped at the
// dispatch: no receiver hears it as a push, nothing is sent, and the request of
// the other kind stays pending with its handler uncalled.
TEST_F(AnswerDoorTest, AnAnswerOnlyKindMeetingNoRequestReachesNoReceiver) {
    int walked = 0;
    for (const yx::AnswerPair& pair : yx::answerPairs()) {
        if (!onTheWire(pair.answer) || !yx::isAnswerOnly(pair.answer)) continue;
        SCOPED_TRACE("answer " + std::to_string(pair.answer));
        // A presence answer hands a record per entry: give it one.
        auto frame = [&](std::uint64_t id) {
            WireRecord w = answerFrame(pair.answer).id(id).ret(200);
            if (pair.answer == 62) w.set("stPresence[0].sPhoneNum", "+15550100");
            return w;
        };
        deliver(frame(9999));

        int calls = 0;
        const std::int32_t other = pair.request == 7 ? 291 : 7;  // a login, or a logout
        const auto id = pending(other, {}, &calls);
        const auto before = registry.pendingKinds();
        deliver(frame(id));
        EXPECT_EQ(receiver->records, 0);
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(registry.pendingKinds(), before);
        EXPECT_TRUE(isPending(id));
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(registry.withdraw(id, other));
        ++walked;
    }
    EXPECT_GT(walked, 60) << "the answer-only kinds on the wire";
}

}  // namespace
