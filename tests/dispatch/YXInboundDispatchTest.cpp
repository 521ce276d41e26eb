/*
 * Feeds hand-built protobuf envelopes, each with a kind number, to the inbound dispatch and checks
 * what comes out. The base fixture hands the dispatch one mock per receiver, and each mocked
 * operation appends its name and record to one shared list, which the tests compare with tables of
 * expected kinds, keys and values. Log and console captures check what is printed. A derived
 * fixture adds a request registry driven by a manual clock, to check that an answer removes the
 * request it answers. The last test sends frames through a real link object, on which the dispatch
 * has to be installed first.
 */
#include "dispatch/YXInboundDispatch.h"

#include "MockLinkDelegates.h"
#include "support/Capture.h"

#include "link/YXIDGenerator.h"
#include "link/YXNetworkConnection.h"
#include "proto/MessageKinds.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include "quelnet_client_message.pb.h"
#include "support/RegistryPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace yx {
// Failure messages show a number with its width and signedness.
void PrintTo(const Value::Int& i, std::ostream* os) {
    // The bits are stored unsigned, so a signed value is cast back before printing: bits
    // 0x8000000000000005 with width 64 show as -9223372036854775803 (int64), or as
    // 9223372036854775813 (uint64) when not signed. Without the suffix, two values that differ
    // only in signedness or width could look equal in a failure message.
    if (i.isSigned)
        *os << static_cast<std::int64_t>(i.bits) << " (int" << int{i.width} << ")";
    else
        *os << i.bits << " (uint" << int{i.width} << ")";
}
}  // namespace yx

using ::testing::_;
using ::testing::NiceMock;
using ::testing::SaveArg;
using yx::dispatch::Receivers;
using yx::test::LogCapture;

namespace {

// Partial serialization skips the check for required fields, so a deliberately incomplete message
// still yields bytes.
std::vector<std::uint8_t> bytesOf(const google::protobuf::Message& m) {
    const std::string s = m.SerializePartialAsString();
    return {s.begin(), s.end()};
}

// An envelope holding the kind's own message with nothing set in it.
std::vector<std::uint8_t> emptyMessageOfKind(int kind) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    // An envelope keeps the message of a kind in the field numbered one higher: kind 4 is field 5,
    // kind 8 is field 9. Field 1 is the version, which is why kind 0 has no message of its own and
    // is excluded below together with negative kinds.
    const auto* field = quelnet::msg::descriptor()->FindFieldByNumber(kind + 1);
    // MutableMessage marks the field as present although nothing is set in it, so it goes onto the
    // wire with length zero. For a number the schema doesn't know, the lookup gives null and the
    // envelope carries only its version.
    if (kind > 0 && field && field->message_type())
        envelope.GetReflection()->MutableMessage(&envelope, field);
    return bytesOf(envelope);
}

// One delivery to a mock: the operation as "receiver.method", the same spelling the route table
// uses, and a copy of the record, which stays readable after the dispatch has returned.
struct Call {
    std::string operation;
    YXResponse record;
};

// Every receiver is a mock that records which operation got which record.
class YXInboundDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
// The macro builds the operation name by stringizing its argument, so system_ with onLoginResponse
// records "system.onLoginResponse". Because these are ON_CALL defaults, a test that sets its own
// action with EXPECT_CALL replaces the recording for that operation. An operation missing from
// this list would be called without leaving a trace in calls_, so a new receiver method needs a
// line here.
#define YX_RECORD(mock, name, op)                                     \
    ON_CALL(*mock, op(_)).WillByDefault([this](const YXResponse& r) { \
        calls_.push_back({std::string(name) + "." #op, r});           \
    })
        YX_RECORD(system_, "system", onLoginResponse);
        YX_RECORD(system_, "system", onLogoutResponse);
        YX_RECORD(system_, "system", onSignupResponse);
        YX_RECORD(system_, "system", onActivationResponse);
        YX_RECORD(system_, "system", onSIPUserEvent);
        YX_RECORD(system_, "system", onSIPRegisterResponse);
        YX_RECORD(system_, "system", onSIPBrandName);
        YX_RECORD(system_, "system", onSIPBrandUrls);
        YX_RECORD(system_, "system", onPendingNotification);
        YX_RECORD(system_, "system", onSetProfileResponse);
        YX_RECORD(system_, "system", onCallHistoryResponse);
        YX_RECORD(system_, "system", onChatHistoryResponse);
        YX_RECORD(system_, "system", onSMSHistoryResponse);
        YX_RECORD(system_, "system", onCallSyncInfo);
        YX_RECORD(system_, "system", onSTUNTURNInfoResponse);
        YX_RECORD(system_, "system", onUpdatePasswordResponse);
        YX_RECORD(system_, "system", onDeleteUserFromDeviceResponse);
        YX_RECORD(system_, "system", onResendActivationCodeResponse);
        YX_RECORD(system_, "system", onSetCallRecordingFilenameResponse);
        YX_RECORD(system_, "system", onLoginElseWhereNotificationRequest);
        YX_RECORD(contact_, "contact", onContactResponse);
        YX_RECORD(contact_, "contact", onContactGroupResponse);
        YX_RECORD(contact_, "contact", onUserJoinedRequest);
        YX_RECORD(contact_, "contact", onProfileUpdatedRequest);
        YX_RECORD(contact_, "contact", onGetProfileResponse);
        YX_RECORD(contact_, "contact", onPresenceUpdateRequest);
        YX_RECORD(contact_, "contact", onControlOptionResponse);
        YX_RECORD(contact_, "contact", onGroupInfoUpdatedRequest);
        YX_RECORD(call_, "call", onCallResponse);
        YX_RECORD(chat_, "chat", onChatResponse);
        YX_RECORD(chat_, "chat", onGroupChatResponse);
        YX_RECORD(chat_, "chat", onSelfChatRequest);
        YX_RECORD(chat_, "chat", onSelfGroupChatResponse);
        YX_RECORD(chat_, "chat", onCreateGroupResponse);
        YX_RECORD(sms_, "sms", onSMSResponse);
#undef YX_RECORD
    }

    // The initializers are positional and have to follow the member order of Receivers. The
    // receivers are held weakly there, so the fixture's shared pointers are what keeps the mocks
    // alive. The last member is the request registry: null here, filled in by
    // AnswerEndsItsRequestTest.
    Receivers receivers() const {
        return {system_, contact_, chat_, call_, sms_, nullptr};
    }

    void dispatch(int kind, const std::vector<std::uint8_t>& payload) {
        yx::dispatch::handleAsyncResponse_ofMessageType(receivers(), payload, kind);
    }

    bool logged(const std::string& line) const {
        return log_.hasLine(line);
    }

    // Tests that loop over cases call this before each one, so that a check such as "exactly one
    // call" or "the first console line" speaks of a single dispatch and not of the earlier ones.
    void clear() {
        calls_.clear();
        log_.clear();
        console_.clear();
    }

    std::shared_ptr<NiceMock<MockSystemDelegate>> system_ =
        std::make_shared<NiceMock<MockSystemDelegate>>();
    std::shared_ptr<NiceMock<MockContactResponseDelegate>> contact_ =
        std::make_shared<NiceMock<MockContactResponseDelegate>>();
    std::shared_ptr<NiceMock<MockNetworkChatDelegate>> chat_ =
        std::make_shared<NiceMock<MockNetworkChatDelegate>>();
    std::shared_ptr<NiceMock<MockNetworkCallDelegate>> call_ =
        std::make_shared<NiceMock<MockNetworkCallDelegate>>();
    std::shared_ptr<NiceMock<MockNetworkSMSDelegate>> sms_ =
        std::make_shared<NiceMock<MockNetworkSMSDelegate>>();
    // Deliveries from all mocks in order of arrival, so a count of one also proves that no second
    // receiver got the same frame.
    std::vector<Call> calls_;
    // This capture has to include the verbose lines, since LogsTheEnvelopeTwiceExceptForBrandUrls
    // counts envelope lines in it, and those are absent at the default level.
    yx::test::LogCapture log_;
    yx::test::ConsoleCapture console_;
};

