/*
 * Holds the client's state and reports it to observers, sends requests to the link, delivers
 * results on the main loop, and drops what belonged to a login when that login ends.
 * changeClientState and notifyClientState queue their notifications under stateMutex_, so
 * observers hear of them in order. A request goes out either registered under a transaction id or
 * unregistered; results return through the deliverOnMain forms, to a handler or as a notification.
 * Construction fills in several collaborators left out and subscribes onLifeEnded to the end of
 * the login life. Lookups for storage regions, TURN addresses and log labels stand beside the
 * class.
 */
#include "client/ClientCore.h"
#include "client/ClientCoreSupport.h"

#include <YXConfiguration.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "config/CloudStorageDefaults.h"
#include "dispatch/AnswerDoor.h"
#include "link/LoginLife.h"
#include "link/YXIDGenerator.h"
#include "store/InboundGate.h"
#include "platform/TlsStream.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace yx::client {

using namespace detail;

namespace {

constexpr char kDefaultRegion[] = "ap-southeast-1";

// Codes are not unique: eu-west-2 and eu-west-3 are both 6, so a code cannot be turned back into
// one region.
struct RegionRow {
    const char* name;
    std::int32_t code;
};

// In the order the service's table lists them: its first column, then its second.
constexpr RegionRow kRegions[] = {
    {"us-east-1", 1},       {"us-east-2", 2},      {"us-west-1", 3},       {"us-west-2", 4},
    {"ca-central-1", 15},   {"ap-south-1", 12},    {"ap-northeast-1", 9},  {"ap-northeast-2", 10},
    {"ap-northeast-3", 10}, {"ap-southeast-1", 8}, {"ap-southeast-2", 11}, {"cn-north-1", 14},
    {"cn-northwest-1", 14}, {"eu-central-1", 7},   {"eu-west-1", 5},       {"eu-west-2", 6},
    {"eu-west-3", 6},       {"sa-east-1", 13},
};

const RegionRow* findRegion(const std::optional<std::string>& region) {
    if (!region) return nullptr;
    for (const auto& row : kRegions)
        if (*region == row.name) return &row;
    return nullptr;
}

}  // namespace

const char* clientStateLabel(std::int32_t state) {
    switch (state) {
        case YXClientStateInit:
            return "Init";
        case YXClientStateReady:
            return "Ready";
        case YXClientStateConnecting:
            return "Connecting";
        case YXClientStateActive:
            return "Active";
        case YXClientStateActiveWithoutSIP:
            return "ActiveWithoutSIP";
        case YXClientStateActiveWithSIP:
            return "ActiveWithSIP";
        case YXClientStateDisconnecting:
            return "Disconnecting";
        case YXClientStateInactive:
            return "Inactive";
        default:
            return "None";
    }
}

std::string storageRegionFor(const std::optional<std::string>& region) {
    const RegionRow* row = findRegion(region);
    return row ? row->name : kDefaultRegion;
}

std::int32_t storageRegionCode(const std::optional<std::string>& region) {
    const RegionRow* row = findRegion(region);
    // 8 is the code of ap-southeast-1 in kRegions, so it must change together with kDefaultRegion;
    // otherwise the logged code would name another region than the one signed for.
    return row ? row->code : 8;
}

std::string turnAddress(const std::string& host, std::int64_t port, std::int64_t transportType) {
    static constexpr const char* kTransports[] = {"tcp", "udp", "tls", "ws", "wss"};
    // Types count from 1 and the table from 0, so this check keeps the index within 0 to 4. Type 3
    // with host "h" and port 5349 gives "turn:h:5349?transport=tls".
    if (transportType < 1 || transportType > 5) return {};
    return "turn:" + host + ":" + std::to_string(port) +
           "?transport=" + kTransports[transportType - 1];
}

// logRequest hands this to describe, so a new request key with a private value must be added here
// or to isSecretRequestKey.
bool isPrivateRequestKey(std::string_view key) {
    return isSecretRequestKey(key) || key == kQZRemoteDeviceToken || key == kQZVoipDeviceToken ||
           key == kQZDeviceID;
}

