// Session registry and routing.
//
// Lock: `mutex` guards the four maps and the installed factories. It is taken
// through LockedLogging (map dumps are logged under it) and released before any
// session is called, a request is sent or a factory's session gets a message.

#include "YXSessionController.h"

#include <YXKeys.h>
#include <yx/Log.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/SessionControllerRoute.h"
#include "dispatch/AnswerDoor.h"
#include "dispatch/CallKinds.h"
#include "link/QuietAck.h"
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"
#include "rtc/RtcLog.h"
#include "store/InboundGate.h"

namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;
using yx::dispatch::CallKind;
using yx::dispatch::callKind;
using yx::dispatch::isCallKind;
using yx::dispatch::kAckEchoesPeer;
using yx::dispatch::kAnswersOurs;
using yx::dispatch::kAppToApp;

namespace {

// The acknowledgements the registry sends for a call that is gone, which store
// nothing; the table's every one is among them.
template <std::int32_t... Kinds>
struct QuietKinds {
    static std::optional<yx::QuietAck> take(YXRequest frame) {
        return yx::QuietAck::oneOf<Kinds...>(std::move(frame));
    }
    // The fold is worked out at compile time, which the static_assert below depends on; with an
    // empty list it gives false.
    static constexpr bool has(std::int32_t kind) { return ((kind == Kinds) || ...); }
};
using RegistryAcks =
    QuietKinds<kinds::kSendIceCandidatesInIncomingCallRsp, kinds::kIncomingCallEndedRsp,
               kinds::kDirectAudioVideoCallAnswerRsp, kinds::kDirectAudioVideoCallEndRsp,
               kinds::kSendIceCandidatesInDirectAvCallRsp, kinds::kDirectAvCallHoldUnholdRsp,
               kinds::kDirectAvCallHoldUnholdAckRsp>;
// Ties the call table to the list above when compiling: a new row whose acknowledgement is missing
// from RegistryAcks stops the build, rather than leaving sendAcknowledgment with a kind that its
// list does not name. A registryAck of 0 means that the row has none.
static_assert([] {
    for (const CallKind& row : yx::dispatch::callkind_rows::kRows)
        if (row.registryAck != 0 && !RegistryAcks::has(row.registryAck)) return false;
    return true;
}());

// The transparent comparison lets lookup search with a string_view without building a string
// first.
template <typename T>
using SessionMap = std::map<std::string, std::shared_ptr<T>, std::less<>>;

// Lists the keys in sorted order, for example {"a"; "b"}, or {} for an empty map. It walks the
// map, so the caller must hold the mutex.
template <typename T>
std::string describeKeys(const SessionMap<T>& map) {
    std::string out = "{";
    for (const auto& [key, value] : map) {
        // The text starts as one brace, so a length above 1 means that a key has already been
        // written and a separator is due.
        if (out.size() > 1) out += "; ";
        out += '"' + key + '"';
    }
    return out + "}";
}

// Removes each entry that holds the object, since one session may be registered under several
// keys. Only addresses are compared; the object itself is not read. The caller holds the mutex.
template <typename T>
void eraseValue(SessionMap<T>& map, const void* object) {
    std::erase_if(map, [object](const auto& kv) { return kv.second.get() == object; });
}

// Returns a copy of the shared_ptr, so the session stays alive after the caller, who must hold the
// mutex here, lets go of it. An empty or unknown key gives null.
template <typename T>
std::shared_ptr<T> lookup(const SessionMap<T>& map, std::string_view key) {
    if (key.empty()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

// A non-empty text value under `key`; an empty text counts as absent.
std::optional<std::string> routingKey(const yx::Dictionary& d, std::string_view key) {
    auto v = yx::getString(d, key);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

// Empty when the message carries no readable type; the callers then go on with kind 0.
std::optional<std::int64_t> kindOf(const YXResponse& r) {
    return yx::getInt64(r, kQZMessageType);
}

// The five chat and SMS routes differ only in these columns.
enum class Family { Chat, GroupChat, SelfChat, SelfGroupChat, Sms };

struct Route {
    // The message field whose text names the conversation, and so the session's key in the map.
    const char* keyName;
    // The kinds that may create a session when the key has none. Other kinds reach a session only
    // if it is already open.
    std::vector<std::int64_t> opening;
    // Start of the log line written when our own request cannot supply the key either.
    const char* notLogged;
};

// The tables are function-local statics: each is built once, on first use and safely across
// threads, and the returned reference stays valid afterwards.
const Route& routeOf(Family f) {
    static const Route chat{kQZRemoteNumber,
                            {kinds::kChatRqt, kinds::kChatDeliveryRqt, kinds::kChatReadRqt,
                             kinds::kIsTypingRqt, kinds::kChatDeleteRqt},
                            "ERROR : Transaction not logged for chat message "};
    // The typing kind stands in this list and in the chat list, so a kind alone does not tell the
    // family; the entry point that received the message does.
    static const Route group{
        kQZGroupID,
        {kinds::kGroupChatRqt, kinds::kGroupChatDeliveryRqt, kinds::kGroupChatReadRqt,
         kinds::kIsTypingRqt, kinds::kGroupChatDeleteRqt},
        "ERROR : Transaction not logged for group chat message "};
    // No typing or delete kind is listed for the two self families, so such a message would not
    // open a session there.
    static const Route self{
        kQZRemoteNumber,
        {kinds::kSelfChatRqt, kinds::kSelfChatDeliveryRqt, kinds::kSelfChatReadRqt},
        "ERROR : Transaction not logged for self chat message "};
    static const Route selfGroup{
        kQZGroupID,
        {kinds::kSelfGroupChatRqt, kinds::kSelfGroupChatDeliveryRqt, kinds::kSelfGroupChatReadRqt},
        "ERROR : Transaction not logged for self group chat message "};
    static const Route sms{kQZRemoteNumber,
                           {kinds::kSmsRqt, kinds::kSmsStatusRqt},
                           "ERROR : Transaction not logged for chat message "};
    switch (f) {
        case Family::Chat:
            return chat;
        case Family::GroupChat:
            return group;
        case Family::SelfChat:
            return self;
        case Family::SelfGroupChat:
            return selfGroup;
        case Family::Sms:
            break;
    }
    // Sms arrives here through its break, as would a value outside the enum, so each path returns
    // a route.
    return sms;
}

}  // namespace

struct YXSessionController::Impl {
    Impl(YXIDGenerator& r, RequestSender s) : registry(r), sender(std::move(s)) {}

    YXIDGenerator& registry;
    // Fixed at construction, which is why it is read without the mutex, unlike the acknowledgement
    // route.
    const RequestSender sender;

    // Mutable because const queries lock it too. It is not recursive: code that runs while it is
    // held, factories included, must not call a controller method that takes it.
    mutable std::mutex mutex;
    // Keyed by stream ID. Entries are never null, as each insertion checks first, and the call
    // queries below dereference them on that ground. An entry keeps its session alive until it is
    // deregistered or replaced.
    SessionMap<XYCallSession> callMap;
    // Holds one-to-one and group conversations alike, keyed by remote number or group ID.
    SessionMap<XYChatDelegate> chatMap;
    // Filled by registration alone; the message routing in this class does not look here.
    SessionMap<XYChatDelegate> statusMap;
    SessionMap<XYSmsDelegate> smsMap;
    // The factories may be unset. A message that needs a missing one is logged and dropped.
    ChatFactory chatByNumber;
    ChatFactory chatByGroup;
    SmsFactory smsFactory;
    CallFactory incomingCall;
    PeerConnectionFactoryMaker peerMaker;
    yx::AcknowledgementSender acknowledge;  // under mutex

    // Separate from the mutex, so that a slow peer factory maker does not hold up the registry.
    std::once_flag peerOnce;
    std::shared_ptr<XYPeerConnectionFactory> peerFactory;

    // The key the request of ours that this message answers carried; nullopt
    // (and the log line) when it answers none or that request carries no key.
    // Only a request the message answers counts: a pushed record's id is its
    // sender's and may name any request of ours.
    std::optional<std::string> keyFromRequest(const YXResponse& r, const char* keyName,
                                              const char* notLogged) const {
        const YXRequest* request = yx::dispatch::answeredRequest(r);
        // A message's words are private: the line names its keys, not its text.
        const auto isText = [](std::string_view k) {
            return k == kQZChatMessage || k == kQZCaptionMessage;
        };
        if (!request) {
            YX_LOG("%s%s", notLogged, yx::describe(r, isText).c_str());
            return std::nullopt;
        }
        auto key = routingKey(*request, keyName);
        if (!key) YX_LOG("%s%s", notLogged, yx::describe(r, isText).c_str());
        return key;
    }

    void send(const YXRequest& request) const {
        if (sender) sender(request);
    }

    // Returns the session under the key, making and storing it if there is none. Search and
    // creation share one lock, so two threads with the same new key end up with one session. The
    // price is that `make` runs under the mutex and must not call back into the controller.
    template <typename T, typename Make>
    std::shared_ptr<T> findOrCreate(SessionMap<T>& map, const std::string& key, const Make& make) {
        if (key.empty() || !make) return nullptr;
        yx::log::LockedLogging lock(mutex);
        auto& slot = map[key];
        if (!slot) slot = make(key);
        // A factory may return null. Its slot is removed so that lookups and key dumps do not meet
        // a key without a session.
        if (!slot) map.erase(key);
        // Searched again because `slot` dangles once its entry has been erased.
        auto it = map.find(key);
        return it == map.end() ? nullptr : it->second;
    }

    void routeChat(Family family, yx::dispatch::Answer response);
    // A message pushed without the key of its conversation (its sender, or
    // its group): acknowledged and dropped, logged. Unacknowledged, the
    // service would deliver it again at every login, with nowhere to store it.
    void dropWithoutKey(const YXResponse& response, std::int64_t kind);
    // Returns without a session call when no key or no session is found; routeChat carries on and
    // ends the handler in those cases too.
    void deliverChat(Family family, bool opens, const YXResponse& response);
};

YXSessionController::YXSessionController(YXIDGenerator& registry, RequestSender sender)
    : impl_(std::make_unique<Impl>(registry, std::move(sender))) {
    // The engine logs errors only until a peer connection asks for more.
    yx::rtc::setMinDebugLogLevel(yx::rtc::LogSeverity::Error);
}

// Defaulted here, where Impl is a complete type, as unique_ptr needs in order to delete it.
YXSessionController::~YXSessionController() = default;

// Chat and SMS factories are copied out under the same mutex before use, so a replacement counts
// from the next message on, while one being routed may still use the old factory.
void YXSessionController::setChatByNumberFactory(ChatFactory f) {
    std::lock_guard lock(impl_->mutex);
    impl_->chatByNumber = std::move(f);
}
void YXSessionController::setChatByGroupFactory(ChatFactory f) {
    std::lock_guard lock(impl_->mutex);
    impl_->chatByGroup = std::move(f);
}
void YXSessionController::setSmsFactory(SmsFactory f) {
    std::lock_guard lock(impl_->mutex);
    impl_->smsFactory = std::move(f);
}
// Unlike the chat factories this one takes no key: onCallResponse files the new session under the
// stream ID itself. It runs with the mutex held.
void YXSessionController::setIncomingCallFactory(CallFactory f) {
    std::lock_guard lock(impl_->mutex);
    impl_->incomingCall = std::move(f);
}
// Has an effect only until the first peer connection factory has been made; the maker is not run
// again after that.
void YXSessionController::setPeerConnectionFactoryMaker(PeerConnectionFactoryMaker f) {
    std::lock_guard lock(impl_->mutex);
    impl_->peerMaker = std::move(f);
}

// Copies the function out of the route, so the route object need not outlive the call.
void YXSessionController::setAcknowledgementRoute(const AcknowledgementRoute& route) {
    std::lock_guard lock(impl_->mutex);
    impl_->acknowledge = route.acknowledge;
}

// ---- Registry

int YXSessionController::registerCallObject_forNumber(std::shared_ptr<XYCallSession> call,
                                                      std::string_view callID) {
    // An empty ID or a null call is ignored, and the result is 0 either way, so it does not tell
    // the caller whether anything was stored.
    if (callID.empty() || !call) return 0;
    yx::log::LockedLogging lock(impl_->mutex);
    // A later registration under the same ID replaces the earlier session.
    impl_->callMap.insert_or_assign(std::string(callID), std::move(call));
    YX_LOG("::VUDEVE:: Call Map while registering Call Object is %s ::VUDEVE::",
           describeKeys(impl_->callMap).c_str());
    return 0;
}

// Drops the session under each ID it was registered with; a session that is not in the map changes
// nothing.
void YXSessionController::deregisterCallObject(const XYCallSession* call) {
    yx::log::LockedLogging lock(impl_->mutex);
    YX_LOG(
        "::VUDEVE:: Count of Call Map and Call Map BEFORE Deregistering is %lu and %s ::VUDEVE::",
        static_cast<unsigned long>(impl_->callMap.size()), describeKeys(impl_->callMap).c_str());
    eraseValue(impl_->callMap, call);
    YX_LOG("::VUDEVE:: Count of Call Map and Call Map AFTER Deregistering is %lu and %s ::VUDEVE::",
           static_cast<unsigned long>(impl_->callMap.size()), describeKeys(impl_->callMap).c_str());
}

std::shared_ptr<XYCallSession> YXSessionController::callSessionForNumber(
    std::string_view callID) const {
    std::lock_guard lock(impl_->mutex);
    return lookup(impl_->callMap, callID);
}

// Stores into the map that routing searches, so a session registered by the host receives the
// messages for its key and no factory is run for it.
int YXSessionController::registerChatObject_forNumber(std::shared_ptr<XYChatDelegate> chat,
                                                      std::string_view key) {
    if (key.empty() || !chat) return 0;
    std::lock_guard lock(impl_->mutex);
    impl_->chatMap.insert_or_assign(std::string(key), std::move(chat));
    return 0;
}
void YXSessionController::deregisterChatObject(const XYChatDelegate* chat) {
    std::lock_guard lock(impl_->mutex);
    eraseValue(impl_->chatMap, chat);
}
std::shared_ptr<XYChatDelegate> YXSessionController::chatSessionForNumber(
    std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    return lookup(impl_->chatMap, key);
}

// Kept apart from the chats, so one key can have a chat and a status session at the same time.
int YXSessionController::registerStatusObject_forNumber(std::shared_ptr<XYChatDelegate> status,
                                                        std::string_view key) {
    if (key.empty() || !status) return 0;
    std::lock_guard lock(impl_->mutex);
    impl_->statusMap.insert_or_assign(std::string(key), std::move(status));
    return 0;
}
void YXSessionController::deregisterStatusObject(const XYChatDelegate* status) {
    std::lock_guard lock(impl_->mutex);
    eraseValue(impl_->statusMap, status);
}
std::shared_ptr<XYChatDelegate> YXSessionController::statusSessionForNumber(
    std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    return lookup(impl_->statusMap, key);
}

int YXSessionController::registerSMSObject_forNumber(std::shared_ptr<XYSmsDelegate> sms,
                                                     std::string_view number) {
    if (number.empty() || !sms) return 0;
    std::lock_guard lock(impl_->mutex);
    impl_->smsMap.insert_or_assign(std::string(number), std::move(sms));
    return 0;
}
void YXSessionController::deregisterSMSObject(const XYSmsDelegate* sms) {
    std::lock_guard lock(impl_->mutex);
    eraseValue(impl_->smsMap, sms);
}
std::shared_ptr<XYSmsDelegate> YXSessionController::smsSessionForNumber(
    std::string_view number) const {
    std::lock_guard lock(impl_->mutex);
    return lookup(impl_->smsMap, number);
}

// Drops chats, statuses and SMS sessions together under one lock, so no other thread sees only
// some of them gone. Calls are left registered.
void YXSessionController::forgetConversations() {
    // Declared before the locked block, so they are destroyed after the mutex is free. Swapping
    // moves the whole content out without destroying a session.
    SessionMap<XYChatDelegate> chats, statuses;
    SessionMap<XYSmsDelegate> sms;
    {
        std::lock_guard lock(impl_->mutex);
        chats.swap(impl_->chatMap);
        statuses.swap(impl_->statusMap);
        sms.swap(impl_->smsMap);
    }
    // Let go here, outside the lock: a session's destructor may deregister itself.
}

// The caller's factory is used only if the key has no session yet; the installed factories are not
// consulted.
std::shared_ptr<XYChatDelegate> YXSessionController::chatSessionForNumber_orCreate(
    std::string_view key, const ChatFactory& make) {
    return impl_->findOrCreate(impl_->chatMap, std::string(key), make);
}

std::shared_ptr<XYChatDelegate> YXSessionController::openChatSession(std::string_view key,
                                                                     bool group) {
    ChatFactory make;
    {
        // The factory is copied and the lock released first, because findOrCreate takes the same
        // mutex. Both kinds share chatMap, so a session already under the key is returned whatever
        // `group` says.
        std::lock_guard lock(impl_->mutex);
        make = group ? impl_->chatByGroup : impl_->chatByNumber;
    }
    return impl_->findOrCreate(impl_->chatMap, std::string(key), make);
}

std::shared_ptr<XYSmsDelegate> YXSessionController::smsSessionForNumber_orCreate(
    std::string_view number, const SmsFactory& make) {
    return impl_->findOrCreate(impl_->smsMap, std::string(number), make);
}

// ---- Call queries

std::shared_ptr<XYPeerConnectionFactory> YXSessionController::getPeerConnectionFactory() {
    PeerConnectionFactoryMaker maker;
    {
        std::lock_guard lock(impl_->mutex);
        maker = impl_->peerMaker;
    }
    // Threads that arrive together wait for one maker run and share its result. With no maker
    // installed the flag is not used up, so a later call can still make the factory. A maker that
    // returns null does use it up, and null is then the lasting answer.
    if (maker) std::call_once(impl_->peerOnce, [&] { impl_->peerFactory = maker(); });
    return impl_->peerFactory;
}

namespace {
// The calls, copied out so that their states are read without the mutex.
std::vector<std::shared_ptr<XYCallSession>> snapshot(std::mutex& m,
                                                     const SessionMap<XYCallSession>& map) {
    std::lock_guard lock(m);
    std::vector<std::shared_ptr<XYCallSession>> out;
    for (const auto& [key, call] : map) out.push_back(call);
    return out;
}
}  // namespace

std::vector<std::shared_ptr<XYCallSession>> YXSessionController::callSessions() const {
    return snapshot(impl_->mutex, impl_->callMap);
}

// Counts a call in whatever state other than 0. The states are read after the mutex is released,
// so the answer may be out of date by the time the caller acts on it.
bool YXSessionController::isActiveCallExists() const {
    auto calls = snapshot(impl_->mutex, impl_->callMap);
    return std::any_of(calls.begin(), calls.end(),
                       [](const auto& c) { return c->getCallState() != 0; });
}

// Narrower than isActiveCallExists: state 5 alone counts. With one call in state 3, that method
// says true and this one false.
bool YXSessionController::isUserOnAnActiveCall() const {
    auto calls = snapshot(impl_->mutex, impl_->callMap);
    return std::any_of(calls.begin(), calls.end(),
                       [](const auto& c) { return c->getCallState() == 5; });
}

// Counts registered IDs, not distinct sessions: one call registered under two IDs counts as 2.
std::int64_t YXSessionController::getNoOfCalls() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::int64_t>(impl_->callMap.size());
}

bool YXSessionController::isApp2AppCallMessage(std::int64_t kind) {
    return isCallKind(kind, kAppToApp);
}

// ---- Routing

void YXSessionController::onCallResponse(const YXResponse& response) {
    const std::int64_t kind = kindOf(response).value_or(0);
    std::optional<std::string> streamID = routingKey(response, kQZStreamID);

    // Only these two kinds create a call, and only with a stream ID of their own. A start without
    // one goes the way of the other messages below and never opens a session.
    if ((kind == kinds::kDirectAudioVideoCallStartRqt || kind == kinds::kIncomingCallStartRqt) &&
        streamID) {
        std::shared_ptr<XYCallSession> call;
        {
            yx::log::LockedLogging lock(impl_->mutex);
            // The check and the insertion below share one lock, so when a start is delivered twice
            // at once, one delivery creates the session and the other is dropped here.
            if (impl_->callMap.count(*streamID)) {
                YX_LOG("::VUDEVE:: Duplicate call request : session exists");
                return;
            }
            if (!impl_->incomingCall) {
                YX_LOG("::VUDEVE:: No call factory installed: incoming call %s dropped",
                       streamID->c_str());
                return;
            }
            call = impl_->incomingCall();
            if (!call) return;
            impl_->callMap.emplace(*streamID, call);
        }
        // Called after the lock is released, so the session may use the registry. The local
        // pointer keeps it alive even if it is deregistered meanwhile.
        call->onCallResponse(response);
        return;
    }

    // An answer may come without the stream ID; it is then taken from the request of ours that it
    // answers. Without that either, the message is dropped and not acknowledged.
    if (!streamID) {
        streamID = impl_->keyFromRequest(
            response, kQZStreamID,
            "::VUDEVE:: ERROR : Transaction not logged for isApp2AppCallMessage call message ");
        if (!streamID) return;
    }
    if (auto call = callSessionForNumber(*streamID)) {
        call->onCallResponse(response);
        return;
    }
    YX_LOG("::VUDEVE:: Warning: No call session exists");
    // The call is gone from the map, so the registry answers in its place, for the kinds that have
    // an acknowledgement in the table.
    sendAcknowledgment(response);
}

void YXSessionController::sendAcknowledgment(const YXResponse& response) {
    const std::int64_t kind = kindOf(response).value_or(0);
    // The type and return code always, then the echoed keys.
    const CallKind* row = callKind(kind);
    // A kind that is not in the table, or whose row has no acknowledgement, is passed over in
    // silence.
    if (!row || row->registryAck == 0) return;

    YXRequest request{{kQZMessageType, yx::Value(row->registryAck)},
                      {kQZReturnCode, yx::Value(std::int32_t{retcodes::k200Ok})}};
    // Values are copied as they came, with their type. A key that the message lacks is left out of
    // the acknowledgement rather than filled in.
    for (const char* key : {kQZTransactionId, kQZStreamID}) {
        if (const yx::Value* v = yx::find(response, key)) request[key] = *v;
    }
    if (row->has(kAckEchoesPeer)) {
        if (const yx::Value* v = yx::find(response, kQZRemoteNumber)) request[kQZRemoteNumber] = *v;
    }
    yx::AcknowledgementRoute route{{}, impl_->sender};
    {
        // The lock covers just the copy; the acknowledgement goes out after it is released.
        std::lock_guard lock(impl_->mutex);
        route.acknowledge = impl_->acknowledge;
    }
    auto quiet = RegistryAcks::take(std::move(request));
    // Empty if the frame's kind is not in RegistryAcks; the static_assert above keeps the table's
    // kinds inside that list.
    if (quiet)
        yx::store::InboundGate<yx::AcknowledgementRoute>::acknowledge(route, std::move(*quiet));
}

void YXSessionController::Impl::routeChat(Family family, yx::dispatch::Answer response) {
    const Route& route = routeOf(family);
    const std::int64_t kind = kindOf(response).value_or(0);
    const bool opens =
        std::find(route.opening.begin(), route.opening.end(), kind) != route.opening.end();
    // An answer to a request of ours that carries a completion handler ends
    // that handler here, after the session (if one is open) has read it. The
    // dispatch met the answer with its request by kind, id and message: pushed
    // records carry their sender's ids, which may be ours too.
    yx::Completion done;
    // Taken out before delivery, so the session reads the message without the handler. For an
    // opening kind it stays where it is and `done` remains empty.
    if (!opens) done = std::move(response.completion);
    deliverChat(family, opens, response);
    // Reached after each return path of deliverChat, so the handler ends even when no session was
    // open or no key was found.
    std::move(done)(yx::dispatch::withoutRequest(response), nullptr);
}

void YXSessionController::Impl::dropWithoutKey(const YXResponse& response, std::int64_t kind) {
    // The four message kinds map to their answer, for example kGroupChatRqt to kGroupChatRsp;
    // other kinds give 0 and are only logged.
    const std::int32_t answer = kind == kinds::kChatRqt            ? kinds::kChatRsp
                                : kind == kinds::kGroupChatRqt     ? kinds::kGroupChatRsp
                                : kind == kinds::kSelfChatRqt      ? kinds::kSelfChatRsp
                                : kind == kinds::kSelfGroupChatRqt ? kinds::kSelfGroupChatRsp
                                                                   : 0;
    const std::string id = yx::getString(response, kQZMessageID).value_or("");
    YX_LOG("::VUDEVE:: record %lld %s without its conversation's key dropped%s",
           static_cast<long long>(kind), yx::escapedForLog(id).c_str(),
           answer ? ", acknowledged" : "");
    if (answer == 0) return;  // not a message: the record says nothing to keep
    const std::uint64_t tx = yx::getUInt64(response, kQZTransactionId).value_or(0);
    YXRequest frame{{kQZMessageType, yx::Value(answer)},
                    {kQZTransactionId, yx::Value(tx)},
                    {kQZMessageID, yx::Value(id)},
                    {kQZReturnCode, yx::Value(std::int32_t{retcodes::k200Ok})}};
    // Answers of this kind and of the group kinds below carry the conversation field even though
    // the record had no usable value for it.
    if (answer == kinds::kChatRsp) frame[kQZRemoteNumber] = yx::Value(std::string());
    if (answer == kinds::kGroupChatRsp || answer == kinds::kSelfGroupChatRsp)
        frame[kQZGroupID] = yx::Value(yx::getString(response, kQZGroupID).value_or(""));
    // Lives on this stack frame and is captured by reference in the task below, so the task has to
    // run before the function returns.
    yx::AcknowledgementRoute out{{}, sender};
    {
        std::lock_guard lock(mutex);
        out.acknowledge = acknowledge;
    }
    // Nothing to store: the gate passes it at once, echoing the delivery's id.
    yx::store::InboundReply<yx::AcknowledgementRoute> reply;
    reply.acknowledge(std::move(frame)).answering(tx);
    (void)yx::store::InboundGate<yx::AcknowledgementRoute>::pass(
        std::move(reply), "message without its conversation's key",
        [&out](const std::function<void(yx::AcknowledgementRoute&)>& task) { task(out); });
}

// Finds the conversation's key, then its session, and calls the method that fits the family. The
// key comes from the message first; only kinds that do not open a session may fall back to our
// request.
void YXSessionController::Impl::deliverChat(Family family, bool opens, const YXResponse& response) {
    const Route& route = routeOf(family);
    std::optional<std::string> key = routingKey(response, route.keyName);
    if (!key && opens) return dropWithoutKey(response, kindOf(response).value_or(0));
    if (!key) {
        // Only an answer takes its key from our request: a pushed record
        // without one is dropped here, before any session sees it.
        key = keyFromRequest(response, route.keyName, route.notLogged);
        if (!key) return;
    }

    // SMS sessions have their own map and interface, so they are handled apart and leave before
    // the chat code.
    if (family == Family::Sms) {
        std::shared_ptr<XYSmsDelegate> sms;
        if (opens) {
            SmsFactory make;
            {
                // Copied and unlocked first, because findOrCreate locks the same mutex again.
                std::lock_guard lock(mutex);
                make = smsFactory;
            }
            sms = findOrCreate(smsMap, *key, make);
            if (!sms) {
                YX_LOG("::VUDEVE:: No SMS session for %s and none can be made: message dropped",
                       key->c_str());
                return;
            }
        } else {
            std::lock_guard lock(mutex);
            sms = lookup(smsMap, *key);
        }
        // A status or answer for a number without an open session ends here without a log line.
        if (sms) sms->onSMSResponse(response);
        return;
    }

    std::shared_ptr<XYChatDelegate> chat;
    if (opens) {
        ChatFactory make;
        {
            std::lock_guard lock(mutex);
            // The family picks the factory only; whichever one made it, the session is stored in
            // chatMap.
            const bool byGroup = family == Family::GroupChat || family == Family::SelfGroupChat;
            make = byGroup ? chatByGroup : chatByNumber;
        }
        chat = findOrCreate(chatMap, *key, make);
        if (!chat) {
            YX_LOG("::VUDEVE:: No chat session for %s and none can be made: message dropped",
                   key->c_str());
            return;
        }
    } else {
        std::lock_guard lock(mutex);
        chat = lookup(chatMap, *key);
    }
    if (!chat) return;  // a kind that opens nothing, for a key without a session
    // The mutex is free by now, so a session may call back into the controller; `chat` keeps it
    // alive during the call.
    switch (family) {
        case Family::Chat:
            chat->onChatResponse(response);
            break;
        case Family::GroupChat:
            chat->onGroupChatResponse(response);
            break;
        case Family::SelfChat:
            chat->onSelfChatRequest(response);
            break;
        case Family::SelfGroupChat:
            chat->onSelfGroupChatResponse(response);
            break;
        // Not reached, since SMS returned above; listed so that the switch names each family.
        case Family::Sms:
            break;
    }
}

// Wraps the message in an Answer and calls the overload below, which is the better match for that
// type, so this does not call itself. The other four pairs work the same way.
void YXSessionController::onChatResponse(const YXResponse& response) {
    onChatResponse(yx::dispatch::Answer(response));
}
void YXSessionController::onChatResponse(yx::dispatch::Answer response) {
    impl_->routeChat(Family::Chat, std::move(response));
}
void YXSessionController::onGroupChatResponse(const YXResponse& response) {
    onGroupChatResponse(yx::dispatch::Answer(response));
}
void YXSessionController::onGroupChatResponse(yx::dispatch::Answer response) {
    impl_->routeChat(Family::GroupChat, std::move(response));
}
void YXSessionController::onSelfChatRequest(const YXResponse& response) {
    onSelfChatRequest(yx::dispatch::Answer(response));
}
void YXSessionController::onSelfChatRequest(yx::dispatch::Answer response) {
    impl_->routeChat(Family::SelfChat, std::move(response));
}
void YXSessionController::onSelfGroupChatResponse(const YXResponse& response) {
    onSelfGroupChatResponse(yx::dispatch::Answer(response));
}
void YXSessionController::onSelfGroupChatResponse(yx::dispatch::Answer response) {
    impl_->routeChat(Family::SelfGroupChat, std::move(response));
}
void YXSessionController::onSMSResponse(const YXResponse& response) {
    onSMSResponse(yx::dispatch::Answer(response));
}
// Takes the same path as the chats, so an SMS answer ends its completion handler in routeChat too.
void YXSessionController::onSMSResponse(yx::dispatch::Answer response) {
    impl_->routeChat(Family::Sms, std::move(response));
}