TEST_F(YXInboundDispatchTest, EveryKindReachesItsOneReceiverOrIsLoggedAsUnhandled) {
    // Expected routes for frames whose message is empty. That matters for the two kinds whose
    // receiver depends on content: with nothing set, 191 goes to the call receiver and 307 to the
    // one-to-one chat operation. Their other routes are covered by
    // ReceiverOfSipEventsAndTypingDependsOnTheMessage.
    const std::map<std::string, std::vector<int>> routes = {
        {"system.onSignupResponse", {2}},
        {"system.onActivationResponse", {4}},
        {"system.onLoginResponse", {8}},
        {"system.onSetProfileResponse", {64}},
        {"system.onPendingNotification", {83}},
        {"system.onSIPRegisterResponse", {190}},
        {"system.onSIPBrandName", {216}},
        {"system.onSIPBrandUrls", {236}},
        {"system.onLogoutResponse", {292}},
        {"system.onChatHistoryResponse", {298}},
        {"system.onCallHistoryResponse", {300}},
        {"system.onUpdatePasswordResponse", {310}},
        {"system.onLoginElseWhereNotificationRequest", {311}},
        {"system.onCallSyncInfo", {313}},
        {"system.onSTUNTURNInfoResponse", {318}},
        {"system.onDeleteUserFromDeviceResponse", {342}},
        {"system.onResendActivationCodeResponse", {346}},
        {"system.onSetCallRecordingFilenameResponse", {348}},
        {"system.onSMSHistoryResponse", {374}},
        {"contact.onUserJoinedRequest", {5}},
        {"contact.onContactResponse", {20, 22, 26, 28, 30}},
        {"contact.onContactGroupResponse",
         {32, 33, 34, 36, 38, 40, 42, 44,  46,  47,  49,  52,  54,
          68, 69, 72, 73, 75, 77, 79, 325, 326, 393, 394, 398, 400}},
        {"contact.onGetProfileResponse", {66}},
        {"contact.onProfileUpdatedRequest", {81}},
        {"contact.onPresenceUpdateRequest", {293}},
        // 62 gets one record per presence entry: its frame below holds one.
        {"chat.onChatResponse", {9, 10, 11, 12, 13, 14, 62, 307, 361, 362, 388, 390, 391}},
        {"chat.onGroupChatResponse", {55, 56, 57, 58, 59, 60, 375, 376}},
        {"chat.onSelfChatRequest", {319, 321, 323}},
        {"chat.onSelfGroupChatResponse", {331, 333, 335}},
        {"call.onCallResponse",
         {16,  18,  185, 186, 187, 191, 193, 195, 196, 197, 198, 199, 200, 203, 204,
          205, 230, 239, 240, 241, 243, 244, 246, 248, 249, 295, 337, 338, 339, 340}},
        {"sms.onSMSResponse", {365, 366, 369}},
    };
    // Handled without a receiver: answered or printed by the dispatch itself, or ignored.
    const std::vector<int> noReceiver = {53, 86, 252, 296, 308, 349, 350, 351, 382, 384, 389};

    // The table is turned round to look up the operation by kind. emplace reports false for a kind
    // already present, so a kind listed under two operations stops the test instead of silently
    // keeping the first.
    std::map<int, std::string> expected;
    for (const auto& [operation, kinds] : routes)
        for (int k : kinds) ASSERT_TRUE(expected.emplace(k, operation).second) << k;
    // 112 kinds with a fixed receiver, 191 and 307, and 11 without a receiver.
    ASSERT_EQ(expected.size() + noReceiver.size(), 125u);

    // The range starts below zero and ends past 400, the highest kind in the table, so that
    // negative numbers, zero, the gaps between kinds and numbers beyond the end are all checked to
    // be unhandled.
    for (int kind = -3; kind <= 405; ++kind) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        clear();
        auto payload = emptyMessageOfKind(kind);
        // This answer yields a record per presence entry, so the empty message used for the other
        // kinds would yield none and look like a lost frame.
        if (kind == 62) {
            quelnet::msg envelope;
            envelope.mutable_stgetpresres()->add_stpresence()->set_sphonenum("+15550001");
            payload = bytesOf(envelope);
        }
        dispatch(kind, payload);

        // isHandledKind and the dispatch have to agree on each number: a kind added to one but not
        // to the other fails here, even if its route is right.
        const bool unhandledLine = logged("Error: unhandled response " + std::to_string(kind));
        EXPECT_EQ(yx::dispatch::isHandledKind(kind), !unhandledLine);
        if (auto it = expected.find(kind); it != expected.end()) {
            ASSERT_EQ(calls_.size(), 1u);
            EXPECT_EQ(calls_[0].operation, it->second);
            EXPECT_FALSE(unhandledLine);
        } else {
            // The streamed text is evaluated only when the check fails, that is when calls_ has an
            // element, so front() isn't reached on an empty list.
            EXPECT_TRUE(calls_.empty()) << calls_.front().operation;
            const bool ownHandling =
                std::find(noReceiver.begin(), noReceiver.end(), kind) != noReceiver.end();
            // An equality in both directions: kinds in noReceiver must not log the line, and the
            // remaining ones must.
            EXPECT_EQ(unhandledLine, !ownHandling);
        }
        // Printed first for each number in the range, handled or not. The text is compared letter
        // by letter, so its spelling has to stay as the dispatch prints it.
        EXPECT_EQ(console_.lines().front(), "hanle Asyn response");
    }
}

