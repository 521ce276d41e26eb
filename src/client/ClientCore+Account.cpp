// ClientCore: signup, activation, login, logout and the other account flows.

#include "client/ClientCore.h"
#include "client/ClientCoreSupport.h"

#include <YXConfiguration.h>
#include <YXErrorDomain.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "config/CloudStorageDefaults.h"
#include "config/SettingKeys.h"
#include "link/LoginLife.h"
#include "link/YXIDGenerator.h"
#include "platform/TlsStream.h"
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"
#include "store/DocumentFiles.h"
#include "store/InboundGate.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace kinds = yx::kinds;
namespace pendingtypes = yx::pendingtypes;
namespace retcodes = yx::retcodes;

namespace yx::client {

using namespace detail;

// ---------------------------------------------------------------- signup, activation

void ClientCore::signUp(const std::string& loginId, const std::string& password,
                        YXCompletionHandler handler) {
    YXSettings::enablePasswordSHA(true);
    const std::string pin = brandPin();
    YXRequest r;
    r[kQZMessageType] = kinds::kSignupRqt;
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
    // The hash proves the stored password: one the keyring did not give out
    // is not hashed as an empty one, which the service would refuse as a
    // wrong credential. The caller hears why and may ask again.
    const auto password = readablePassword("activation code resend");
    if (!password) {
        if (handler)
            deliverOnMain(std::move(handler), kYXResendActivationCodeNotification, {},
                          YXError{YXClientErrorDomain, -1,
                                  "The password could not be read from the keyring"});
        return;
    }
    YXRequest r;
    r[kQZMessageType] = kinds::kResendActivationCodeRqt;
    r[kQZLoginId] = loginId;
    r[kQZOTPFlag] = byVoiceCall;
    r[kQZAppName] = text(c_.configuration->getApplicationName());
    r[kQZAppKey] = text(c_.configuration->getApplicationKey());
    r[kQZPasswordHash] = platform::sha256Hex(loginId + *password);
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::activate(const std::string& loginId, const std::string& otp,
                          YXCompletionHandler handler) {
    const std::string pin = brandPin();
    YXRequest r;
    r[kQZMessageType] = kinds::kActivateRqt;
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
    const auto request = requestAnswered(response, kinds::kSignupRsp);
    const YXCompletionHandler handler = handlerOf(request);
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    if (rc == retcodes::k200Ok || rc == retcodes::k202Ok ||
        rc == retcodes::k204ResendActivationCode) {
        YXSettings::setPendingActivation(true);
        YXSettings::setVerificationCodeResendCount(0);
        YXSettings::setCallHistorySyncCompleted(false);
        YXSettings::setChatHistorySyncCompleted(false);
        if (request) {
            const YXRequest& sent = *request;
            const std::string loginId = text(getString(sent, kQZLoginId));
            const auto stored = YXSettings::getLoginId();
            // Another account: what the last one started ends before its
            // tables go; this request is answered, so it is not among it.
            if (const std::string last = c_.life->accountId(); !last.empty() && last != loginId)
                removeAnswered(response, kinds::kSignupRsp);
            c_.life->loggedIn(loginId);
            // A wipe that fails stays owed: the login empties the store first.
            if (holdsAnotherAccount(loginId) && !wipeForAccount())
                YX_LOG("::VUDEVE:: the last account's rows stay until the next login");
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
    } else if (rc == retcodes::k803UserDeactivated) {
        postOnMain([this] { restartLink(); });
    }
    deliverOnMain(handler, kYXSignupResponseNotification, response, std::nullopt);
}

void ClientCore::onResendActivationCodeResponse(const YXResponse& response) {
    deliverOnMain(handlerOf(requestAnswered(response, kinds::kResendActivationCodeRsp)),
                  kYXResendActivationCodeNotification, response, std::nullopt);
}

void ClientCore::onActivationResponse(const YXResponse& response) {
    const YXCompletionHandler handler = handlerOf(requestAnswered(response, kinds::kActivateRsp));
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    if (rc == retcodes::k200Ok || rc == retcodes::k202Ok) {
        YXSettings::setPendingActivation(false);
        YXSettings::setPullGroupPending(true);
    }
    deliverOnMain(handler, kYXActivationResponseNotification, response, std::nullopt);
    removeAnswered(response, kinds::kActivateRsp);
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

std::uint64_t ClientCore::login(const std::string& loginId, const std::string& password,
                                YXCompletionHandler handler) {
    changeClientState(YXClientStateConnecting, YXReasonCodeNone, "Trying to Login...");
    const std::string deviceId = generateDeviceID();
    const auto previous = YXSettings::getDeviceID();
    {
        std::lock_guard lock(fieldsMutex_);
        isDeviceIDChanged_ = !(previous && *previous == deviceId);
        if (isDeviceIDChanged_) previousDeviceID_ = text(previous);
    }
    // The id is stored by the reply that accepts it (onLoginResponse): were this
    // login refused or lost, the next one must still see the change.

    const std::string pin = brandPin();
    YXRequest r = loginRequest(loginId, password, deviceId);
    if (pin != kNoBrandPin) r[kQZBrandPin] = pin;
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    logRequest("Login request", r);
    addTokens(r);
    logRequest("Login request with tokens", r);
    return sendLogin(std::move(r));
}

std::uint64_t ClientCore::sendLogin(YXRequest request) {
    const std::uint64_t id = c_.registry->generateTransactID();
    request[kQZTransactionId] = id;
    {
        std::lock_guard lock(fieldsMutex_);
        loginAttempt_ = id;
    }
    // Every login, with a handler or not, is bounded like an operation with
    // one: a service that keeps the connection open and never answers would
    // otherwise hold the client at Connecting for good.
    std::weak_ptr<ClientCore> weak = weak_from_this();
    c_.registry->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, std::make_shared<YXRequest>(request), YXIDGenerator::kCompletionTimeoutSeconds,
        YXIDGenerator::kCompletionRetryCount, [weak, id](const YXError&) {
            if (auto self = weak.lock()) self->loginUnanswered(id);
        });
    c_.link->sendAsyncRequest(request);
    return id;
}

bool ClientCore::endLoginAttempt(std::uint64_t id) {
    std::lock_guard lock(fieldsMutex_);
    if (loginAttempt_ != id) return false;
    loginAttempt_.reset();
    return true;
}

void ClientCore::endFailedLogin(const char* reasonText) {
    // A login still under way whose attempt failed: the host sees Ready with
    // the reason, and the link reconnects through its back-off (which only a
    // successful login resets), so the automatic login is tried again, spaced.
    if (state_.load() != YXClientStateConnecting) return;
    changeClientState(YXClientStateReady, YXReasonCodeLoginFailed, reasonText);
    restartLink();
}

void ClientCore::loginUnanswered(std::uint64_t id) {
    if (!endLoginAttempt(id)) return;  // answered, or a newer login replaced it
    {
        std::lock_guard lock(fieldsMutex_);
        if (unansweredAutoLogin_ == id) unansweredAutoLogin_.reset();
    }
    YX_LOG("::VUDEVE:: Login not answered within %lld s",
           static_cast<long long>(YXIDGenerator::kCompletionTimeoutSeconds *
                                  YXIDGenerator::kCompletionRetryCount));
    c_.registry->removeTransactID(id);  // an answer after this reaches nobody
    endFailedLogin("Login not answered");
}

YXRequest ClientCore::loginRequest(const std::string& loginId, const std::string& password,
                                   const std::string& deviceId) const {
    YXRequest r;
    r[kQZMessageType] = kinds::kLoginRqt;
    r[kQZLoginId] = loginId;
    r[kQZClientId] = text(c_.configuration->getApplicationName()) + "-iOS";
    r[kQZAppName] = text(c_.configuration->getApplicationName());
    r[kQZAppKey] = text(c_.configuration->getApplicationKey());
    r[kQZOSType] = osType();
    r[kQZPassword] = password;
    r[kQZPasswordHash] = platform::sha256Hex(loginId + password);
    r[kQZAppVersion] = c_.device.applicationVersion;
    r[kQZSDKVersion] = c_.device.sdkVersion;
    r[kQZOSVersion] = c_.device.osVersion;
    r[kQZDeviceID] = deviceId;
    r[kQZFeaturesSupported] = std::int32_t{2};
    return r;
}

void ClientCore::loginForNotification(const std::string& loginId, const std::string& password,
                                      std::int32_t notificationType) {
    const std::string pin = brandPin();
    YXRequest r = loginRequest(loginId, password, generateDeviceID());
    r[kQZBrandPin] = pin.empty() ? std::string(kNoBrandPin) : pin;
    r[kQZPresenceUpdateFlag] = true;
    r[kQZNotificationType] = notificationType;
    logRequest("Login request", r);
    addTokens(r);
    logRequest("Login request with tokens", r);
    // Before sending, as login() does: a reply may arrive before the send returns,
    // and its state must not be followed by this one.
    changeClientState(YXClientStateConnecting, YXReasonCodeNone, "Trying login");
    sendLogin(std::move(r));
}

namespace {
// Set while a wipe for another account is owed: the stored login id already
// names the new account, and only this says the tables may still hold the
// last one's rows. Kept in the settings, so that a process that ends first
// still owes it.
constexpr std::string_view kStoreWipeOwed = "StoreWipeOwed";
}  // namespace

bool ClientCore::holdsAnotherAccount(const std::string& loginId) const {
    const auto stored = YXSettings::getLoginId();
    return (stored && *stored != loginId) || YXSettings::defaults()->boolForKey(kStoreWipeOwed);
}

// The one wipe for another account: the account's settings, its objects in
// memory, its rows and its files, in that order. Settings and memory cannot
// fail; rows and files can, and then the marker stays and the next login
// finishes the wipe before anything else.
bool ClientCore::wipeForAccount() {
    auto settings = YXSettings::defaults();
    settings->setObject(kStoreWipeOwed, Value(true));
    settings->synchronize();
    config::resetAccountSettings();
    statusPrivacy_.store(YXStatusPrivacyAllContacts);
    store::OwedRecords::instance().clear();
    // The rows, and what memory holds of them (contacts, chat and SMS sessions).
    const bool rows = c_.store->deleteAll();
    if (!rows) YX_LOG("::VUDEVE:: ERROR: the last account's rows could not be removed");
    const bool files = store::DocumentFiles::of(c_.documents).removeAccountFiles();
    if (!files) YX_LOG("::VUDEVE:: ERROR: the last account's files could not all be removed");
    if (!rows || !files) return false;
    settings->removeObject(kStoreWipeOwed);
    settings->synchronize();
    return true;
}

void ClientCore::keepCredentials(const YXRequest& login) {
    const std::string loginId = text(getString(login, kQZLoginId));
    YXSettings::setLoginId(loginId);
    YXSettings::setSIPUsername(loginId);
    YXSettings::setPassword(getString(login, kQZPassword));
}

void ClientCore::onLoginResponse(const YXResponse& response) {
    const auto request = requestAnswered(response, kinds::kLoginRsp);
    if (!request) {
        // A duplicate or stray reply carries no credentials of ours: acting on
        // it could only store or publish something nobody asked for.
        YX_LOG("::VUDEVE:: Login response for no registered request dropped");
        return;
    }
    const YXRequest sent = *request;
    const YXCompletionHandler handler = handlerOf(request);
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    std::optional<YXError> error;
    // Whether this answers the login the client state waits on (not an
    // earlier one that a newer login replaced).
    const bool latest = endLoginAttempt(getUInt64(sent, kQZTransactionId).value_or(0));

    // Whether the store holds another account's rows (or may, after a wipe
    // that failed); read before this login stores its own id.
    const std::string loginId = text(getString(sent, kQZLoginId));
    const bool anotherAccount = holdsAnotherAccount(loginId);
    if (rc == retcodes::k200Ok) {
        // Another account: what the last one started ends (its requests, its
        // credentials, its settings) before this login asks or stores anything;
        // this login's own request is answered, so it is not among them.
        if (state_.load() < YXClientStateActive) {
            removeAnswered(response, kinds::kLoginRsp);
            c_.life->loggedIn(loginId);
            // Its tables go too. While they cannot, the login does not go on:
            // the attempt ends as a failed one and the next empties them first.
            if (anotherAccount && !wipeForAccount()) {
                keepCredentials(sent);
                if (latest) endFailedLogin("Login Failed");
                deliverOnMain(handler, kYXLoginResponseNotification, response,
                              clientError(-1, "Login Failed"));
                removeAnswered(response, kinds::kLoginRsp);
                return;
            }
        }
        c_.link->loginSucceeded();
        getSTUNTURNInfo();
        bool changed = false;
        std::string previous;
        {
            // Taken and cleared at once: of two successful logins (one by hand,
            // one for a push) only the first leaves the old id.
            std::lock_guard lock(fieldsMutex_);
            changed = std::exchange(isDeviceIDChanged_, false);
            previous = std::exchange(previousDeviceID_, std::string());
        }
        if (changed && !previous.empty()) {
            YX_LOG("::VUDEVE:: Device ID is changed ::VUDEVE::");
            deleteUserFromDevice(previous, nullptr);
        }
        // A login by hand stores the id it was accepted with; the push login
        // neither compares nor stores it.
        if (!find(sent, kQZNotificationType)) {
            if (auto id = getString(sent, kQZDeviceID)) {
                YXSettings::setDeviceID(*id);
                std::lock_guard lock(fieldsMutex_);
                isDeviceIDChanged_ = false;
                previousDeviceID_.clear();
            }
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
            const bool firstHere = anotherAccount || !YXSettings::getLoginId();
            keepCredentials(sent);
            // A first login here, or another account's: its groups and its own
            // profile are fetched (a switch wiped the previous account's).
            if (firstHere) {
                YXSettings::setPullGroupPending(true);
                fetchSelfProfileDetails();
            }
            YXSettings::setAutoSIPSignin(true);
            changeClientState(YXClientStateActive, YXReasonCodeNone, "Login Success");
            if (const auto type = getInt32(sent, kQZNotificationType);
                type && (*type == pendingtypes::kChatRequest ||
                         *type == pendingtypes::kDirectAudioVideoCallStartRequest)) {
                YXRequest pending;
                pending[kQZMessageType] = kinds::kGetMyPendingNotificationsRqt;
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
    } else if (rc == retcodes::k401Unauthorized || rc == retcodes::k409NotAllowed) {
        YXSettings::setAutoSignin(false);
        if (!c_.configuration->isAutoLoginEnabled())
            changeClientState(YXClientStateReady, YXReasonCodeLoginFailed, "Login Failed");
        restartLink();
        error = clientError(rc, "Login Failed");
    } else if (rc == retcodes::k803UserDeactivated) {
        YXSettings::setAutoSignin(false);
        changeClientState(YXClientStateReady, YXReasonCodeUserDeactivated, "User Deactivated");
        restartLink();
        error = clientError(rc, "Login Failed");
    } else {
        // An error the service may not repeat (busy, an internal error): the
        // attempt ends, and the credentials stay for the next one.
        if (latest) endFailedLogin("Login Failed");
        error = clientError(rc, "Login Failed");
    }
    deliverOnMain(handler, kYXLoginResponseNotification, response, std::move(error));
    removeAnswered(response, kinds::kLoginRsp);
}

// ---------------------------------------------------------------- logout and the rest

void ClientCore::logout(YXCompletionHandler handler) {
    YX_LOG("::VUDEVE:: Inside Logout Handler ::VUDEVE::");
    changeClientState(YXClientStateNone, YXReasonCodeNone, "logout...");
    // What this login started ends here; the logout request itself belongs to
    // the next life, so it is registered after.
    c_.life->end(LifeEnd::Logout);
    YXRequest r;
    r[kQZMessageType] = kinds::kLogoutRqt;
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::onLogoutResponse(const YXResponse& response) {
    const auto request = requestAnswered(response, kinds::kLogoutRsp);
    const YXCompletionHandler handler = handlerOf(request);
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    std::optional<YXError> error;
    // Only the answer to our own logout: a stray one (its id names another
    // request of ours) leaves a logged-in client as it is.
    if (!request)
        YX_LOG("::VUDEVE:: Logout response for no logout request of ours: state kept");
    else if (rc == retcodes::k200Ok)
        changeClientState(YXClientStateNone, YXReasonCodeNone, "Logout Success");
    else
        error = clientError(rc, "Logout Failed");
    // On this thread, as the host expects for logout; the request is forgotten
    // first, since a host told it is logged out may end the process at once.
    removeAnswered(response, kinds::kLogoutRsp);
    if (handler) handler(response, error ? &*error : nullptr);
    const std::uint64_t task = bgTask_.exchange(YXBackgroundTasks::kInvalidTask);
    if (task != YXBackgroundTasks::kInvalidTask) c_.backgroundTasks->end(task);
}

void ClientCore::deleteAccount() {
    YXRequest r;
    r[kQZMessageType] = kinds::kDeactivateUserDeviceRqt;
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
    r[kQZMessageType] = kinds::kDeleteDeviceRqt;
    r[kQZDeviceID] = deviceId;
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::onDeleteUserFromDeviceResponse(const YXResponse& response) {
    const YXCompletionHandler handler =
        handlerOf(requestAnswered(response, kinds::kDeleteDeviceRsp));
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    std::optional<YXError> error;
    if (rc == retcodes::k200Ok) {
        YX_LOG("::VUDEVE:: Delete User From Device Response SUCCESS ::VUDEVE::");
    } else {
        YX_LOG("::VUDEVE:: Delete User From Device Response ERROR ::VUDEVE::");
        error = clientError(rc, "Delete User Failed");
    }
    // Forgotten before the host, told on this thread, goes on.
    removeAnswered(response, kinds::kDeleteDeviceRsp);
    if (handler) handler(response, error ? &*error : nullptr);
}

void ClientCore::updatePassword(const std::string& password, YXCompletionHandler handler) {
    YXRequest r;
    r[kQZMessageType] = kinds::kUpdatePasswordRqt;
    r[kQZPassword] = password;
    r[kQZPasswordHash] = platform::sha256Hex(text(YXSettings::getLoginId()) + password);
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::onUpdatePasswordResponse(const YXResponse& response) {
    const auto request = requestAnswered(response, kinds::kUpdatePasswordRsp);
    const YXCompletionHandler handler = handlerOf(request);
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    std::optional<YXError> error;
    if (rc == retcodes::k200Ok) {
        // Only our own request knows the new password; an answer that matches
        // none (ids restart in every process) must not erase the stored one.
        const auto password = request ? getString(*request, kQZPassword) : std::nullopt;
        if (password) {
            YXSettings::setPassword(password);
            YXSettings::enablePasswordSHA(true);
        } else {
            YX_LOG("::VUDEVE:: password change answer without our request: nothing stored");
        }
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
    ack[kQZMessageType] = kinds::kLoginElseWhereNotificationRsp;
    ack[kQZReturnCode] = std::int32_t{retcodes::k200Ok};
    acknowledge(std::move(ack));
}

void ClientCore::logoutTimeout() {
    YX_LOG("logoutTimeout");
    changeClientState(YXClientStateNone, YXReasonCodeNone, "AppResignActive");
    logout(nullptr);
}

}  // namespace yx::client
