// ClientCore: push notifications the host hands in, and the service's notice
// that traffic is waiting.

#include "client/ClientCore.h"
#include "client/ClientCoreSupport.h"
#include "config/SecretStore.h"
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"

#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Log.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <utility>
#include <vector>

namespace kinds = yx::kinds;
namespace pendingtypes = yx::pendingtypes;
namespace retcodes = yx::retcodes;

namespace yx::client {

using namespace detail;

namespace {

// The pending-notification type a push of each kind logs in for.
struct PushRow {
    std::int32_t kind;
    std::int32_t pendingType;
};
constexpr PushRow kPushTable[] = {
    {kinds::kChatRqt, pendingtypes::kChatRequest},
    {kinds::kGroupChatRqt, pendingtypes::kGroupChatRequest},
    {kinds::kDirectAudioVideoCallStartRqt, pendingtypes::kDirectAudioVideoCallStartRequest},
    {kinds::kDirectAudioVideoCallEndRqt, pendingtypes::kDirectAudioVideoCallEndRequest},
    {kinds::kIncomingCallStartRqt, pendingtypes::kIncomingCallStartRequest},
    {kinds::kIncomingCallEndedRqt, pendingtypes::kIncomingCallEndedRequest},
    {kinds::kUserJoinedRqt, pendingtypes::kUserJoinedRequest},
};
constexpr std::int32_t kAllPendingRequests = pendingtypes::kAllRequests;

// Scans the table in order. A kind with no row gives no type, and loginForPush in
// processPushNotification then logs it and sends no login.
std::optional<std::int32_t> pendingTypeFor(std::int32_t kind) {
    for (const auto& row : kPushTable)
        if (row.kind == kind) return row.pendingType;
    return std::nullopt;
}

}  // namespace

// Reads the kind from "text" inside "aps", as an integer or as a string of decimal digits. A
// missing entry, an "aps" that is not a dictionary or a value of another type gives 0.
std::int32_t pushKindOf(const Dictionary& payload) {
    const Value* aps = find(payload, "aps");
    const Dictionary* apsDict = aps ? aps->dictPtr() : nullptr;
    const Value* textValue = apsDict ? find(*apsDict, "text") : nullptr;
    if (!textValue) return 0;
    if (textValue->kind() == Value::Kind::Int) return textValue->asInt32().value_or(0);
    if (const std::string* s = textValue->stringPtr()) {
        std::int32_t kind = 0;
        // Digits only: no sign, no spaces.
        if (s->empty() || s->front() < '0' || s->front() > '9') return 0;
        // The number must fill the whole string and fit 32 bits: "12" gives 12, "12a" stops at the
        // letter and gives 0, and "3000000000" is out of range and gives 0. The first-character
        // check above is needed because from_chars would accept a leading minus.
        const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), kind);
        return ec == std::errc() && end == s->data() + s->size() ? kind : 0;
    }
    return 0;
}

// Picks one of three routes from the client state: restart the link, log in for the push's pending
// type, or ask for what is pending over the session already up. The state is loaded once, so the
// logs and the switch agree even if it changes meanwhile.
void ClientCore::processPushNotification(const Dictionary& payload) {
    const std::int32_t state = state_.load();
    YX_LOG("::VUDEVE:: ProcessPushNotification AppState : %ld : %s", static_cast<long>(state),
           describe(payload, isPrivateRequestKey).c_str());
    const YXApplicationState appState = c_.applicationState();
    const std::int32_t kind = pushKindOf(payload);
    // The client keeps no reachability status of its own: the log says 0.
    YX_LOG("::VUDEVE:: ProcessPushNotification AppState :type %ld, NetworkStatus is %ld",
           static_cast<long>(kind), 0L);

    // Logs in only when the login id, a known kind and the password are all there; otherwise it
    // returns with nothing sent. It captures by reference, so it may only be called before this
    // function returns.
    auto loginForPush = [&] {
        const auto loginId = YXSettings::getLoginId();
        if (!loginId || loginId->empty()) {
            YX_LOG("Login id is null");
            return;
        }
        const auto type = pendingTypeFor(kind);
        if (!type) {
            YX_LOG("Unhandled Push Notification type %ld", static_cast<long>(kind));
            return;
        }
        const auto password = readablePassword("push login");
        if (!password) return;
        loginForNotification(*loginId, *password, *type);
    };

    switch (state) {
        case YXClientStateNone:
        case YXClientStateInactive:
            YX_LOG("::VUDEVE:: Client State is %ld::VUDEVE::", static_cast<long>(state));
            // The push's kind plays no part on this route.
            restartLink();
            return;
        case YXClientStateReady:
        case YXClientStateConnecting:
        case YXClientStateDisconnecting:
            YX_LOG("::VUDEVE:: Client State is %ld::VUDEVE::", static_cast<long>(state));
            loginForPush();
            return;
        case YXClientStateActive:
        case YXClientStateActiveWithoutSIP:
        case YXClientStateActiveWithSIP: {
            YX_LOG("::VUDEVE:: Client State is %ld::VUDEVE::", static_cast<long>(state));
            // An active state alone is not enough to use the current session: in the background
            // the client logs in again for this push's type.
            if (appState == YXApplicationState::Background) {
                const auto loginId = YXSettings::getLoginId();
                if (!loginId || loginId->empty()) {
                    YX_LOG("Login id is null");
                    return;
                }
                YX_LOG("Process Push Notification  - UIApplicationStateBackground");
                loginForPush();
                return;
            }
            YX_LOG("Process Push Notification  - Get Pending notification");
            // Asks for every pending type, whatever kind the push named, so a kind missing from
            // the table still leads to a fetch here.
            YXRequest r;
            r[kQZMessageType] = kinds::kGetMyPendingNotificationsRqt;
            r[kQZTransactionId] = unregisteredId();
            r[kQZPendingRequestType] = kAllPendingRequests;
            sendUnregistered(std::move(r));
            return;
        }
        default:  // Init: the link is about to start and will log in
            return;
    }
}