// The keys most kinds share, as each kind's record lists them: whether it holds
// its kind, where its transaction id comes from and how it is held (unsigned,
// or its bits taken as signed), and which field gives its return code. Frames
// are built from the schema alone: every shared field the kind's message has is
// filled, with values that tell the fields apart, and ids of 2^63 and more, so
// that signedness shows.
TEST_F(YXInboundDispatchTest, RecordsHoldExactlyTheSharedKeysTheirKindLists) {
    // Own stands for the message's ullTransId, Header for the ullTransId inside its stHdrs. The
    // Signed variants expect the same 64 bits, held as a signed value.
    enum class Id { None, Own, OwnSigned, Header, HeaderSigned };
    enum class Code { None, Ret, EReturnCode };
    // What one kind's record must contain. The last two members are for kinds where reading the
    // wrong envelope field is a likely mistake: readKind names the field that gets the expected
    // values, decoyKind one that gets different values.
    struct Row {
        int kind;
        bool hasKind;       // kQZMessageType
        Id id;              // kQZTransactionId
        Code code;          // kQZReturnCode
        int readKind = 0;   // the kind whose envelope field is read; 0: its own
        int decoyKind = 0;  // a kind whose field gets other values, which must not show
    };
    constexpr bool T = true, F = false;
    // One row for each kind that reaches a receiver; a kind without a row is expected to give no
    // record at all, so a newly routed kind needs one. Take {325, T, Id::Own, Code::Ret, 32, 325}:
    // field 33, which belongs to kind 32, gets the real values, field 326 gets the decoys, and the
    // record of kind 325 must show the unsigned id 2^63 + 5 and code 4.
    const std::vector<Row> rows = {
        // Account and device.
        {2, F, Id::Own, Code::Ret},
        {4, F, Id::Own, Code::Ret},
        {8, F, Id::Own, Code::Ret},
        {83, T, Id::HeaderSigned, Code::None},
        {292, F, Id::Own, Code::EReturnCode},
        {310, T, Id::OwnSigned, Code::EReturnCode},
        {311, F, Id::Header, Code::None},
        {342, T, Id::Own, Code::EReturnCode},
        {346, T, Id::OwnSigned, Code::EReturnCode},
        // SIP and brand.
        {190, F, Id::Own, Code::Ret},
        {191, T, Id::HeaderSigned, Code::None},
        {216, F, Id::Own, Code::Ret},
        {236, F, Id::Own, Code::Ret},
        // Contacts, profiles, presence, mute.
        {5, F, Id::Header, Code::None},
        {20, T, Id::Own, Code::Ret},
        {22, T, Id::Own, Code::Ret},
        {26, T, Id::Own, Code::Ret},
        {28, T, Id::Own, Code::Ret},
        {30, T, Id::Own, Code::Ret},
        {62, T, Id::Own, Code::Ret},
        {64, F, Id::Own, Code::Ret},
        {66, F, Id::Own, Code::Ret},
        {81, T, Id::HeaderSigned, Code::None},
        {293, T, Id::Header, Code::None},
        {388, F, Id::Own, Code::Ret},
        {390, T, Id::Own, Code::Ret, 0, 387},  // their own messages, not the set request
        {391, T, Id::Header, Code::None, 0, 387},
        {400, T, Id::Own, Code::Ret},
        // History and SMS.
        {298, T, Id::OwnSigned, Code::EReturnCode},
        {300, T, Id::OwnSigned, Code::EReturnCode},
        {374, T, Id::OwnSigned, Code::EReturnCode},
        {365, T, Id::HeaderSigned, Code::None},
        {366, T, Id::Own, Code::EReturnCode},
        {369, T, Id::Header, Code::None},
        // Groups.
        {32, T, Id::Own, Code::Ret},
        {33, T, Id::Header, Code::None},
        {34, T, Id::Own, Code::Ret},
        {36, T, Id::Own, Code::Ret},
        {38, T, Id::Own, Code::Ret},
        {40, T, Id::Own, Code::Ret},
        {42, T, Id::Own, Code::Ret},
        {44, T, Id::Own, Code::Ret},
        {46, T, Id::Own, Code::Ret},
        {47, T, Id::HeaderSigned, Code::None},
        {49, T, Id::HeaderSigned, Code::None},
        {52, T, Id::Own, Code::Ret},
        {54, T, Id::Own, Code::Ret},
        {68, T, Id::OwnSigned, Code::Ret},
        {69, T, Id::HeaderSigned, Code::None},
        {72, T, Id::OwnSigned, Code::Ret},
        {73, T, Id::HeaderSigned, Code::None},
        {75, T, Id::HeaderSigned, Code::None},
        {77, T, Id::HeaderSigned, Code::None},
        {79, T, Id::HeaderSigned, Code::None},
        {325, T, Id::Own, Code::Ret, 32, 325},  // read from the create-group answer's field
        {326, T, Id::Own, Code::Ret, 32, 326},
        {393, T, Id::Header, Code::None},
        {394, T, Id::OwnSigned, Code::Ret},
        {398, T, Id::Own, Code::Ret},
        // Chat.
        {9, T, Id::HeaderSigned, Code::None},
        {10, T, Id::Own, Code::Ret},
        {11, T, Id::HeaderSigned, Code::None},
        {12, T, Id::Own, Code::Ret},
        {13, T, Id::HeaderSigned, Code::None},
        {14, T, Id::Own, Code::Ret},
        {55, T, Id::HeaderSigned, Code::None},
        {56, T, Id::Own, Code::Ret},
        {57, T, Id::HeaderSigned, Code::None},
        {58, T, Id::Own, Code::Ret},
        {59, T, Id::HeaderSigned, Code::None},
        {60, T, Id::Own, Code::Ret},
        {307, T, Id::HeaderSigned, Code::None},
        {319, T, Id::HeaderSigned, Code::None},
        {321, T, Id::HeaderSigned, Code::None},
        {323, T, Id::HeaderSigned, Code::None},
        {331, T, Id::HeaderSigned, Code::None},
        {333, T, Id::HeaderSigned, Code::None},
        {335, T, Id::HeaderSigned, Code::None},
        {361, T, Id::Header, Code::None},
        {362, T, Id::Own, Code::EReturnCode},
        {375, T, Id::Header, Code::None},
        {376, T, Id::Own, Code::EReturnCode},
        // App-to-app calls.
        {195, T, Id::HeaderSigned, Code::None},
        {196, T, Id::OwnSigned, Code::Ret},
        {197, T, Id::HeaderSigned, Code::None},
        {198, T, Id::OwnSigned, Code::Ret},
        {199, T, Id::HeaderSigned, Code::None},
        {200, T, Id::OwnSigned, Code::Ret},
        {203, T, Id::HeaderSigned, Code::None},
        {204, T, Id::OwnSigned, Code::Ret},
        {295, T, Id::HeaderSigned, Code::None},
        {337, T, Id::HeaderSigned, Code::None},
        {338, T, Id::OwnSigned, Code::EReturnCode},
        {339, T, Id::HeaderSigned, Code::None},
        {340, T, Id::OwnSigned, Code::EReturnCode},
        // Telephone calls.
        {16, T, Id::OwnSigned, Code::Ret},
        {18, T, Id::OwnSigned, Code::Ret},
        {185, T, Id::HeaderSigned, Code::None},
        {186, T, Id::OwnSigned, Code::Ret},
        {187, T, Id::HeaderSigned, Code::Ret},
        {193, T, Id::HeaderSigned, Code::Ret},
        {205, T, Id::HeaderSigned, Code::None},
        {230, T, Id::OwnSigned, Code::Ret},
        {239, T, Id::HeaderSigned, Code::None},
        {240, T, Id::OwnSigned, Code::Ret},
        {241, T, Id::HeaderSigned, Code::None},
        {243, T, Id::HeaderSigned, Code::None},
        {244, T, Id::OwnSigned, Code::Ret},
        {246, T, Id::OwnSigned, Code::Ret},
        {248, T, Id::OwnSigned, Code::Ret},
        {249, T, Id::HeaderSigned, Code::None},
        {313, T, Id::HeaderSigned, Code::None},
        {318, T, Id::OwnSigned, Code::EReturnCode},
        {348, T, Id::OwnSigned, Code::EReturnCode},
    };

    // 2^63 + 5 and 2^63 + 9: read as signed they come out negative.
    constexpr std::uint64_t kOwnId = 0x8000000000000005ull, kHeaderId = 0x8000000000000009ull;
    // The two codes differ so that a record filled from the wrong one of ret and eReturnCode shows
    // a wrong number.
    constexpr int kRet = 4, kEReturnCode = 6;  // E_409_NOTALLOWED, E_204_RESENDACTIVATIONCODE
    // Fills whichever shared fields the message of a kind has, looked up by name, and skips the
    // absent ones, so one function serves messages of different types. The ASSERT inside needs a
    // void function and, when it fails, leaves only this lambda, not the test that called it.
    const auto fill = [](quelnet::msg& envelope, int kind, std::uint64_t ownId,
                         std::uint64_t headerId, int ret, int eReturnCode) {
        const auto* field = quelnet::msg::descriptor()->FindFieldByNumber(kind + 1);
        ASSERT_TRUE(field && field->message_type()) << "kind " << kind;
        auto* m = envelope.GetReflection()->MutableMessage(&envelope, field);
        const auto* d = m->GetDescriptor();
        const auto* r = m->GetReflection();
        if (const auto* f = d->FindFieldByName("ullTransId")) r->SetUInt64(m, f, ownId);
        if (const auto* f = d->FindFieldByName("stHdrs")) {
            // Reflection returns the base class pointer. The cast holds as long as each field
            // named stHdrs has the type commHdrs; a message using that name for another type would
            // break it.
            auto* header = static_cast<quelnet::commHdrs*>(r->MutableMessage(m, f));
            header->set_smobnu("+15550001");
            header->set_ulltransid(headerId);
        }
        if (const auto* f = d->FindFieldByName("ret")) r->SetEnumValue(m, f, ret);
        if (const auto* f = d->FindFieldByName("eReturnCode")) r->SetEnumValue(m, f, eReturnCode);
    };
    // Gives an empty optional when the key is missing or its value is no integer. A single
    // comparison with an expected optional then covers presence, bits, width and signedness
    // together.
    const auto intOf = [](const YXResponse& record, const char* key) {
        const yx::Value* v = yx::find(record, key);
        return v && v->intPtr() ? std::optional(*v->intPtr()) : std::nullopt;
    };
    using Int = yx::Value::Int;

    // The pointers refer to elements of rows, which is const and outlives the map. A kind with two
    // rows fails here.
    std::map<int, const Row*> byKind;
    for (const auto& row : rows) ASSERT_TRUE(byKind.emplace(row.kind, &row).second) << row.kind;

    for (int kind = -3; kind <= 405; ++kind) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        clear();
        const auto it = byKind.find(kind);
        quelnet::msg envelope;
        envelope.set_uversion(1);
        if (it == byKind.end()) {
            // Not routed to a receiver: no record at all.
            const auto* field = quelnet::msg::descriptor()->FindFieldByNumber(kind + 1);
            if (kind > 0 && field && field->message_type())
                fill(envelope, kind, kOwnId, kHeaderId, kRet, kEReturnCode);
            // The message is filled as richly as for routed kinds, so an empty result can't be put
            // down to an empty frame.
            dispatch(kind, bytesOf(envelope));
            EXPECT_TRUE(calls_.empty()) << calls_.front().operation;
            continue;
        }
        const Row& row = *it->second;
        fill(envelope, row.readKind ? row.readKind : kind, kOwnId, kHeaderId, kRet, kEReturnCode);
        // The decoys are the id 0x11, the header id 0x13 and the codes 7 and 8. If kind 390 were
        // read from the field of kind 387, its record would show id 17 and code 7 instead of 2^63
        // + 5 and 4.
        if (row.decoyKind) fill(envelope, row.decoyKind, 0x11, 0x13, 7, 8);
        // At least one entry is needed, since the number of records for this kind equals the
        // number of entries.
        if (kind == 62) envelope.mutable_stgetpresres()->add_stpresence()->set_sphonenum("+1555");
        dispatch(kind, bytesOf(envelope));

        ASSERT_EQ(calls_.size(), 1u);
        const YXResponse& record = calls_[0].record;
        // Every record carries its kind, whether the wire has it or not.
        EXPECT_EQ(intOf(record, kQZMessageType),
                  std::optional(Int{static_cast<std::uint64_t>(kind), 32, true}));

        std::optional<Int> id;
        switch (row.id) {
            case Id::None:
                break;
            case Id::Own:
                id = Int{kOwnId, 64, false};
                break;
            case Id::OwnSigned:
                id = Int{kOwnId, 64, true};
                break;
            case Id::Header:
                id = Int{kHeaderId, 64, false};
                break;
            case Id::HeaderSigned:
                id = Int{kHeaderId, 64, true};
                break;
        }
        // The Int carries its signedness along with its bits, so kOwnId held as unsigned doesn't
        // equal the same bits held as signed. A wrong source shows as well, because the own and
        // header ids differ in their last digit.
        EXPECT_EQ(intOf(record, kQZTransactionId), id);

        // Left empty for Code::None, which demands that the key be absent. That is a real check,
        // since fill sets ret and eReturnCode wherever the message has them.
        std::optional<Int> code;
        if (row.code == Code::Ret) code = Int{kRet, 32, true};
        if (row.code == Code::EReturnCode) code = Int{kEReturnCode, 32, true};
        EXPECT_EQ(intOf(record, kQZReturnCode), code);
    }
}

