// The inbound dispatch: each received frame to one record for one receiver.

#include "dispatch/YXInboundDispatch.h"

#include "dispatch/AnswerDoor.h"
#include "dispatch/CallKinds.h"
#include "dispatch/MediaOnOff.h"
#include "dispatch/ResponseDecoders.h"
#include "dispatch/YXLinkDelegates.h"

#include "link/AnswerKinds.h"
#include "link/YXIDGenerator.h"
#include "link/YXNetworkConnection.h"
#include "proto/MessageKinds.h"
#include "proto/Wire.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "quelnet_client_message.pb.h"

#include <array>
#include <initializer_list>
#include <limits>
#include <string>

namespace yx::dispatch {
namespace {

// What lets a case meet an answer with its request: made by the frame handler alone.
using Key = AnswerDoor::Key;

// One kind's handling: builds its record(s) and calls its receiver.
using Case = void (*)(const Receivers& receivers, const quelnet::msg& envelope, std::int32_t kind,
                      const Key& key);

constexpr std::int32_t kKindLimit = quelnet::E_MSG_TYPE_END;  // kinds with a case are below it

template <typename T>
struct ClassOf;
template <typename D>
struct ClassOf<void (D::*)(Answer)> {
    using type = D;
};

// Whether a record of `kind` that met no request is dropped: a kind the
// service sends only as an answer then answers nothing of ours. Without a
// registry (a dispatch that ends no requests) nothing is met and nothing dropped.
bool unmetIsDropped(const Receivers& r, std::int32_t kind) {
    return r.registry && isAnswerOnly(kind);
}

template <typename D>
std::shared_ptr<D> receiverOf(const Receivers& r) {
    if constexpr (std::is_same_v<D, SystemDelegate>)
        return r.system.lock();
    else if constexpr (std::is_same_v<D, ContactResponseDelegate>)
        return r.contact.lock();
    else if constexpr (std::is_same_v<D, NetworkChatDelegate>)
        return r.chat.lock();
    else if constexpr (std::is_same_v<D, NetworkCallDelegate>)
        return r.call.lock();
    else
        return r.sms.lock();
}

// The case of a kind with one fixed receiver operation; the record comes from
// the kind's decoder. The receiver is held for the duration of the call, so it
// cannot go away while it runs.
template <auto Operation>
void deliver(const Receivers& receivers, const quelnet::msg& envelope, std::int32_t kind,
             const Key& key) {
    using D = typename ClassOf<decltype(Operation)>::type;
    Answer record(decodeRecord(envelope, kind));
    // Met before the receiver is looked for: an answer whose receiver is gone
    // still ends its request (its handler is then called with the cancellation).
    // A kind that is only ever an answer and meets no request answers nothing
    // of ours: no receiver takes it for a push.
    if (!AnswerDoor::meet(key, receivers.registry, record, kind) && unmetIsDropped(receivers, kind))
        return;
    auto receiver = receiverOf<D>(receivers);
    if (!receiver) return;
    ((*receiver).*Operation)(std::move(record));
}

// 9 and 10: the chat receiver's call is followed by a console line of its own.
void chatMessage(const Receivers& receivers, const quelnet::msg& envelope, std::int32_t kind,
                 const Key& key) {
    deliver<&NetworkChatDelegate::onChatResponse>(receivers, envelope, kind, key);
    yx::platform::console("handleAsyncResponse  E_CHAT_RQT end point");
}

void chatAnswer(const Receivers& receivers, const quelnet::msg& envelope, std::int32_t kind,
                const Key& key) {
    deliver<&NetworkChatDelegate::onChatResponse>(receivers, envelope, kind, key);
    yx::platform::console("handleAsyncResponse  E_CHAT_RSP end point");
}

// 62: one record per presence entry; none for an empty list.
void presenceAnswer(const Receivers& receivers, const quelnet::msg& envelope, std::int32_t kind,
                    const Key& key) {
    // One request, met once, goes with each entry's record; its completion
    // with the first.
    auto answered = AnswerDoor::take(key, receivers.registry, decodeRecord(envelope, kind), kind);
    if (!answered && unmetIsDropped(receivers, kind)) return;
    auto receiver = receivers.chat.lock();
    if (!receiver) return;
    for (YXResponse& record : presenceEntryRecords(envelope, kind)) {
        Answer answer(std::move(record));
        if (answered) {
            AnswerDoor::attach(key, answer, answered->request);
            answer.completion = std::move(answered->completion);
        }
        receiver->onChatResponse(std::move(answer));
    }
}

// 191: register events go to the client, other SIP events to the call registry.
void sipUserEvent(const Receivers& receivers, const quelnet::msg& envelope, std::int32_t kind,
                  const Key& key) {
    if (envelope.stsipusereventreq().sregisterevent())
        deliver<&SystemDelegate::onSIPUserEvent>(receivers, envelope, kind, key);
    else
        deliver<&NetworkCallDelegate::onCallResponse>(receivers, envelope, kind, key);
}

// 307: typing in a group goes to the group chat, otherwise to the one-to-one chat.
// A group id that is not text counts as none, as its record leaves it out.
void typing(const Receivers& receivers, const quelnet::msg& envelope, std::int32_t kind,
            const Key& key) {
    const auto& request = envelope.stistypingreq();
    if (request.has_sgroupid() && !request.sgroupid().empty() && isValidUtf8(request.sgroupid()))
        deliver<&NetworkChatDelegate::onGroupChatResponse>(receivers, envelope, kind, key);
    else
        deliver<&NetworkChatDelegate::onChatResponse>(receivers, envelope, kind, key);
}

void pullMyGroupDetailsRequest(const Receivers&, const quelnet::msg&, std::int32_t, const Key&) {
    yx::platform::console("E_PULL_MY_GROUP_DETAILS_RQT");
}

// 389: no receiver takes its record, so none is built.
void getMuteOptionsRequest(const Receivers&, const quelnet::msg&, std::int32_t, const Key&) {
    yx::platform::console("E_GET_MUTE_OPTIONS_REQ  receiver ");
}

// Kinds accepted and ignored: no receiver, no log line of their own.
void ignore(const Receivers&, const quelnet::msg&, std::int32_t, const Key&) {}

// The media on/off exchange, answered by the dispatch itself (MediaOnOff.h).
template <void (*Handle)(const Receivers&, const quelnet::msg&, std::int32_t)>
void mediaOnOff(const Receivers& receivers, const quelnet::msg& envelope, std::int32_t kind,
                const Key&) {
    Handle(receivers, envelope, kind);
}

struct CaseTable {
    std::array<Case, kKindLimit> cases{};
    // The kinds whose case hands no record to a receiver: an answer among them
    // meets its request here all the same, and nobody reads it.
    std::array<bool, kKindLimit> silent{};

