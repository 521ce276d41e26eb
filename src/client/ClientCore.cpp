#include "client/ClientCore.h"

#include <YXConfiguration.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "config/CloudStorageDefaults.h"
#include "link/YXIDGenerator.h"
#include "platform/TlsStream.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace yx::client {
namespace {

// The brand PIN that means "this application has no brand".
constexpr char kNoBrandPin[] = "73615";
constexpr char kDefaultRegion[] = "ap-southeast-1";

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

std::string text(const std::optional<std::string>& s) {
    return s.value_or(std::string());
}

bool isActiveState(std::int32_t s) {
    return s == YXClientStateActive || s == YXClientStateActiveWithoutSIP ||
           s == YXClientStateActiveWithSIP;
}

// The immediate result of the operations that need a logged-in client.
std::optional<YXReturnCode> refusalForState(std::int32_t s) {
    switch (s) {
        case YXClientStateActive:
        case YXClientStateActiveWithoutSIP:
        case YXClientStateActiveWithSIP:
            return std::nullopt;
        case YXClientStateReady:
        case YXClientStateConnecting:
        case YXClientStateDisconnecting:
            return YXReturnCodeClientNotReady;
        case YXClientStateInactive:
            return YXReturnCodeClientInactive;
        default:
            return YXReturnCodeClientNotInitialised;
    }
}

YXError clientError(std::int64_t code, const char* description) {
    return YXError{YXClientErrorDomain, code, description};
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
    return row ? row->code : 8;
}

std::string turnAddress(const std::string& host, std::int64_t port, std::int64_t transportType) {
    static constexpr const char* kTransports[] = {"tcp", "udp", "tls", "ws", "wss"};
    if (transportType < 1 || transportType > 5) return {};
    return "turn:" + host + ":" + std::to_string(port) +
           "?transport=" + kTransports[transportType - 1];
}

bool isPrivateRequestKey(std::string_view key) {
    return isSecretRequestKey(key) || key == kQZRemoteDeviceToken || key == kQZVoipDeviceToken ||
           key == kQZDeviceID;
}

ClientCore::ClientCore(ClientCollaborators collaborators) : c_(std::move(collaborators)) {
    if (!c_.backgroundTasks) c_.backgroundTasks = YXBackgroundTasks::shared();
    if (!c_.applicationState)
        c_.applicationState = [] { return YXApplication::sharedInstance().state(); };
    if (!c_.clock) c_.clock = platform::NetworkClock::unmeasured();
}

ClientCore::~ClientCore() = default;

// ---------------------------------------------------------------- state

bool ClientCore::changeClientState(YXClientState newState, YXReasonCode reason,
                                   std::optional<std::string> reasonText) {
    log::LockedLogging lock(stateMutex_);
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
    c_.mainLoop->post([center = c_.center, n = std::move(n)] { center->post(n); });
}

double ClientCore::getTimeOffset() const {
    const double offset = c_.clock->offset();
    // Only a measured offset corrects the clock; NaN or an infinity would move
    // every time stamp by infinity.
    if (!std::isfinite(offset)) return 0;
    return -offset;
}

void ClientCore::logInitialInfo() {
    const YXConfiguration& cfg = *c_.configuration;
    YX_LOG("**************************************************");
    YX_LOG("*");
    YX_LOG("* VudEVE %s", c_.device.sdkVersion.c_str());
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

std::optional<std::shared_ptr<YXRequest>> ClientCore::lookup(const YXResponse& response) const {
    const auto id = getUInt64(response, kQZTransactionId);
    if (!id) return std::nullopt;
    return c_.registry->lookupTransactID(*id);
}

YXCompletionHandler ClientCore::handlerOf(
    const std::optional<std::shared_ptr<YXRequest>>& request) {
    if (!request || !*request) return nullptr;
    const Value* v = find(**request, kQZCompletionHandler);
    const CompletionHandler* h = v ? v->handlerPtr() : nullptr;
    return h ? *h : nullptr;
}

void ClientCore::removeTransaction(const YXResponse& response) {
    if (const auto id = getUInt64(response, kQZTransactionId)) c_.registry->removeTransactID(*id);
}

void ClientCore::postOnMain(std::function<void()> fn) {
    c_.mainLoop->post([weak = weak_from_this(), fn = std::move(fn)] {
        if (auto self = weak.lock()) fn();
    });
}

void ClientCore::deliverOnMain(YXCompletionHandler handler, const char* name, YXResponse response,
                               std::optional<YXError> error) {
    c_.mainLoop->post([center = c_.center, sender = sender_, handler = std::move(handler), name,
                       response = std::move(response), error = std::move(error)] {
        if (handler)
            handler(response, error ? &*error : nullptr);
        else
            center->post(name, sender, response);
    });
}

// ---------------------------------------------------------------- signup, activation

void ClientCore::signUp(const std::string& loginId, const std::string& password,
                        YXCompletionHandler handler) {
    YXSettings::enablePasswordSHA(true);
    const std::string pin = brandPin();
    YXRequest r;
    r[kQZMessageType] = std::int32_t{1};
    r[kQZLoginId] = loginId;
    r[kQZClientId] = text(c_.configuration->getApplicationName()) + "-iOS";
    r[kQZSendOTP] = pin != kNoBrandPin;
    if (pin != kNoBrandPin) r[kQZBrandPin] = pin;
    r[kQZOSType] = osType();
    r[kQZAppName] = text(c_.configuration->getApplicationName());
    r[kQZAppKey] = text(c_.configuration->getApplicationKey());
    r[kQZPassword] = password;
    r[kQZPasswordHash] = platform::sha256Hex(loginId + password);
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    // The password is stored with the login id once the service accepts the signup.
    logRequest("Signup request", r);
    registerAndSend(std::move(r));
}

void ClientCore::resendActivationCode(const std::string& loginId, bool byVoiceCall,
                                      YXCompletionHandler handler) {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{345};
    r[kQZLoginId] = loginId;
    r[kQZOTPFlag] = byVoiceCall;
    r[kQZAppName] = text(c_.configuration->getApplicationName());
    r[kQZAppKey] = text(c_.configuration->getApplicationKey());
    r[kQZPasswordHash] = platform::sha256Hex(loginId + text(YXSettings::getPassword()));
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::activate(const std::string& loginId, const std::string& otp,
                          YXCompletionHandler handler) {
    const std::string pin = brandPin();
    YXRequest r;
    r[kQZMessageType] = std::int32_t{3};
    r[kQZLoginId] = loginId;
    r[kQZClientId] = text(c_.configuration->getApplicationName()) + "-iOS";
    if (pin != kNoBrandPin) r[kQZBrandPin] = pin;
    r[kQZOSType] = osType();
    r[kQZOTP] = otp;
    r[kQZAppName] = text(c_.configuration->getApplicationName());
    r[kQZAppKey] = text(c_.configuration->getApplicationKey());
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::onSignupResponse(const YXResponse& response) {
    const auto request = lookup(response);
    const YXCompletionHandler handler = handlerOf(request);
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    if (rc == 1 || rc == 2 || rc == 6) {
        YXSettings::setPendingActivation(true);
        YXSettings::setVerificationCodeResendCount(0);
        YXSettings::setCallHistorySyncCompleted(false);
        YXSettings::setChatHistorySyncCompleted(false);
        if (request && *request) {
            const YXRequest& sent = **request;
            const std::string loginId = text(getString(sent, kQZLoginId));
            const auto stored = YXSettings::getLoginId();
            if (stored && *stored != loginId) c_.store->deleteAll();
            YXSettings::setLoginId(loginId);
            YXSettings::setSIPUsername(loginId);
            YXSettings::setPassword(getString(sent, kQZPassword));
            if (find(response, kQZPassword)) {
                YXSettings::setSIPUsername(loginId);
                YXSettings::setAutoSIPSignin(true);
            }
        } else {
            YX_LOG("Error : Signup Request is not logged");
        }
    } else if (rc == 15) {
        postOnMain([this] { c_.link->restart(); });
    }
    deliverOnMain(handler, kYXSignupResponseNotification, response, std::nullopt);
}

void ClientCore::onResendActivationCodeResponse(const YXResponse& response) {
    deliverOnMain(handlerOf(lookup(response)), kYXResendActivationCodeNotification, response,
                  std::nullopt);
}

void ClientCore::onActivationResponse(const YXResponse& response) {
    const YXCompletionHandler handler = handlerOf(lookup(response));
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    if (rc == 1 || rc == 2) {
        YXSettings::setPendingActivation(false);
        YXSettings::setPullGroupPending(true);
    }
    deliverOnMain(handler, kYXActivationResponseNotification, response, std::nullopt);
    removeTransaction(response);
}

// ---------------------------------------------------------------- login

std::string ClientCore::generateDeviceID() const {
    const auto voip = YXSettings::getVoipDeviceToken();
    if (voip && !voip->empty()) return *voip;
    return c_.device.vendorIdentifier;
}

namespace {

void addTokens(YXRequest& r) {
    const auto voip = YXSettings::getVoipDeviceToken();
    const auto remote = YXSettings::getRemoteDeviceToken();
    if (remote && !remote->empty()) r[kQZRemoteDeviceToken] = *remote;
    if (voip && !voip->empty()) r[kQZVoipDeviceToken] = *voip;
}

}  // namespace

void ClientCore::login(const std::string& loginId, const std::string& password,
                       YXCompletionHandler handler) {
    changeClientState(YXClientStateConnecting, YXReasonCodeNone, "Trying to Login...");
    const std::string deviceId = generateDeviceID();
    const auto previous = YXSettings::getDeviceID();
    {
        std::lock_guard lock(fieldsMutex_);
        isDeviceIDChanged_ = !(previous && *previous == deviceId);
        if (isDeviceIDChanged_) previousDeviceID_ = text(previous);
    }
    YXSettings::setDeviceID(deviceId);

    const std::string pin = brandPin();
    YXRequest r;
    r[kQZMessageType] = std::int32_t{7};
    r[kQZLoginId] = loginId;
    r[kQZClientId] = text(c_.configuration->getApplicationName()) + "-iOS";
    r[kQZAppName] = text(c_.configuration->getApplicationName());
    r[kQZAppKey] = text(c_.configuration->getApplicationKey());
    r[kQZOSType] = osType();
    r[kQZPassword] = password;
    r[kQZPasswordHash] = platform::sha256Hex(loginId + password);
    if (pin != kNoBrandPin) r[kQZBrandPin] = pin;
    r[kQZAppVersion] = c_.device.applicationVersion;
    r[kQZSDKVersion] = c_.device.sdkVersion;
    r[kQZOSVersion] = c_.device.osVersion;
    r[kQZDeviceID] = deviceId;
    r[kQZFeaturesSupported] = std::int32_t{2};
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    logRequest("Login request", r);
    addTokens(r);
    logRequest("Login request with tokens", r);
    registerAndSend(std::move(r));
}

void ClientCore::loginForNotification(const std::string& loginId, const std::string& password,
                                      std::int32_t notificationType) {
    const std::string pin = brandPin();
    YXRequest r;
    r[kQZMessageType] = std::int32_t{7};
    r[kQZLoginId] = loginId;
    r[kQZClientId] = text(c_.configuration->getApplicationName()) + "-iOS";
    r[kQZAppName] = text(c_.configuration->getApplicationName());
    r[kQZAppKey] = text(c_.configuration->getApplicationKey());
    r[kQZOSType] = osType();
    r[kQZPassword] = password;
    r[kQZPasswordHash] = platform::sha256Hex(loginId + password);
    r[kQZBrandPin] = pin.empty() ? std::string(kNoBrandPin) : pin;
    r[kQZAppVersion] = c_.device.applicationVersion;
    r[kQZSDKVersion] = c_.device.sdkVersion;
    r[kQZOSVersion] = c_.device.osVersion;
    r[kQZDeviceID] = generateDeviceID();
    r[kQZFeaturesSupported] = std::int32_t{2};
    r[kQZPresenceUpdateFlag] = true;
    r[kQZNotificationType] = notificationType;
    logRequest("Login request", r);
    addTokens(r);
    logRequest("Login request with tokens", r);
    registerAndSend(std::move(r));
    changeClientState(YXClientStateConnecting, YXReasonCodeNone, "Trying login");
}

void ClientCore::onLoginResponse(const YXResponse& response) {
    const auto request = lookup(response);
    if (!request || !*request) {
        // A duplicate or stray reply carries no credentials of ours: acting on
        // it could only store or publish something nobody asked for.
        YX_LOG("::VUDEVE:: Login response for no registered request dropped");
        return;
    }
    const YXRequest sent = **request;
    const YXCompletionHandler handler = handlerOf(request);
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    std::optional<YXError> error;

    if (rc == 1) {
        getSTUNTURNInfo();
        bool changed = false;
        std::string previous;
        {
            std::lock_guard lock(fieldsMutex_);
            changed = isDeviceIDChanged_;
            previous = previousDeviceID_;
        }
        if (changed && !previous.empty()) {
            YX_LOG("::VUDEVE:: Device ID is changed ::VUDEVE::");
            deleteUserFromDevice(previous, nullptr);
        }

        YXSettings::setBucketName(getString(response, kQZBucketName));
        if (auto v = getString(response, kQZPermanentFolder)) YXSettings::setPermanentFolderName(v);
        if (auto v = getString(response, kQZTemporaryFolder)) YXSettings::setTemporaryFolderName(v);
        if (auto v = getString(response, kQZCallRecordingFolder))
            YXSettings::setCallRecordingFolderName(v);
        const auto region = getString(response, kQZS3Region);
        config::CloudStorageDefaults::install({text(getString(response, kQZAccessKey)),
                                               text(getString(response, kQZAccessSecret)),
                                               storageRegionFor(region)});
        YX_LOG("[YXSettings s3Region after login] %s", text(region).c_str());
        YX_LOG("[YXSettings s3Regiontype after login] %d", storageRegionCode(region));

        if (state_.load() < YXClientStateActive) {
            if (c_.configuration->isAutoLoginEnabled()) YXSettings::setAutoSignin(true);
            const std::string loginId = text(getString(sent, kQZLoginId));
            const auto stored = YXSettings::getLoginId();
            if (stored && *stored != loginId) c_.store->deleteAll();
            YXSettings::setLoginId(loginId);
            YXSettings::setSIPUsername(loginId);
            YXSettings::setPassword(getString(sent, kQZPassword));
            if (!stored) {
                YXSettings::setPullGroupPending(true);
                fetchSelfProfileDetails();
            }
            YXSettings::setAutoSIPSignin(true);
            changeClientState(YXClientStateActive, YXReasonCodeNone, "Login Success");
            if (const auto type = getInt32(sent, kQZNotificationType);
                type && (*type == 4 || *type == 30)) {
                YXRequest pending;
                pending[kQZMessageType] = std::int32_t{85};
                const std::uint64_t id = c_.registry->generateTransactID();
                c_.registry->removeTransactID(id);  // sent without registering
                pending[kQZTransactionId] = id;
                pending[kQZPendingRequestType] = *type;
                sendUnregistered(std::move(pending));
            }
            retryPendingRequests();
            postOnMain([this] {
                if (pendingSIPReg_.load() || YXSettings::getAutoSIPSignin()) {
                    doSIPRegistration();
                    pendingSIPReg_.store(false);
                }
            });
        }
        c_.store->checkTimeDurationForStatusGreater24();
        c_.store->deleteAllDisappearChatsAfterExpiry();
        requestForBlockedContactsListFromServer();
        requestForBlockedGroupListFromServer();
        getMuteNotificationStatus();
    } else if (rc == 3 || rc == 4) {
        YXSettings::setAutoSignin(false);
        if (!c_.configuration->isAutoLoginEnabled())
            changeClientState(YXClientStateReady, YXReasonCodeLoginFailed, "Login Failed");
        c_.link->restart();
        error = clientError(rc, "Login Failed");
    } else if (rc == 15) {
        YXSettings::setAutoSignin(false);
        changeClientState(YXClientStateReady, YXReasonCodeUserDeactivated, "User Deactivated");
        c_.link->restart();
        error = clientError(rc, "Login Failed");
    } else {
        error = clientError(rc, "Login Failed");
    }
    deliverOnMain(handler, kYXLoginResponseNotification, response, std::move(error));
    removeTransaction(response);
}

// ---------------------------------------------------------------- logout and the rest

void ClientCore::logout(YXCompletionHandler handler) {
    YX_LOG("::VUDEVE:: Inside Logout Handler ::VUDEVE::");
    changeClientState(YXClientStateNone, YXReasonCodeNone, "logout...");
    YXRequest r;
    r[kQZMessageType] = std::int32_t{291};
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::onLogoutResponse(const YXResponse& response) {
    const YXCompletionHandler handler = handlerOf(lookup(response));
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    std::optional<YXError> error;
    if (rc == 1)
        changeClientState(YXClientStateNone, YXReasonCodeNone, "Logout Success");
    else
        error = clientError(rc, "Logout Failed");
    // On this thread, as the host expects for logout.
    if (handler) handler(response, error ? &*error : nullptr);
    removeTransaction(response);
    const std::uint64_t task = bgTask_.exchange(YXBackgroundTasks::kInvalidTask);
    if (task != YXBackgroundTasks::kInvalidTask) c_.backgroundTasks->end(task);
}

void ClientCore::deleteAccount() {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{251};
    r[kQZLoginId] = text(YXSettings::getLoginId());
    const std::uint64_t id = c_.registry->generateTransactID();
    c_.registry->removeTransactID(id);  // no answer is awaited
    r[kQZTransactionId] = id;
    r[kQZBrandPin] = brandPin();
    sendUnregistered(std::move(r));
}

void ClientCore::deleteUserFromDevice(const std::string& deviceId, YXCompletionHandler handler) {
    // The device id is a push token whenever one is stored: never in the log.
    YX_LOG("::VUDEVE:: Device ID to be deleted from the Device is %s",
           deviceId.empty() ? "" : "<redacted>");
    YXRequest r;
    r[kQZMessageType] = std::int32_t{341};
    r[kQZDeviceID] = deviceId;
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::onDeleteUserFromDeviceResponse(const YXResponse& response) {
    const YXCompletionHandler handler = handlerOf(lookup(response));
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    std::optional<YXError> error;
    if (rc == 1) {
        YX_LOG("::VUDEVE:: Delete User From Device Response SUCCESS ::VUDEVE::");
    } else {
        YX_LOG("::VUDEVE:: Delete User From Device Response ERROR ::VUDEVE::");
        error = clientError(rc, "Delete User Failed");
    }
    if (handler) handler(response, error ? &*error : nullptr);
    removeTransaction(response);
}

void ClientCore::updatePassword(const std::string& password, YXCompletionHandler handler) {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{309};
    r[kQZPassword] = password;
    r[kQZPasswordHash] = platform::sha256Hex(text(YXSettings::getLoginId()) + password);
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::onUpdatePasswordResponse(const YXResponse& response) {
    const auto request = lookup(response);
    const YXCompletionHandler handler = handlerOf(request);
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    std::optional<YXError> error;
    if (rc == 1) {
        YXSettings::setPassword(request && *request ? getString(**request, kQZPassword)
                                                    : std::nullopt);
        YXSettings::enablePasswordSHA(true);
    } else {
        error = clientError(rc, "Update password failed");
    }
    deliverOnMain(handler, kYXUpdatePasswordResponseNotification, response, std::move(error));
    postOnMain([this] { doSIPRegistration(); });
}

void ClientCore::onLoginElseWhereNotificationRequest(const YXResponse& response) {
    platform::console("LoginElseWhereNotification post notification Req fired %s",
                      describe(response, isPrivateRequestKey).c_str());
    c_.center->post(kYXLoginElseWhereNotification, sender_, response);
    YXRequest ack;
    ack[kQZMessageType] = std::int32_t{312};
    ack[kQZReturnCode] = std::int32_t{1};
    sendUnregistered(std::move(ack));
}

void ClientCore::logoutTimeout() {
    YX_LOG("logoutTimeout");
    changeClientState(YXClientStateNone, YXReasonCodeNone, "AppResignActive");
    logout(nullptr);
}

// ---------------------------------------------------------------- SIP and brand

YXReturnCode ClientCore::registerSIPUser(const std::string& user, const std::string& password,
                                         const std::string& pin) {
    if (user.empty() || password.empty() || pin.empty()) return YXReturnCodeInvalidArgument;
    if (const auto refusal = refusalForState(state_.load())) return *refusal;
    YXSettings::setSIPUsername(user);
    YXSettings::setSIPBrandPin(pin);
    doSIPRegistration();
    changeClientState(YXClientStateActive, YXReasonCodeNone, "SIP Registration");
    return YXReturnCodeSuccess;
}

void ClientCore::doSIPRegistration() {
    const std::string user = text(YXSettings::getSIPUsername());
    const auto password = YXSettings::getPassword();
    const std::string pin = brandPin();
    if (user.empty() || !password || pin.empty()) {
        notifyClientState(YXReasonCodeSIPError, "Invalid SIP Credentials");
        return;
    }
    YXRequest r;
    r[kQZMessageType] = std::int32_t{189};
    r[kQZUserName] = user;
    r[kQZPassword] = platform::sha256Hex(user + *password);
    r[kQZBrandPin] = pin;
    sendUnregistered(std::move(r));
    fetchBrandName(pin);
    fetchBrandUrls(pin);
}

void ClientCore::fetchBrandName(const std::string& pin) {
    if (pin.empty()) {
        YX_LOG("::VUDEVE:: fetchBrandName without a brand PIN: nothing sent");
        return;
    }
    YXRequest r;
    r[kQZMessageType] = std::int32_t{215};
    r[kQZBrandPin] = pin;
    sendUnregistered(std::move(r));
}

YXReturnCode ClientCore::fetchBrandUrls(const std::string& pin) {
    if (pin.empty()) return YXReturnCodeInvalidArgument;
    if (const auto refusal = refusalForState(state_.load())) return *refusal;
    YXRequest r;
    r[kQZMessageType] = std::int32_t{235};
    r[kQZBrandPin] = pin;
    sendUnregistered(std::move(r));
    return YXReturnCodeSuccess;
}

std::string ClientCore::brandName() const {
    std::lock_guard lock(fieldsMutex_);
    return brandName_;
}

std::string ClientCore::balanceUrl() const {
    std::lock_guard lock(fieldsMutex_);
    return balanceUrl_;
}

std::optional<std::map<std::string, std::string>> ClientCore::brandUrls() const {
    std::lock_guard lock(fieldsMutex_);
    return brandUrls_;
}

void ClientCore::onSIPUserEvent(const YXResponse& response) {
    YX_LOG(" ################ Inside onSIPUserEvent ################ ");
    YXRequest ack;
    ack[kQZMessageType] = std::int32_t{192};
    if (const Value* id = find(response, kQZTransactionId)) ack[kQZTransactionId] = *id;
    ack[kQZReturnCode] = std::int32_t{1};
    sendUnregistered(std::move(ack));
    if (!getBool(response, kQZIsRegisterEvent).value_or(false)) return;
    struct Outcome {
        YXReasonCode reason;
        const char* text;
    };
    const std::int32_t code = getInt32(response, kQZSIPEventCode).value_or(0);
    if (code == 0) return;  // no result yet: nothing changes
    if (code == 200) {
        changeClientState(YXClientStateActiveWithSIP, YXReasonCodeNone, "Success");
        return;
    }
    Outcome o{YXReasonCodeSIPError, "Unknown Error"};
    if (code == 403) o = {YXReasonCodeSIPForbidden, "Forbidden"};
    if (code == 404) o = {YXReasonCodeSIPUserNotFound, "User not found"};
    if (code == 408) o = {YXReasonCodeSIPRequestTimeout, "Request Timeout"};
    if (code == 904) o = {YXReasonCodeSIPError, "Server Error"};
    changeClientState(YXClientStateActiveWithoutSIP, o.reason, o.text);
}

void ClientCore::onSIPRegisterResponse(const YXResponse& response) {
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    switch (rc) {
        case 1: {
            std::lock_guard lock(fieldsMutex_);
            balanceUrl_ = text(getString(response, kANBalanceUrl));
            break;
        }
        case 9:
            changeClientState(YXClientStateActiveWithoutSIP, YXReasonCodeWrongBrandPin,
                              "Wrong Brand Pin");
            break;
        case 8:
            changeClientState(YXClientStateActiveWithoutSIP, YXReasonCodeInactiveBrandPin,
                              "Inactive Brand Pin");
            break;
        case 11:
            changeClientState(YXClientStateActiveWithoutSIP, YXReasonCodeUserAlreadyAttached,
                              "User already attached");
            break;
        default:
            YX_LOG("ERROR : Unhandled SIP Return Code : %d", rc);
            break;
    }
}

void ClientCore::onSIPBrandName(const YXResponse& response) {
    if (getInt32(response, kQZReturnCode).value_or(0) != 1) return;
    std::lock_guard lock(fieldsMutex_);
    brandName_ = text(getString(response, kANBrandName));
}

void ClientCore::onSIPBrandUrls(const YXResponse& response) {
    if (getInt32(response, kQZReturnCode).value_or(0) != 1) return;
    std::map<std::string, std::string> urls;
    if (const Value* v = find(response, kANBrandUrls); v && v->dictPtr())
        for (const auto& [name, address] : *v->dictPtr())
            if (auto s = address.asString()) urls[name] = *s;
    std::lock_guard lock(fieldsMutex_);
    brandUrls_ = std::move(urls);
}

// ---------------------------------------------------------------- login follow-ups

void ClientCore::getSTUNTURNInfo() {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{317};
    registerAndSend(std::move(r));
}

void ClientCore::onSTUNTURNInfoResponse(const YXResponse& response) {
    if (getInt32(response, kQZReturnCode).value_or(0) != 1) {
        removeTransaction(response);
        return;
    }
    const Value* list = find(response, kQZList);
    if (!list || !list->listPtr() || list->listPtr()->empty()) return;
    const Value& first = list->listPtr()->front();
    if (!first.dictPtr()) return;
    const Dictionary& e = *first.dictPtr();
    const std::string turn =
        turnAddress(text(getString(e, kQZTURNUrl)), getInt64(e, kQZTURNPort).value_or(0),
                    getInt64(e, kQZTransportType).value_or(0));
    const std::string stun = "stun:" + text(getString(e, kQZSTUNUrl)) + ":" +
                             std::to_string(getInt64(e, kQZSTUNPort).value_or(0));
    c_.configuration->setTURNServerUrl(turn);
    c_.configuration->setTURNServerUsername(getString(e, kQZUserName));
    c_.configuration->setTURNServerPassword(getString(e, kQZPassword));
    c_.configuration->setSTUNServerUrl(stun);
    removeTransaction(response);
}

void ClientCore::retryPendingRequests() {
    if (c_.retrier) {
        c_.retrier->retryPendingRequests();
        return;
    }
    YX_LOG("::VUDEVE:: Pending requests not retried: no conversation retrier");
}

void ClientCore::fetchSelfProfileDetails() {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{65};
    r[kQZRemoteNumber] = text(YXSettings::getLoginId());
    registerAndSend(std::move(r));
}

void ClientCore::getMuteNotificationStatus() {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{389};
    r[kQZUserName] = text(YXSettings::getLoginId());
    registerAndSend(std::move(r));
}

void ClientCore::requestForBlockedContactsListFromServer() {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{399};
    r[kQZUserName] = text(YXSettings::getLoginId());
    registerAndSend(std::move(r));
}

void ClientCore::requestForBlockedGroupListFromServer() {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{397};
    r[kQZUserName] = text(YXSettings::getLoginId());
    registerAndSend(std::move(r));
}

// Records of subsystems that are not wired yet are dropped with a line.
void ClientCore::onPendingNotification(const YXResponse&) {
    YX_LOG("::VUDEVE:: pending-notification record dropped: not handled here");
}

void ClientCore::onSetProfileResponse(const YXResponse&) {
    YX_LOG("::VUDEVE:: set-profile record dropped: not handled here");
}

void ClientCore::onSetCallRecordingFilenameResponse(const YXResponse&) {
    YX_LOG("::VUDEVE:: call-recording record dropped: not handled here");
}

void ClientCore::syncHistoryFromServer(YXCompletionHandler handler) {
    if (c_.historySync)
        c_.historySync->syncHistoryFromServerWithCompletionHandler(std::move(handler));
    else
        YX_LOG("::VUDEVE:: history sync not available");
}

void ClientCore::cancelSyncHistoryFromServer() {
    if (c_.historySync) c_.historySync->cancelSyncHistoryFromServer();
}

void ClientCore::pullCallHistory(std::int32_t offset) {
    if (c_.historySync)
        c_.historySync->pullCallHistory(offset);
    else
        YX_LOG("::VUDEVE:: history sync not available");
}

void ClientCore::pullChatHistory(std::int32_t offset) {
    if (c_.historySync)
        c_.historySync->pullChatHistory(offset);
    else
        YX_LOG("::VUDEVE:: history sync not available");
}

void ClientCore::verifyAndPostSyncComplete() {
    if (c_.historySync) c_.historySync->verifyAndPostSyncComplete();
}

void ClientCore::onCallHistoryResponse(const YXResponse& response) {
    if (c_.historySync)
        c_.historySync->onCallHistoryResponse(response);
    else
        YX_LOG("::VUDEVE:: call-history record dropped: no history sync");
}

void ClientCore::onChatHistoryResponse(const YXResponse& response) {
    if (c_.historySync)
        c_.historySync->onChatHistoryResponse(response);
    else
        YX_LOG("::VUDEVE:: chat-history record dropped: no history sync");
}

void ClientCore::onSMSHistoryResponse(const YXResponse& response) {
    if (c_.historySync)
        c_.historySync->onSMSHistoryResponse(response);
    else
        YX_LOG("::VUDEVE:: SMS-history record dropped: no history sync");
}

void ClientCore::onCallSyncInfo(const YXResponse& response) {
    if (c_.historySync)
        c_.historySync->onCallSyncInfo(response);
    else
        YX_LOG("::VUDEVE:: call-sync record dropped: no history sync");
}

// ---------------------------------------------------------------- connection and life cycle

void ClientCore::networkConnection_statusChanged(YXNetwork&, YXConnectionStatus status) {
    connectionStatusChanged(status);
}

void ClientCore::autoLogin() {
    const auto loginId = YXSettings::getLoginId();
    if (!loginId || loginId->empty()) {
        YX_LOG("::VUDEVE:: Login ID NOT AVAILABLE");
        return;
    }
    if (!YXSettings::getAutoSignin()) {
        YX_LOG("::VUDEVE:: No AUTO SIGN IS AVAILABLE");
        return;
    }
    login(*loginId, text(YXSettings::getPassword()), nullptr);
}

void ClientCore::connectionStatusChanged(YXConnectionStatus status) {
    YX_LOG("::VUDEVE:: Inside %s Network Connection State is %ld", __func__,
           static_cast<long>(status));
    if (status == YXConnectionStatusConnected) {
        changeClientState(YXClientStateReady, YXReasonCodeNone, "YXClientStateReady");
        autoLogin();
    } else if (status == YXConnectionStatusNotConnected) {
        // The link spaces out its own restarts when they keep failing.
        postOnMain([this] {
            const YXApplicationState app = c_.applicationState();
            YX_LOG("::VUDEVE:: application state %d", static_cast<int>(app));
            if (app == YXApplicationState::Background) return;
            YX_LOG("::VUDEVE:: %s before network restart", "connectionStatusChanged");
            c_.link->restart();
        });
    }
}

void ClientCore::reconnectTheSocket(platform::Stream& failedStream) {
    reconnectTheSocket(failedStream.streamStatus() == platform::StreamStatus::Open);
}

void ClientCore::reconnectTheSocket(bool streamOpen) {
    if (streamOpen) return;
    platform::console("reconnecting...");
    if (!restartSocketFlag_.exchange(true)) c_.link->restart();
}

void ClientCore::handleAppBecomeActive() {
    const std::int32_t s = state_.load();
    YX_LOG("::VUDEVE:: AppBecomeActive %ld", static_cast<long>(s));
    switch (s) {
        case YXClientStateNone:
        case YXClientStateInactive:
            c_.link->restart();
            break;
        case YXClientStateReady:
        case YXClientStateDisconnecting:
            changeClientState(YXClientStateReady, YXReasonCodeNone, "YXClientStateReady");
            autoLogin();
            break;
        default:
            break;
    }
}

void ClientCore::handleAppEnterBackground() {
    const std::int32_t s = state_.load();
    YX_LOG("::VUDEVE:: YXClient : AppEnterBackground %ld", static_cast<long>(s));
    restartSocketFlag_.store(false);
    if (!isActiveState(s)) return;
    // The handler holds nothing strongly: the tasks object may keep it.
    const auto id = c_.backgroundTasks->begin([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        const std::uint64_t task = self->bgTask_.exchange(YXBackgroundTasks::kInvalidTask);
        if (task != YXBackgroundTasks::kInvalidTask) self->c_.backgroundTasks->end(task);
        YX_LOG("::VUDEVE:: App Ending Background Task");
    });
    bgTask_.store(id);
    if (c_.sessions && c_.sessions->isActiveCallExists()) return;
    changeClientState(YXClientStateNone, YXReasonCodeNone, "App Entered Background");
    logout(nullptr);
}

void ClientCore::handleAppEnterForeground() {
    YX_LOG("::VUDEVE:: YXClient : AppEnterForeground");
}

void ClientCore::handleAppResignActive() {
    YX_LOG("::VUDEVE:: YXClient : AppResignActive");
}

void ClientCore::handleAppFinishLaunching() {
    YX_LOG("::VUDEVE:: YXClient : AppFinishLaunching");
}

void ClientCore::handleAppWillTerminate() {
    YX_LOG("::VUDEVE:: YXClient : AppWillTerminate");
    restartSocketFlag_.store(false);
    c_.registry->printTransactions();
    c_.link->stop();
}

}  // namespace yx::client