TEST_F(YXInboundDispatchTest, EmptyOrUnparsablePayloadStillReachesTheCase) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::uint64_t transactionId;
    };
    // Kind 4 reads envelope field 5. In the truncated payload 0x08 0x01 is field 1 with value 1,
    // 0x2a is field 5 with a length prefix (5 * 8 + 2 = 42), 0x05 is the length, and 0x08 0x07
    // sets field 1 of the inner message to 7. In the payload of three 0xff bytes the continuation
    // bit is set in each, so not even the first tag is complete and nothing is read.
    const Case cases[] = {
        {"empty", {}, 0},
        {"not an envelope", {0xff, 0xff, 0xff}, 0},
        // version, then activateRes announcing 5 bytes of which 2 arrived: what
        // was read before the cut (ullTransId 7) is kept.
        {"truncated", {0x08, 0x01, 0x2a, 0x05, 0x08, 0x07}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        dispatch(4, c.payload);
        // A failed parse must neither drop the frame nor deliver it twice: the receiver still gets
        // one record, with unset fields reading as zero.
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].operation, "system.onActivationResponse");
        EXPECT_EQ(yx::getInt32(calls_[0].record, kQZReturnCode), 0);
        EXPECT_EQ(yx::getUInt64(calls_[0].record, kQZTransactionId), c.transactionId);
    }
}