    constexpr void set(std::initializer_list<std::int32_t> kinds, Case c, bool quiet = false) {
        for (auto k : kinds) {
            cases[static_cast<std::size_t>(k)] = c;
            silent[static_cast<std::size_t>(k)] = quiet;
        }
    }
};

constexpr CaseTable makeCases() {
    CaseTable t;
    // Account, SIP, history and profile records: the client.
    t.set({2}, deliver<&SystemDelegate::onSignupResponse>);
    t.set({4}, deliver<&SystemDelegate::onActivationResponse>);
    t.set({8}, deliver<&SystemDelegate::onLoginResponse>);
    t.set({64}, deliver<&SystemDelegate::onSetProfileResponse>);
    t.set({83}, deliver<&SystemDelegate::onPendingNotification>);
    t.set({190}, deliver<&SystemDelegate::onSIPRegisterResponse>);
    t.set({216}, deliver<&SystemDelegate::onSIPBrandName>);
    t.set({236}, deliver<&SystemDelegate::onSIPBrandUrls>);
    t.set({292}, deliver<&SystemDelegate::onLogoutResponse>);
    t.set({298}, deliver<&SystemDelegate::onChatHistoryResponse>);
    t.set({300}, deliver<&SystemDelegate::onCallHistoryResponse>);
    t.set({310}, deliver<&SystemDelegate::onUpdatePasswordResponse>);
    t.set({311}, deliver<&SystemDelegate::onLoginElseWhereNotificationRequest>);
    t.set({313}, deliver<&SystemDelegate::onCallSyncInfo>);
    t.set({318}, deliver<&SystemDelegate::onSTUNTURNInfoResponse>);
    t.set({342}, deliver<&SystemDelegate::onDeleteUserFromDeviceResponse>);
    t.set({346}, deliver<&SystemDelegate::onResendActivationCodeResponse>);
    t.set({348}, deliver<&SystemDelegate::onSetCallRecordingFilenameResponse>);
    t.set({374}, deliver<&SystemDelegate::onSMSHistoryResponse>);

    // Contacts, profiles, presence changes and groups: the contact store.
    t.set({5}, deliver<&ContactResponseDelegate::onUserJoinedRequest>);
    t.set({20, 22, 26, 28, 30}, deliver<&ContactResponseDelegate::onContactResponse>);
    t.set({32, 33, 34, 36, 38, 40, 42, 44,  46,  47,  49,  52,  54,
           68, 69, 72, 73, 75, 77, 79, 325, 326, 393, 394, 398, 400},
          deliver<&ContactResponseDelegate::onContactGroupResponse>);
    t.set({66}, deliver<&ContactResponseDelegate::onGetProfileResponse>);
    t.set({81}, deliver<&ContactResponseDelegate::onProfileUpdatedRequest>);
    t.set({293}, deliver<&ContactResponseDelegate::onPresenceUpdateRequest>);

    // Chat, presence answers and mute options: the session registry.
    t.set({9, 10, 11, 12, 13, 14, 361, 362, 388, 390, 391},
          deliver<&NetworkChatDelegate::onChatResponse>);
    t.set({9}, chatMessage);
    t.set({10}, chatAnswer);
    t.set({62}, presenceAnswer);
    t.set({55, 56, 57, 58, 59, 60, 375, 376}, deliver<&NetworkChatDelegate::onGroupChatResponse>);
    t.set({319, 321, 323}, deliver<&NetworkChatDelegate::onSelfChatRequest>);
    t.set({331, 333, 335}, deliver<&NetworkChatDelegate::onSelfGroupChatResponse>);
    t.set({307}, typing);

    // Calls.
    for (const CallKind& row : kCallKinds)
        if (row.has(kToCalls)) t.set({row.kind}, deliver<&NetworkCallDelegate::onCallResponse>);
    t.set({191}, sipUserEvent);

    // SMS.
    t.set({365, 366, 369}, deliver<&NetworkSMSDelegate::onSMSResponse>);

    // Handled here without a receiver.
    t.set({349}, mediaOnOff<mediaOnOffRequest>, true);
    t.set({350}, mediaOnOff<mediaOnOffResponse>, true);
    t.set({351}, mediaOnOff<mediaOnOffAcknowledgement>, true);
    t.set({53}, pullMyGroupDetailsRequest, true);
    t.set({389}, getMuteOptionsRequest, true);
    t.set({86, 252, 296, 308, 382, 384}, ignore, true);
    return t;
}

constexpr CaseTable kCases = makeCases();

// The record an answer that no receiver reads meets its request with: its
// decoder's, with the id the answer carries (in its message or its header)
// where the decoder keeps none.
YXResponse unreadAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    YXResponse record = decodeRecord(envelope, kind);
    record[kQZMessageType] = kind;
    if (yx::find(record, kQZTransactionId)) return record;
    for (unsigned where : {key::id, key::headerId}) {
        const YXResponse keys = decodeCommonKeys(envelope, kind, where);
        if (const yx::Value* id = yx::find(keys, kQZTransactionId)) {
            record[kQZTransactionId] = *id;
            break;
        }
    }
    return record;
}

Case caseOf(std::int32_t kind) {
    // Kind 1 and everything below it only ever go from client to server.
    if (kind < 2 || kind >= kKindLimit) return nullptr;
    return kCases.cases[static_cast<std::size_t>(kind)];
}

}  // namespace