ClientCore::ClientCore(ClientCollaborators collaborators) : c_(std::move(collaborators)) {
    if (!c_.backgroundTasks) c_.backgroundTasks = YXBackgroundTasks::shared();
    if (!c_.applicationState)
        c_.applicationState = [] { return YXApplication::sharedInstance().state(); };
    if (!c_.clock) c_.clock = platform::NetworkClock::unmeasured();
    if (!c_.deviceNow)
        c_.deviceNow = [] {
            using namespace std::chrono;
            return duration<double>(system_clock::now().time_since_epoch()).count();
        };
    if (c_.documents.empty()) c_.documents = platform::Paths::documents();
    if (!c_.life) {
        c_.life = std::make_shared<LoginLife>();
        c_.life->loggedIn(YXSettings::getLoginId().value_or(std::string()));
    }
    // Subscribed before the possible end() below, so that ending the life of a logged-out account
    // is heard by onLifeEnded too.
    lifeEnded_ = c_.life->onEnd([this](LoginLife::Generation, LifeEnd why) { onLifeEnded(why); });
    // An account whose automatic sign-in went off (the user's logout, or its
    // credentials refused) in an earlier run holds no session now: nothing
    // logs it in by itself, and nothing the user writes is kept for it until
    // a login by hand.
    const auto storedId = YXSettings::getLoginId();
    if (c_.configuration && c_.configuration->isAutoLoginEnabled() && storedId &&
        !storedId->empty() && !YXSettings::getAutoSignin()) {
        loggedOutByUser_ = true;
        c_.life->end(LifeEnd::Logout);
    }
    if (!c_.photoUploader || !c_.recordingUploader) {
        // One object fills whichever uploader is missing, so neither pointer is null afterwards;
        // attachUploaders can replace them later.
        auto unavailable = std::make_shared<UnavailableTransfers>();
        if (!c_.photoUploader) c_.photoUploader = unavailable;
        if (!c_.recordingUploader) c_.recordingUploader = unavailable;
    }
}

ClientCore::~ClientCore() = default;

void ClientCore::onLifeEnded(LifeEnd why) {
    // Nothing the ended login asked for is sent again, and each handler hears
    // why it will get no answer.
    if (c_.registry) c_.registry->endAll(lifeEndedError(why));
    // But the password change in flight, which is the account's.
    if (c_.registry) passwordChangeAtLifeEnd(why);
    // The recordings of a login that ended are none of the next one's.
    {
        std::lock_guard lock(fieldsMutex_);
        recordingsInFlight_.clear();
        recordingsAwaitingAnswer_.clear();
        if (why == LifeEnd::AccountSwitch) {
            recordingsMarkWaits_.clear();
            // The last account's SIP balance and brand data are not the next one's.
            brandName_.clear();
            balanceUrl_.clear();
            brandUrls_.reset();
        } else {
            // Recordings whose mark still waits are put back in flight so that another pass does
            // not upload them again. With a and b in flight and b waiting for its mark, a logout
            // leaves only b; an account switch leaves none.
            recordingsInFlight_.insert(recordingsMarkWaits_.begin(), recordingsMarkWaits_.end());
        }
    }
    // Handed out for one login; the next login hands out its own.
    config::CloudStorageDefaults::clear();
    if (c_.configuration) {
        c_.configuration->setTURNServerUrl(std::nullopt);
        c_.configuration->setTURNServerUsername(std::nullopt);
        c_.configuration->setTURNServerPassword(std::nullopt);
    }
    // Another account's settings, files and rows go in its wipe (wipeForAccount).
}

// ---------------------------------------------------------------- state

bool ClientCore::changeClientState(YXClientState newState, YXReasonCode reason,
                                   std::optional<std::string> reasonText) {
    log::LockedLogging lock(stateMutex_);
    // An unchanged state drops the new reason and text too; notifyClientState is the way to
    // publish a reason while the state stays.
    if (state_.load() == newState) return false;
    state_.store(newState);
    // Only queues the notification: observers run later on the main loop.
    publishLocked(reason, std::move(reasonText));
    return true;
}

void ClientCore::notifyClientState(YXReasonCode reason, std::optional<std::string> reasonText) {
    // Under the state lock too, so that notifications queue in the order of the changes.
    log::LockedLogging lock(stateMutex_);
    publishLocked(reason, std::move(reasonText));
}

void ClientCore::publishLocked(YXReasonCode reason, std::optional<std::string> reasonText) {
    const std::int32_t current = state_.load();
    YX_LOG("Application State changed : %s %s", clientStateLabel(current),
           reasonText ? reasonText->c_str() : "(null)");
    Dictionary info;
    info[kANAppState] = current;
    info[kANReasonCode] = static_cast<std::int32_t>(reason);
    if (reasonText) info[kANReasonDescription] = *reasonText;
    platform::Notification n{kYXAppStateNotification, sender_, std::move(info)};
    // Captures the center and the finished notification, not this, so the task does not touch the
    // client, which may be gone when it runs.
    c_.mainLoop->post([center = c_.center, n = std::move(n)] { center->post(n); });
}

double ClientCore::getTimeOffset() const {
    return timeOffsetOf(*c_.clock);
}

double timeOffsetOf(const platform::NetworkClock& clock) {
    const double offset = clock.offset();
    // Only a measured offset corrects the clock; NaN or an infinity would move
    // every time stamp by infinity.
    if (!std::isfinite(offset)) return 0;
    // The result is meant to be added to the device clock, so the measured offset is negated: 2.5
    // gives -2.5, and a device time of 100 becomes 97.5.
    return -offset;
}