TEST_F(YXInboundDispatchTest, TheHeaderKindDecidesNotTheEnvelopeContent) {
    // Only the login answer, the message of kind 8, is filled, but the frame is dispatched as kind
    // 4. A dispatch that went by the content would deliver id 42 to the login operation; reading
    // the unset message of kind 4 gives protobuf's default, id 0.
    quelnet::msg envelope;
    envelope.mutable_stloginres()->set_ulltransid(42);
    envelope.mutable_stloginres()->set_ret(quelnet::retCodes(1));
    dispatch(4, bytesOf(envelope));

    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].operation, "system.onActivationResponse");
    EXPECT_EQ(yx::getUInt64(calls_[0].record, kQZTransactionId), 0u)
        << "read from empty activateRes";
}

TEST_F(YXInboundDispatchTest, RecordsCarryTheTransactionIdAndReturnCodeOfTheirMessage) {
    quelnet::msg answer;  // a response holds its own id, unsigned
    // The id uses all 64 bits: cut to 32 bits it would be 1, and read as signed it would be
    // -4294967295, so either mistake shows.
    answer.mutable_stchatres()->set_ulltransid(0xFFFFFFFF00000001ull);
    answer.mutable_stchatres()->set_ret(quelnet::retCodes(4));
    dispatch(10, bytesOf(answer));

    quelnet::msg pushed;  // a pushed message holds it in its header, signed
    pushed.mutable_stchatreq()->mutable_sthdrs()->set_ulltransid(77);
    dispatch(9, bytesOf(pushed));

    ASSERT_EQ(calls_.size(), 2u);
    const auto* id = yx::find(calls_[0].record, kQZTransactionId);
    // Stops the test before the pointers are dereferenced in the following checks.
    ASSERT_TRUE(id && id->intPtr());
    EXPECT_FALSE(id->intPtr()->isSigned);
    EXPECT_EQ(id->asUInt64(), 0xFFFFFFFF00000001ull);
    EXPECT_EQ(yx::getInt32(calls_[0].record, kQZReturnCode), 4);

    EXPECT_EQ(yx::getInt64(calls_[1].record, kQZTransactionId), 77);
    // find returning null means that the key is absent, which is not the same as a return code of
    // 0.
    EXPECT_EQ(yx::find(calls_[1].record, kQZReturnCode), nullptr) << "chatReq has no ret";
}