bool isHandledKind(std::int32_t kind) {
    return caseOf(kind) != nullptr;
}

void installInboundDispatch(YXNetwork& network, YXIDGenerator* registry,
                            std::function<void(const YXRequest&)> acknowledge) {
    network.setInboundHandler(
        [registry, acknowledge = std::move(acknowledge)](
            YXNetwork& link, std::span<const std::uint8_t> payload, std::int32_t kind) {
            handleInboundFrame(link, payload, kind, registry, acknowledge);
        });
}

void handleInboundFrame(YXNetwork& network, std::span<const std::uint8_t> payload,
                        std::int32_t kind, YXIDGenerator* registry,
                        const std::function<void(const YXRequest&)>& acknowledge) {
    // Taken afresh for each frame: a receiver replaced between frames gets the next one.
    const Receivers receivers{
        network.systemDelegate(),
        network.contactDelegate(),
        network.chatDelegate(),
        network.callDelegate(),
        network.smsDelegate(),
        [&network](const YXRequest& request) { network.sendAsyncRequest(request); },
        acknowledge,
        &network,
        nullptr,
        registry,
    };
    handleAsyncResponse_ofMessageType(receivers, payload, kind);
}

void handleAsyncResponse_ofMessageType(const Receivers& receivers,
                                       std::span<const std::uint8_t> payload, std::int32_t kind) {
    yx::platform::console("hanle Asyn response");

    // Whatever parses is kept: a truncated or foreign payload still reaches
    // its kind's case, which then reads defaults. The header's kind decides.
    quelnet::msg envelope;
    if (payload.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        (void)envelope.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size()));

    if (yx::log::verboseEnabled()) {
        const std::string text = wire::redactedDebugString(envelope);
        if (kind != quelnet::E_GET_BRAND_PIN_URLS_RSP)
            YX_LOG_VERBOSE("Server -> Client %s %d", text.c_str(), kind);
        YX_LOG_VERBOSE("New Response Server -> Client %s %d", text.c_str(), kind);
    }

    // The one key to the answer door: its cases meet answers with requests; no
    // receiver they call gets it.
    const AnswerDoor::Key key;
    Case c = caseOf(kind);
    if (!c) {
        YX_LOG("Error: unhandled response %d", kind);
        return;
    }
    // An answer no receiver reads still ends its request here (and one that
    // meets none is dropped); the others meet theirs as their case builds the
    // record.
    if (kCases.silent[static_cast<std::size_t>(kind)] &&
        !AnswerDoor::take(key, receivers.registry, unreadAnswer(envelope, kind), kind) &&
        unmetIsDropped(receivers, kind))
        return;
    c(receivers, envelope, kind, key);
}

}  // namespace yx::dispatch