void ClientCore::logInitialInfo() {
    // The qualifier is needed: a plain logInitialInfo would find this member, which hides the free
    // function of the same name.
    client::logInitialInfo(*c_.configuration, c_.device);
}

void logInitialInfo(const YXConfiguration& cfg, const platform::DeviceInfo& device) {
    YX_LOG("**************************************************");
    YX_LOG("*");
    YX_LOG("* VudEVE %s", device.sdkVersion.c_str());
    YX_LOG("*");
    YX_LOG("*  AppName : %s", platform::Paths::applicationId().c_str());
    YX_LOG("*  Server : %s", text(cfg.getCloudAddress()).c_str());
    YX_LOG("*  Production Environment : %s", cfg.isProductionEnvironment() ? "YES" : "NO");
    YX_LOG("*  Native Contacts : %s", cfg.isNativeContactsEnabled() ? "YES" : "NO");
    YX_LOG("*");
    YX_LOG("**************************************************");
}

// ---------------------------------------------------------------- helpers

std::int32_t ClientCore::osType() const {
    return c_.configuration->isProductionEnvironment() ? 2 : 3;
}

std::string ClientCore::brandPin() const {
    return c_.configuration->getSIPBrandPin();
}

void ClientCore::logRequest(const char* what, const YXRequest& request) const {
    YX_LOG("::VUDEVE:: %s %s", what, describe(request, isPrivateRequestKey).c_str());
}

// The id is entered in the registry before the request is sent, because the answer may arrive on
// the stream thread before sendAsyncRequest returns. The registry gets its own copy of the
// request, made after the id was put in.
std::uint64_t ClientCore::registerAndSend(YXRequest request) {
    const std::uint64_t id = c_.registry->generateTransactID();
    request[kQZTransactionId] = id;
    c_.registry->updateTransactID_withRequest(id, std::make_shared<YXRequest>(request));
    c_.link->sendAsyncRequest(request);
    return id;
}

void ClientCore::sendUnregistered(YXRequest request) {
    c_.link->sendAsyncRequest(request);
}

void ClientCore::acknowledge(QuietAck ack) {
    // The gate makes the Acknowledgement from the QuietAck, and it leaves through
    // sendAcknowledgement, which is why this object is passed along.
    store::InboundGate<ClientCore>::acknowledge(*this, std::move(ack));
}

void ClientCore::sendAcknowledgement(const Acknowledgement& acknowledgement) {
    c_.link->sendAcknowledgement(acknowledgement);
}

std::shared_ptr<YXRequest> ClientCore::requestAnswered(const YXResponse& response,
                                                       std::int32_t answerKind) const {
    const YXRequest* request = dispatch::answeredRequest(response);
    // A response with no message type compares unequal to every number, so it gives null as well.
    // The copy below lets the result outlive the response.
    if (!request || getInt32(response, kQZMessageType) != answerKind) return nullptr;
    return std::make_shared<YXRequest>(*request);
}

YXCompletionHandler ClientCore::handlerOf(const std::shared_ptr<YXRequest>& request) {
    if (!request) return nullptr;
    const Value* v = find(*request, kQZCompletionHandler);
    const CompletionHandler* h = v ? v->handlerPtr() : nullptr;
    return h ? *h : nullptr;
}

void ClientCore::postOnMain(std::function<void()> fn) {
    // The weak pointer lets fn use the client without the queue keeping it alive: if the client is
    // gone, fn is dropped. The client must already be owned by a shared_ptr, so a call from the
    // constructor would post a task that does nothing.
    c_.mainLoop->post([weak = weak_from_this(), fn = std::move(fn)] {
        if (auto self = weak.lock()) fn();
    });
}

void ClientCore::deliverOnMain(yx::Completion done, const char* name, YXResponse response,
                               Status status) {
    // An empty completion means no caller waits, so the other form is given an empty handler and
    // posts the notification.
    if (!done)
        return deliverOnMain(YXCompletionHandler{}, name, std::move(response), std::move(status));
    c_.mainLoop->post(std::move(done).calledWith(dispatch::withoutRequest(std::move(response)),
                                                 status.errorOrNull()));
}

void ClientCore::deliverOnMain(YXCompletionHandler handler, const char* name, YXResponse response,
                               Status status) {
    // Nothing here refers to this, so unlike postOnMain the result is delivered even if the client
    // is gone by then. name is kept only as a pointer, so it must be a literal or something else
    // that outlives the queued task.
    c_.mainLoop->post([center = c_.center, sender = sender_, handler = std::move(handler), name,
                       response = dispatch::withoutRequest(std::move(response)),
                       status = std::move(status)] {
        // The status reaches a handler only; observers of the notification get just the response.
        if (handler)
            handler(response, status.errorOrNull());
        else
            center->post(name, sender, response);
    });
}

}  // namespace yx::client