TEST_F(YXInboundDispatchTest, ReceiverOfSipEventsAndTypingDependsOnTheMessage) {
    // Each case fills the envelope through a function, since what decides the receiver here is a
    // field inside the message and not the kind alone.
    struct Case {
        const char* name;
        int kind;
        std::function<void(quelnet::msg&)> fill;
        const char* operation;
    };
    // For 191 only a flag that is present and true leads to the system receiver; false and absent
    // are treated alike. For 307 a group id has to be present, not empty and valid text to count
    // as group typing. The byte 0xFF never occurs in UTF-8, so "G\xFF" falls back to the
    // one-to-one operation like a missing id.
    const Case cases[] = {
        {"register event", 191,
         [](quelnet::msg& m) { m.mutable_stsipusereventreq()->set_sregisterevent(true); },
         "system.onSIPUserEvent"},
        {"other event", 191,
         [](quelnet::msg& m) { m.mutable_stsipusereventreq()->set_sregisterevent(false); },
         "call.onCallResponse"},
        {"flag absent", 191, [](quelnet::msg& m) { m.mutable_stsipusereventreq(); },
         "call.onCallResponse"},
        {"group typing", 307,
         [](quelnet::msg& m) { m.mutable_stistypingreq()->set_sgroupid("G1"); },
         "chat.onGroupChatResponse"},
        {"empty group id", 307,
         [](quelnet::msg& m) { m.mutable_stistypingreq()->set_sgroupid(""); },
         "chat.onChatResponse"},
        {"no group id", 307,
         [](quelnet::msg& m) { m.mutable_stistypingreq()->set_bistyping(true); },
         "chat.onChatResponse"},
        {"group id not text", 307,
         [](quelnet::msg& m) { m.mutable_stistypingreq()->set_sgroupid("G\xFF"); },
         "chat.onChatResponse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        quelnet::msg envelope;
        c.fill(envelope);
        dispatch(c.kind, bytesOf(envelope));
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].operation, c.operation);
    }
}

TEST_F(YXInboundDispatchTest, PresenceAnswerGivesOneRecordPerEntryInOrder) {
    // Zero entries must give no call at all, not one empty record. With three entries, each of the
    // three records repeats the transaction id of the answer, 9.
    for (int entries : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << entries << " entries");
        clear();
        quelnet::msg envelope;
        envelope.mutable_stgetpresres()->set_ulltransid(9);
        for (int i = 0; i < entries; ++i)
            envelope.mutable_stgetpresres()->add_stpresence()->set_sphonenum("+1555000" +
                                                                             std::to_string(i));
        dispatch(62, bytesOf(envelope));
        ASSERT_EQ(calls_.size(), static_cast<std::size_t>(entries));
        for (const auto& c : calls_) {
            EXPECT_EQ(c.operation, "chat.onChatResponse");
            EXPECT_EQ(yx::getUInt64(c.record, kQZTransactionId), 9u);
        }
    }
}

TEST_F(YXInboundDispatchTest, UnsetOrExpiredReceiverDropsTheRecordOthersUnaffected) {
    Receivers r = receivers();
    r.contact.reset();  // never set
    {
        // gone is the only owner, so the mock is destroyed at the closing brace while r.sms still
        // refers to it. This differs from the contact receiver, which is empty from the start.
        auto gone = std::make_shared<NiceMock<MockNetworkSMSDelegate>>();
        EXPECT_CALL(*gone, onSMSResponse(_)).Times(0);
        r.sms = gone;
    }  // expired

    // Kinds 20, 32 and 5 belong to the contact receiver, 365 and 366 to the SMS receiver. That
    // calls_ stays empty also proves that no other receiver gets the record in their place.
    for (int kind : {20, 32, 5, 365, 366})
        yx::dispatch::handleAsyncResponse_ofMessageType(r, emptyMessageOfKind(kind), kind);
    EXPECT_TRUE(calls_.empty());

    yx::dispatch::handleAsyncResponse_ofMessageType(r, emptyMessageOfKind(10), 10);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].operation, "chat.onChatResponse");
}

TEST_F(YXInboundDispatchTest, ReceiverIsKeptAliveWhileItRuns) {
    // The receiver's last owner lets go from inside the call, as a session
    // torn down by its own response would.
    auto chat = std::make_shared<NiceMock<MockNetworkChatDelegate>>();
    // Observes the mock without owning it; r.chat doesn't own it either, so the local chat is the
    // sole owner until the dispatch takes its own reference.
    std::weak_ptr<MockNetworkChatDelegate> weak = chat;
    Receivers r;
    r.chat = chat;
    bool ran = false;
    // Resetting chat inside the action leaves the dispatch's reference as the last one. If the
    // dispatch called through the weak reference without holding a shared one, the mock would be
    // destroyed while its own method is still running.
    EXPECT_CALL(*chat, onChatResponse(_)).WillOnce([&](const YXResponse&) {
        chat.reset();
        EXPECT_FALSE(weak.expired()) << "still held by the dispatch";
        ran = true;
    });
    yx::dispatch::handleAsyncResponse_ofMessageType(r, {}, 10);
    EXPECT_TRUE(ran);
    // Once the dispatch has returned, its reference must be gone too; keeping it would extend a
    // receiver's life past that of its owner.
    EXPECT_TRUE(weak.expired());
}

TEST_F(YXInboundDispatchTest, LogsTheEnvelopeTwiceExceptForBrandUrls) {
    // Three sorts of kind: 236 as the exception, 8 as an ordinary handled kind, and 401, which is
    // unhandled but still has its envelope logged both ways.
    for (int kind : {236, 8, 401}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        clear();
        dispatch(kind, emptyMessageOfKind(kind));
        const auto lines = log_.lines();
        // rfind with position 0 matches only at the start of a line. This keeps the two counts
        // apart: the line starting with "New Response Server -> Client " also contains the shorter
        // prefix, but not at its start.
        const auto count = [&](const std::string& prefix) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        };
        EXPECT_EQ(count("New Response Server -> Client "), 1);
        EXPECT_EQ(count("Server -> Client "), kind == 236 ? 0 : 1);
    }
}

// Each frame's text is per-message detail: the default log has none of it.
TEST_F(YXInboundDispatchTest, EnvelopeTextIsLoggedOnlyAtTheVerboseLevel) {
    for (const auto level : {LogCapture::Level::Default, LogCapture::Level::Verbose}) {
        const bool verbose = level == LogCapture::Level::Verbose;
        SCOPED_TRACE(verbose ? "verbose" : "default");
        // A capture with a level of its own, used in place of the fixture's log_ for this check.
        LogCapture log(level);
        dispatch(9, emptyMessageOfKind(9));
        EXPECT_EQ(log.contains("Server -> Client"), verbose);
        // At the default level nothing at all may be logged for the frame, not just no envelope
        // text. Kind 9 is handled, so no line about an unhandled response is expected either.
        EXPECT_EQ(log.lines().empty(), !verbose);
    }
}