void ClientCore::onPendingNotification(yx::dispatch::Answer response) {
    // The service's counts are not passed on: everything pending is asked for.
    const Value* id = find(response, kQZTransactionId);
    // The id is copied because the pointer leads into the response, which the posted task may
    // outlive.
    postOnMain([this, id = id ? std::optional<Value>(*id) : std::nullopt] {
        YXRequest ack;
        // The acknowledgement echoes the service's own transaction id, and goes out without one if
        // the notice had none. The request that follows gets a fresh id.
        if (id) ack[kQZTransactionId] = *id;
        ack[kQZReturnCode] = std::int32_t{retcodes::k200Ok};
        acknowledge(QuietAck::of<kinds::kUserPendingNotificationsRsp>(std::move(ack)));
        YXRequest all;
        all[kQZMessageType] = kinds::kGetMyPendingNotificationsRqt;
        all[kQZTransactionId] = unregisteredId();
        all[kQZPendingRequestType] = kAllPendingRequests;
        sendUnregistered(std::move(all));
    });
}

// ---------------------------------------------------------------- JSON payloads

namespace {

constexpr std::size_t kMaxPushJson = 64 * 1024;
// Counts open containers, the outermost object included.
constexpr std::size_t kMaxPushDepth = 32;

// Builds a Value tree straight from the parser's events, so that a payload
// that nests too deep is refused before any of it is built.
class PayloadBuilder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Set only when the outermost object closes.
    std::optional<Dictionary> result;

    bool null() override { return add(Value()); }
    bool boolean(bool v) override { return add(Value(v)); }
    bool number_integer(number_integer_t v) override { return add(Value(std::int64_t{v})); }
    // The parser reports non-negative integers here and negative ones to number_integer. Those
    // that fit are stored signed, so 7 and -7 end up as the same type; only values above
    // 9223372036854775807 stay unsigned.
    bool number_unsigned(number_unsigned_t v) override {
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return add(Value(static_cast<std::int64_t>(v)));
        return add(Value(std::uint64_t{v}));
    }
    bool number_float(number_float_t v, const string_t&) override { return add(Value(v)); }
    bool string(string_t& v) override { return add(Value(std::move(v))); }
    bool binary(binary_t&) override { return false; }  // never produced by text JSON
    bool start_object(std::size_t) override { return open(Value(Dictionary{})); }
    // The key waits in the innermost frame until its value is complete, which for a nested
    // container is when that container closes.
    bool key(string_t& k) override {
        frames_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value(List{})); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse stop and report failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // A container still being filled, and the key its next value goes under; a list leaves the key
    // unused.
    struct Frame {
        Value container;
        std::string key;
    };

    bool open(Value container) {
        // Only an object may be the payload itself.
        if (frames_.empty() && !container.dictPtr()) return false;
        // With 32 containers open, the 33rd is refused and parsing ends.
        if (frames_.size() >= kMaxPushDepth) return false;
        frames_.push_back(Frame{std::move(container), {}});
        return true;
    }
    // A finished container is attached to its parent only now. For {"aps":{"text":"5"}}, the inner
    // close stores the "text" dictionary under "aps", and the outer close sets result.
    bool close() {
        // Popped before add runs, so that add sees the parent as the top frame.
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        if (frames_.empty()) {
            result = std::move(*done.container.dictPtr());
            return true;
        }
        return add(std::move(done.container));
    }
    // Puts a finished value into the innermost open container. A repeated key overwrites:
    // {"a":1,"a":2} keeps 2.
    bool add(Value v) {
        if (frames_.empty()) return false;  // a bare value is no payload
        Frame& top = frames_.back();
        if (Dictionary* d = top.container.dictPtr())
            (*d)[std::move(top.key)] = std::move(v);
        else
            top.container.listPtr()->push_back(std::move(v));
        return true;
    }

    std::vector<Frame> frames_;
};

}  // namespace

}  // namespace yx::client

// Gives nothing for text that is oversized, malformed, nested too deep or not an object at the
// top.
std::optional<yx::Dictionary> YXClient::pushPayloadFromJSON(std::string_view json) {
    if (json.size() > yx::client::kMaxPushJson) return std::nullopt;
    yx::client::PayloadBuilder builder;
    bool ok = false;
    try {
        // The final true makes the parser refuse anything but whitespace after the payload.
        ok = nlohmann::json::sax_parse(json.begin(), json.end(), &builder,
                                       nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    // Both checks count: with trailing text, result is already set when the parse fails.
    if (!ok || !builder.result) return std::nullopt;
    return std::move(builder.result);
}