TEST_F(YXInboundDispatchTest, LoggedEnvelopeHidesCredentials) {
    quelnet::msg login;
    login.mutable_stloginres()->set_ulltransid(3);
    // The secret values in both messages share the ending "visible-nowhere", so one search per log
    // line finds a leak of any of them.
    login.mutable_stloginres()->set_saccesskey("AKIA-visible-nowhere");
    login.mutable_stloginres()->set_saccesssecret("s3cr3t-visible-nowhere");
    login.mutable_stloginres()->set_sbucketname("bucket-name");
    dispatch(8, bytesOf(login));

    quelnet::msg signup;
    signup.mutable_stsignupres()->set_ssippassword("sip-pw-visible-nowhere");
    dispatch(2, bytesOf(signup));

    const auto lines = log_.lines();
    ASSERT_FALSE(lines.empty());
    bool sawBucket = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("visible-nowhere"), std::string::npos) << line;
        // Collected over all lines, as the bucket name needs to appear in only one. It proves that
        // single fields are hidden, and not that the envelope is missing from the log altogether.
        sawBucket |= line.find("bucket-name") != std::string::npos;
    }
    EXPECT_TRUE(sawBucket) << "other fields stay readable";
    // Hiding fields in the log must not keep the login and signup records from being delivered.
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(YXInboundDispatchTest, KindsWithOwnHandlingPrintTheirConsoleLines) {
    // An empty payload is enough, because these kinds print fixed text. The whole list is
    // compared, so order, the trailing blank after "receiver" and the absence of further lines all
    // count.
    dispatch(53, {});
    dispatch(389, {});
    EXPECT_EQ(console_.lines(), (std::vector<std::string>{
                                    "hanle Asyn response", "E_PULL_MY_GROUP_DETAILS_RQT",
                                    "hanle Asyn response", "E_GET_MUTE_OPTIONS_REQ  receiver "}));
    EXPECT_TRUE(calls_.empty());
}

// An answer's frame carrying `id` where its kind keeps the transaction id: in
// its message or in the message's header.
std::vector<std::uint8_t> answerWithId(int kind, std::uint64_t id) {
    using google::protobuf::FieldDescriptor;
    quelnet::msg envelope;
    envelope.set_uversion(1);
    // The caller must pass a kind that has a message in the envelope: unlike in
    // emptyMessageOfKind, the field is used without a null check.
    const FieldDescriptor* field = quelnet::msg::descriptor()->FindFieldByNumber(kind + 1);
    google::protobuf::Message* m = envelope.GetReflection()->MutableMessage(&envelope, field);
    // If the message has a header, m moves on to it, so the id is set in the header even if the
    // message has an id field of its own.
    if (const FieldDescriptor* h = m->GetDescriptor()->FindFieldByName("stHdrs"))
        m = m->GetReflection()->MutableMessage(m, h);
    const FieldDescriptor* f = m->GetDescriptor()->FindFieldByName("ullTransId");
    // An EXPECT is used because ASSERT can't be used in a function that returns a value; the
    // condition on the next line then avoids setting a field that isn't there.
    EXPECT_TRUE(f) << "kind " << kind << " carries no transaction id";
    if (f) m->GetReflection()->SetUInt64(m, f, id);
    return bytesOf(envelope);
}

// The receivers are mocks that do nothing with what they get: whatever a
// receiver does or forgets, a handled answer ends the request it answers.
class AnswerEndsItsRequestTest : public YXInboundDispatchTest {
  protected:
    // Builds the smallest request the tests need, its kind and optionally a completion handler,
    // and returns the id the registry gave it. That id is what answerWithId then writes into the
    // frame.
    std::uint64_t registerRequest(std::int32_t kind, yx::CompletionHandler handler = nullptr) {
        auto request = std::make_shared<YXRequest>(YXRequest{{kQZMessageType, yx::Value(kind)}});
        if (handler) (*request)[kQZCompletionHandler] = yx::Value(std::move(handler));
        return registry.generateTransactIDForRequest(request);
    }
    void answer(int kind, std::uint64_t id) {
        Receivers r = receivers();
        // The registry is passed as a plain pointer, so it stays owned by the fixture and has to
        // outlive the dispatch call. The inherited dispatch() leaves it null, so tests about
        // ending requests have to go through answer().
        r.registry = &registry;
        yx::dispatch::handleAsyncResponse_ofMessageType(r, answerWithId(kind, id), kind);
    }
    bool registered(std::uint64_t id) const {
        return YXIDGeneratorTestPeer::lookup(registry, id).has_value();
    }
    void advance(std::chrono::seconds s) {
        clock->advance(s);
        // After the clock has moved, the loop is run until it has nothing left to do. The limit of
        // 100 rounds keeps a timer that keeps re-arming itself from hanging the test.
        for (int i = 0; i < 100 && loop.runOnce(); ++i) {
        }
    }

    // The order of these members matters: the loop is built with the clock and the registry with
    // the loop, and they are destroyed in reverse. sentAgain comes before the registry because the
    // callback writes to it.
    std::shared_ptr<yx::platform::ManualTimeSource> clock =
        std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop loop{"registry", clock};
    std::vector<YXRequest> sentAgain;
    YXIDGenerator registry{loop, [this](const YXRequest& r) { sentAgain.push_back(r); }};
};

TEST_F(AnswerEndsItsRequestTest, EachAnswerTakesItsRequestOutOfTheRegistry) {
    struct Case {
        const char* name;
        std::int32_t request;
        std::int32_t answer;
    };
    namespace k = yx::kinds;
    const Case cases[] = {
        {"login", k::kLoginRqt, k::kLoginRsp},
        {"login follow-up: STUN and TURN", k::kGetStunTurnRqt, k::kGetStunTurnRsp},
        {"login follow-up: own profile", k::kGetProfileRqt, k::kGetProfileRsp},
        {"login follow-up: mute options", k::kGetMuteOptionsReq, k::kGetMuteOptionsRes},
        {"login follow-up: blocked numbers", k::kPullBlockContactDetailsReq,
         k::kPullBlockContactDetailsRes},
        {"login follow-up: blocked groups", k::kPullBlockGroupDetailsReq,
         k::kPullBlockGroupDetailsRes},
        {"group list pull", k::kPullMyGroupListRqt, k::kPullMyGroupListRsp},
        {"group details pull", k::kPullMyGroupDetailsRqt, k::kPullMyGroupDetailsRsp},
        {"group deletion", k::kDeleteGroupRqt, k::kDeleteGroupRsp},
        {"group exit", k::kExitFromGroupRqt, k::kExitFromGroupRsp},
        {"chat send", k::kChatRqt, k::kChatRsp},
        {"group chat send", k::kGroupChatRqt, k::kGroupChatRsp},
        {"read receipt", k::kChatReadRqt, k::kChatReadRsp},
        {"SMS send", k::kSmsRqt, k::kSmsRsp},
        {"chat history page", k::kGetChatHistoryListRqt, k::kGetChatHistoryListRsp},
        {"call history page", k::kGetCallHistoryListRqt, k::kGetCallHistoryListRsp},
        {"SMS history page", k::kGetSmsHistoryListRqt, k::kGetSmsHistoryListRsp},
        {"contact discovery batch", k::kIsAppContactRqt, k::kIsAppContactRsp},
        {"presence", k::kGetPresenceRqt, k::kGetPresenceRsp},
        {"profile set", k::kSetProfileRqt, k::kSetProfileRsp},
        {"password change", k::kUpdatePasswordRqt, k::kUpdatePasswordRsp},
        {"user config (answer ignored)", k::kSetUserConfigRqt, k::kSetUserConfigRsp},
        {"a call's answer", k::kDirectAudioVideoCallStartRqt, k::kDirectAudioVideoCallStartRsp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t id = registerRequest(c.request);
        // A second request of the same kind stays open beside the first, so removing requests by
        // kind alone, without comparing the id, would fail. The one registry serves all cases, and
        // these second requests simply stay in it.
        const std::uint64_t other = registerRequest(c.request);
        answer(c.answer, id);
        EXPECT_FALSE(registered(id));
        EXPECT_TRUE(registered(other)) << "only the request answered";
    }
}

TEST_F(AnswerEndsItsRequestTest, WhatIsNoAnswerToTheRequestLeavesIt) {
    struct Case {
        const char* name;
        std::int32_t request;  // registered under the id the frame carries
        std::int32_t frame;
    };
    namespace k = yx::kinds;
    // In each case the id in the frame matches a registered request, so a registry that went by
    // the id alone would drop it wrongly. The first frame even has the kind of the request, but it
    // is itself a request and not an answer; the third is an answer, but to another kind of
    // request.
    const Case cases[] = {
        // Pushed requests carry the sender's ids, which count from 0 as ours do.
        {"a peer's message", k::kChatRqt, k::kChatRqt},
        {"a group event", k::kCreateGroupRqt, k::kUserAddedToGroupRqt},
        {"an answer whose id names a request of another kind", k::kLoginRqt, k::kGetMuteOptionsRes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t id = registerRequest(c.request);
        answer(c.frame, id);
        EXPECT_TRUE(registered(id));
    }
}

// An operation with a completion handler ends in exactly one call of it: an
// answer its receiver did not pass on still leaves the timeout to come.
TEST_F(AnswerEndsItsRequestTest, AHandlerTheAnswerLeftUncalledStillGetsTheTimeout) {
    // Collects one entry per call of the handler, 0 for a call without an error, so both the
    // number of calls and their outcome can be compared at the end.
    std::vector<std::int64_t> codes;
    const std::uint64_t id = registerRequest(
        yx::kinds::kSetProfileRqt,
        [&](const yx::Dictionary&, const yx::Error* e) { codes.push_back(e ? e->code : 0); });
    // The mock doesn't call the handler, so the request is gone from the registry while its caller
    // has still heard nothing.
    answer(yx::kinds::kSetProfileRsp, id);
    EXPECT_FALSE(registered(id));
    // The first step reaches the timeout and calls the handler with code 408. The second waits
    // just as long again to show that no other call follows.
    advance(std::chrono::seconds(YXIDGenerator::kCompletionTimeoutSeconds));
    advance(std::chrono::seconds(YXIDGenerator::kCompletionTimeoutSeconds));
    EXPECT_EQ(codes, std::vector<std::int64_t>{408});
    // The request was answered, so the timeout may only report to the handler and must not cause
    // the request to be sent once more.
    EXPECT_TRUE(sentAgain.empty());
}

}  // namespace

namespace {

TEST(YXInboundDispatchInstall, LinkFramesReachTheLinksCurrentReceivers) {
    // The link gets this object by pointer. Being declared first, it is destroyed after the link.
    yx::platform::NotificationCenter center;
    yx::LinkCollaborators c;
    c.endpoint = [] { return yx::platform::TlsEndpoint{"svc.example.test", 4443, ""}; };
    c.applicationName = [] { return std::string("Demo"); };
    c.reachabilityStatus = [] { return YXNetworkStatusWiFi; };
    c.notificationCenter = &center;
    auto network = std::make_shared<YXNetwork>(c);

    // Without an installed handler the frame must simply be ignored, so a link can receive before
    // its setup is complete.
    network->handleAsyncResponse_ofMessageType({}, 10);  // no handler yet: dropped

    yx::dispatch::installInboundDispatch(*network);
    auto chat = std::make_shared<NiceMock<MockNetworkChatDelegate>>();
    auto system = std::make_shared<NiceMock<MockSystemDelegate>>();
    // The delegates are set after the installation on purpose: the installed handler must not have
    // taken a copy of the still unset receivers.
    network->setChatDelegate(chat);
    network->setSystemDelegate(system);

    // SaveArg copies the record during the call, so it can be examined after the frame has been
    // handled. The action keeps a pointer to this variable, which therefore has to exist for as
    // long as the mock may be called.
    YXResponse record;
    EXPECT_CALL(*chat, onChatResponse(_)).WillOnce(SaveArg<0>(&record));
    EXPECT_CALL(*system, onLoginResponse(_)).Times(1);
    quelnet::msg answer;
    answer.mutable_stchatres()->set_ulltransid(12);
    network->handleAsyncResponse_ofMessageType(bytesOf(answer), 10);
    network->handleAsyncResponse_ofMessageType({}, 8);
    EXPECT_EQ(yx::getUInt64(record, kQZTransactionId), 12u);

    // Receivers are read at each frame: a replaced one gets the next frame.
    auto replacement = std::make_shared<NiceMock<MockNetworkChatDelegate>>();
    network->setChatDelegate(replacement);
    EXPECT_CALL(*replacement, onChatResponse(_)).Times(1);
    // The first chat mock allows a single call, already used up, so this frame would also fail the
    // test if it still went to the old receiver.
    network->handleAsyncResponse_ofMessageType({}, 10);
}

}  // namespace
