// ClientCore: the login as one state machine, the logout, the wipe for another
// account and the password change.
//
// One login attempt at a time (by hand, automatic or for a push):
//
//   state      event                          next      the attempt's handler hears
//   Idle       login                          Pending   -
//   Pending a  login b                        Pending b a: superseded (a leaves the registry)
//   Pending    logout                         Idle      superseded
//   Pending    answer to the pending attempt  Idle      the answer (accepted or refused)
//   Pending    kLoginBound passes             Idle      the timeout; Ready, link restarts
//   Pending    a new connection (by hand)     Pending   - (sent on it, same id and bound)
//   any        answer to any other attempt    same      nothing (heard already)
//   Taken      logout before it is applied    Idle      superseded; nothing of it applies
//
// An automatic login (a reconnect's or a push's, for the stored account) is
// not sent while a login by hand, a logout or the user's logout stands. The
// session is judged by the attempt and its round, never by the published
// state: a SIP record moves the state only in the session that registered.
// A session ends when a logout or another account's login is asked: its
// calls end first, as the user's end, while the client can still send them;
// another account's wipe runs then, before anything of the new session is
// written; new sends wait for the accepted login's retry.
//
// A logout is never sent again, nor is a login on the connection it went out
// on; a login by hand whose connection was lost before its answer, or that
// was asked while no connection was up (the link drops it), goes out once on
// the next connection as the same attempt, within its bound: nothing else
// would ever answer it, and it holds off the automatic login. A login ends
// the logout still waiting for its answer, so that answer reaches no later
// session. Attempts, and the logout, are the session's. A password change in
// flight is the account's: a logout keeps it for the same account's next
// login; another account's login, or its bound, ends it as "outcome unknown".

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
#include "dispatch/AnswerDoor.h"
#include "link/LoginLife.h"
#include "link/YXIDGenerator.h"
#include "platform/TlsStream.h"
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"
#include "store/DocumentFiles.h"
#include "store/InboundGate.h"

#include <utility>

namespace kinds = yx::kinds;
namespace pendingtypes = yx::pendingtypes;
namespace retcodes = yx::retcodes;

namespace yx::client {

using namespace detail;

namespace {

void addTokens(YXRequest& r) {
    const auto voip = YXSettings::getVoipDeviceToken();
    const auto remote = YXSettings::getRemoteDeviceToken();
    if (remote && !remote->empty()) r[kQZRemoteDeviceToken] = *remote;
    if (voip && !voip->empty()) r[kQZVoipDeviceToken] = *voip;
}

// Takes the completion handler out of a request: the attempt holds it, so that
// it is called once whichever way the attempt ends.
YXCompletionHandler takeHandler(YXRequest& request) {
    YXCompletionHandler handler;
    if (const Value* v = find(request, kQZCompletionHandler))
        if (const CompletionHandler* h = v->handlerPtr()) handler = *h;
    request.erase(std::string(kQZCompletionHandler));
    return handler;
}

YXError supersededError() {
    return {YXRequestEndedErrorDomain, YXRequestEndedSuperseded,
            "Cancelled: a newer login or a logout replaced it"};
}

YXError outcomeUnknownError() {
    return {YXRequestEndedErrorDomain, YXRequestEndedOutcomeUnknown,
            "No answer: the password may or may not have been changed"};
}

// Set while a wipe for another account is owed: the stored login id already
// names the new account, and only this says the tables may still hold the
// last one's rows. Kept in the settings, so that a process that ends first
// still owes it.
constexpr config::SettingName kStoreWipeOwed{"StoreWipeOwed"};

}  // namespace

// ---------------------------------------------------------------- attempts

std::string ClientCore::generateDeviceID() const {
    const auto voip = YXSettings::getVoipDeviceToken();
    if (voip && !voip->empty()) return *voip;
    return c_.device.vendorIdentifier;
}

void ClientCore::callLater(YXCompletionHandler handler, YXError error) {
    if (!handler) return;
    c_.mainLoop->post(
        [handler = std::move(handler), error = std::move(error)] { handler({}, &error); });
}

bool ClientCore::mayLogInAutomatically() const {
    std::lock_guard lock(fieldsMutex_);
    return !loggedOutByUser_ && !pendingLogout_ && !(loginAttempt_ && !loginAttempt_->automatic);
}

bool ClientCore::beginLoginAttempt(Attempt attempt) {
    std::optional<Attempt> previous, logout;
    {
        std::lock_guard lock(fieldsMutex_);
        // The SDK's own login never replaces the host's, nor revives a
        // session the user or a pending logout ended.
        if (attempt.automatic &&
            (loggedOutByUser_ || pendingLogout_ || (loginAttempt_ && !loginAttempt_->automatic)))
            return false;
        if (!attempt.automatic) loggedOutByUser_ = false;
        ++sessionRound_;
        sessionActive_ = false;
        sipRegisteredInSession_ = false;
        previous = std::exchange(loginAttempt_, std::move(attempt));
        logout = std::exchange(pendingLogout_, std::nullopt);
    }
    if (previous) endSuperseded(*previous, kinds::kLoginRqt);
    if (logout) endSuperseded(*logout, kinds::kLogoutRqt);
    return true;
}

void ClientCore::endSession(bool endCalls) {
    {
        std::lock_guard lock(fieldsMutex_);
        ++sessionRound_;
        sessionActive_ = false;
        sipRegisteredInSession_ = false;
    }
    // New sends wait for the next login's retry, behind what is pending.
    c_.life->holdSends();
    // While the client is still active, so that each call's end goes out.
    if (endCalls && c_.sessions) c_.sessions->endAllCalls();
}

bool ClientCore::switchAccountWhenAsked(const std::string& loginId) {
    // What the last account started ends (its requests, its credentials),
    // and its rows go, before this login is registered or sent.
    c_.life->switchTo(loginId);
    return wipeForAccount();
}

std::optional<ClientCore::Attempt> ClientCore::takeLoginAttempt(std::optional<std::uint64_t> id) {
    std::lock_guard lock(fieldsMutex_);
    if (!loginAttempt_ || (id && loginAttempt_->id != *id)) return std::nullopt;
    loginAttempt_->round = sessionRound_;
    return std::exchange(loginAttempt_, std::nullopt);
}

void ClientCore::endSuperseded(Attempt& attempt, std::int32_t requestKind) {
    // Out of the registry with its timer: nothing of it is sent again, and
    // its answer, if one comes, meets no request at the door. The attempt,
    // not the request, holds the handler: it hears "superseded" here, once.
    c_.registry->withdraw(attempt.id, requestKind, supersededError());
    callLater(std::move(attempt.handler), supersededError());
}

std::uint64_t ClientCore::login(const std::string& loginId, const std::string& password,
                                YXCompletionHandler handler) {
    return loginAs(loginId, password, std::move(handler), false);
}

std::uint64_t ClientCore::loginAs(const std::string& loginId, const std::string& password,
                                  YXCompletionHandler handler, bool automatic) {
    if (automatic && !mayLogInAutomatically()) {
        YX_LOG("::VUDEVE:: automatic login not sent: a logout or a login by hand comes first");
        return 0;
    }
    // Another account's login ends this account's calls while they can still
    // be told; the same account's keeps them (a push login in the background).
    endSession(holdsAnotherAccount(loginId));
    changeClientState(YXClientStateConnecting, YXReasonCodeNone, "Trying to Login...");
    const std::string deviceId = generateDeviceID();
    const auto previous = YXSettings::getDeviceID();
    {
        std::lock_guard lock(fieldsMutex_);
        isDeviceIDChanged_ = !(previous && *previous == deviceId);
        if (isDeviceIDChanged_) previousDeviceID_ = text(previous);
    }
    // The id is stored by the reply that accepts it (adoptDeviceId): were this
    // login refused or lost, the next one must still see the change.

    const std::string pin = brandPin();
    YXRequest r = loginRequest(loginId, password, deviceId);
    if (pin != kNoBrandPin) r[kQZBrandPin] = pin;
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    logRequest("Login request", r);
    addTokens(r);
    logRequest("Login request with tokens", r);
    return sendLogin(std::move(r), automatic);
}

std::uint64_t ClientCore::sendLogin(YXRequest request, bool automatic) {
    const std::string loginId = text(getString(request, kQZLoginId));
    const bool another = holdsAnotherAccount(loginId);
    Attempt attempt{0, takeHandler(request), automatic, another, false};
    attempt.id = c_.registry->generateTransactID();
    const std::uint64_t id = attempt.id;
    request[kQZTransactionId] = id;
    if (!automatic) attempt.request = std::make_shared<const YXRequest>(request);
    if (!beginLoginAttempt(std::move(attempt))) {
        YX_LOG("::VUDEVE:: automatic login not sent: a logout or a login by hand comes first");
        return 0;
    }
    c_.life->holdSends();
    if (another) {
        const bool wiped = switchAccountWhenAsked(loginId);
        std::lock_guard lock(fieldsMutex_);
        if (loginAttempt_ && loginAttempt_->id == id) loginAttempt_->wipedWhenAsked = wiped;
    }
    // Bounded, and never sent again (one round of the timer): a service that
    // keeps the connection open and never answers would otherwise hold the
    // client at Connecting for good, and a resent login would go out beside
    // a newer attempt.
    std::weak_ptr<ClientCore> weak = weak_from_this();
    c_.registry->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, std::make_shared<YXRequest>(request), kLoginBoundSeconds, 1,
        [weak, id](const YXError& error) {
            if (auto self = weak.lock()) self->loginUnanswered(id, error);
        });
    c_.link->sendAsyncRequest(request);
    return id;
}

void ClientCore::endFailedLogin(const char* reasonText) {
    // A login still under way whose attempt failed: the host sees Ready with
    // the reason, and the link reconnects through its back-off (which only a
    // successful login resets), so the automatic login is tried again, spaced.
    if (state_.load() != YXClientStateConnecting) return;
    changeClientState(YXClientStateReady, YXReasonCodeLoginFailed, reasonText);
    restartLink();
}

void ClientCore::loginUnanswered(std::uint64_t id, const YXError& error) {
    auto attempt = takeLoginAttempt(id);
    if (!attempt) return;  // answered, or a newer login or a logout ended it
    YX_LOG("::VUDEVE:: Login not answered within %d s", kLoginBoundSeconds);
    c_.registry->withdraw(id, kinds::kLoginRqt, error);  // an answer after this reaches nobody
    endFailedLogin("Login not answered");
    callLater(std::move(attempt->handler), error);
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
    if (!mayLogInAutomatically()) {
        YX_LOG("::VUDEVE:: push login not sent: a logout or a login by hand comes first");
        return;
    }
    changeClientState(YXClientStateConnecting, YXReasonCodeNone, "Trying login");
    sendLogin(std::move(r), true);
}

// ---------------------------------------------------------------- the wipe

bool ClientCore::wipeOwed() const {
    return YXSettings::defaults()->boolForKey(kStoreWipeOwed);
}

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

// ---------------------------------------------------------------- the answer

void ClientCore::onLoginResponse(yx::dispatch::Answer response) {
    const auto request = requestAnswered(response, kinds::kLoginRsp);
    if (!request) {
        // A duplicate or stray reply carries no credentials of ours: acting on
        // it could only store or publish something nobody asked for.
        YX_LOG("::VUDEVE:: Login response for no registered request dropped");
        return;
    }
    const YXRequest sent = *request;
    auto attempt = takeLoginAttempt(getUInt64(sent, kQZTransactionId).value_or(0));
    if (!attempt) {
        // An attempt that a newer one, a logout or its bound ended: its handler
        // heard already, and the client is the latest attempt's to decide.
        YX_LOG("::VUDEVE:: Login response for an ended attempt: nothing changes");
        return;
    }
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    if (rc == retcodes::k200Ok)
        loginAccepted(sent, response, std::move(*attempt));
    else
        loginRefused(rc, response, std::move(attempt->handler));
}

void ClientCore::loginAccepted(const YXRequest& sent, const YXResponse& response, Attempt attempt) {
    YXCompletionHandler handler = std::move(attempt.handler);
    if (!roundIs(attempt.round)) {
        // A logout (or a newer login) landed since the answer was taken.
        callLater(std::move(handler), supersededError());
        return;
    }
    const std::string loginId = text(getString(sent, kQZLoginId));
    // Read before this login stores its own id. Every accepted attempt begins
    // its session: the published state (which a SIP record may have moved)
    // decides nothing here.
    const bool holdsAnother = holdsAnotherAccount(loginId);
    const bool anotherAccount = holdsAnother || attempt.anotherWhenAsked;
    const bool wipe = holdsAnother && !(attempt.wipedWhenAsked && !wipeOwed());
    if (!beginAccount(loginId, wipe)) {
        // The last account's tables stay: the login does not go on. The attempt
        // ends as a failed one and the next empties them first.
        keepCredentials(sent);
        endFailedLogin("Login Failed");
        deliverOnMain(std::move(handler), kYXLoginResponseNotification, response,
                      clientError(-1, "Login Failed"));
        return;
    }
    c_.link->loginSucceeded();
    getSTUNTURNInfo();
    adoptDeviceId(sent);
    installLoginAnswer(response);
    if (!becomeActive(sent, anotherAccount, attempt.round)) {
        YX_LOG("::VUDEVE:: Login answer overtaken by a logout: the session does not begin");
        callLater(std::move(handler), supersededError());
        return;
    }
    loginFollowUps();
    deliverOnMain(std::move(handler), kYXLoginResponseNotification, response, Status());
}

bool ClientCore::beginAccount(const std::string& loginId, bool anotherAccount) {
    // Another account: what the last one started ends (its requests, its
    // credentials) before this login asks or stores anything; this login's
    // own request is answered already, so it is not among them.
    c_.life->loggedIn(loginId);
    return !anotherAccount || wipeForAccount();
}

void ClientCore::adoptDeviceId(const YXRequest& sent) {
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
    if (find(sent, kQZNotificationType)) return;
    if (auto id = getString(sent, kQZDeviceID)) {
        YXSettings::setDeviceID(*id);
        std::lock_guard lock(fieldsMutex_);
        isDeviceIDChanged_ = false;
        previousDeviceID_.clear();
    }
}

void ClientCore::installLoginAnswer(const YXResponse& response) {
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
}

bool ClientCore::roundIs(std::uint64_t round) const {
    std::lock_guard lock(fieldsMutex_);
    return sessionRound_ == round;
}

bool ClientCore::becomeActive(const YXRequest& sent, bool anotherAccount, std::uint64_t round) {
    if (!roundIs(round)) return false;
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
    {
        // One step with the round's check: a logout from here on finds the
        // session active and ends it.
        std::lock_guard lock(fieldsMutex_);
        if (sessionRound_ != round) {
            // The user's logout came while this ran: its word on automatic
            // sign-in stands.
            if (loggedOutByUser_) YXSettings::setAutoSignin(false);
            return false;
        }
        sessionActive_ = true;
        sipRegisteredInSession_ = false;
        changeClientState(YXClientStateActive, YXReasonCodeNone, "Login Success");
    }
    if (const auto type = getInt32(sent, kQZNotificationType);
        type && (*type == pendingtypes::kChatRequest ||
                 *type == pendingtypes::kDirectAudioVideoCallStartRequest)) {
        YXRequest pending;
        pending[kQZMessageType] = kinds::kGetMyPendingNotificationsRqt;
        pending[kQZTransactionId] = unregisteredId();
        pending[kQZPendingRequestType] = *type;
        sendUnregistered(std::move(pending));
    }
    retryPendingRequests();
    // The pending rows are queued: a new send now goes out behind them.
    c_.life->openSends();
    postOnMain([this] {
        if (pendingSIPReg_.load() || YXSettings::getAutoSIPSignin()) {
            doSIPRegistration();
            pendingSIPReg_.store(false);
        }
    });
    return true;
}

void ClientCore::loginFollowUps() {
    c_.store->checkTimeDurationForStatusGreater24();
    c_.store->deleteAllDisappearChatsAfterExpiry();
    requestForBlockedContactsListFromServer();
    requestForBlockedGroupListFromServer();
    getMuteNotificationStatus();
}

void ClientCore::loginRefused(std::int32_t rc, const YXResponse& response,
                              YXCompletionHandler handler) {
    if (rc == retcodes::k401Unauthorized || rc == retcodes::k409NotAllowed) {
        YXSettings::setAutoSignin(false);
        if (!c_.configuration->isAutoLoginEnabled())
            changeClientState(YXClientStateReady, YXReasonCodeLoginFailed, "Login Failed");
        restartLink();
    } else if (rc == retcodes::k803UserDeactivated) {
        YXSettings::setAutoSignin(false);
        changeClientState(YXClientStateReady, YXReasonCodeUserDeactivated, "User Deactivated");
        restartLink();
    } else {
        // An error the service may not repeat (busy, an internal error): the
        // attempt ends, and the credentials stay for the next one.
        endFailedLogin("Login Failed");
    }
    deliverOnMain(std::move(handler), kYXLoginResponseNotification, response,
                  clientError(rc, "Login Failed"));
}

// ---------------------------------------------------------------- logout

void ClientCore::logout(YXCompletionHandler handler) {
    logoutAs(LogoutKind::ByUser, std::move(handler), "logout...");
}

void ClientCore::logoutInBackground(const char* reasonText) {
    logoutAs(LogoutKind::Background, nullptr, reasonText);
}

void ClientCore::logoutAs(LogoutKind kind, YXCompletionHandler handler, const char* reasonText) {
    YX_LOG("::VUDEVE:: Inside Logout Handler ::VUDEVE::");
    // The session ends here, whatever becomes of the request: its calls first,
    // while their ends can still go out.
    endSession(true);
    if (kind == LogoutKind::ByUser) {
        // Before the request goes out: were its answer lost, no reconnect or
        // push may log the account in again.
        YXSettings::setAutoSignin(false);
        std::lock_guard lock(fieldsMutex_);
        loggedOutByUser_ = true;
    }
    changeClientState(YXClientStateNone, YXReasonCodeNone, reasonText);
    if (auto attempt = takeLoginAttempt(std::nullopt)) endSuperseded(*attempt, kinds::kLoginRqt);
    // What this login started ends here; the logout request itself belongs to
    // the next life, so it is registered after.
    c_.life->end(LifeEnd::Logout);
    YXRequest r;
    r[kQZMessageType] = kinds::kLogoutRqt;
    const std::uint64_t id = c_.registry->generateTransactID();
    r[kQZTransactionId] = id;
    std::optional<Attempt> previous;
    {
        std::lock_guard lock(fieldsMutex_);
        previous = std::exchange(pendingLogout_, Attempt{id, std::move(handler)});
    }
    if (previous) endSuperseded(*previous, kinds::kLogoutRqt);
    // Never sent again: on a later session it would log that one out.
    std::weak_ptr<ClientCore> weak = weak_from_this();
    c_.registry->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, std::make_shared<YXRequest>(r), kLoginBoundSeconds, 1,
        [weak, id](const YXError& error) {
            if (auto self = weak.lock()) self->logoutUnanswered(id, error);
        });
    c_.link->sendAsyncRequest(r);
}

std::optional<ClientCore::Attempt> ClientCore::takeLogout(std::uint64_t id) {
    std::lock_guard lock(fieldsMutex_);
    if (!pendingLogout_ || pendingLogout_->id != id) return std::nullopt;
    return std::exchange(pendingLogout_, std::nullopt);
}

void ClientCore::logoutUnanswered(std::uint64_t id, const YXError& error) {
    auto logout = takeLogout(id);
    if (!logout) return;
    c_.registry->withdraw(id, kinds::kLogoutRqt, error);
    callLater(std::move(logout->handler), error);
}

void ClientCore::onLogoutResponse(yx::dispatch::Answer response) {
    const auto request = requestAnswered(response, kinds::kLogoutRsp);
    auto logout =
        request ? takeLogout(getUInt64(*request, kQZTransactionId).value_or(0)) : std::nullopt;
    const YXCompletionHandler handler = logout ? logout->handler : nullptr;
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    Status error;
    // Only the answer to our own pending logout: a stray one, or one a login
    // ended, leaves a logged-in client as it is.
    if (!logout)
        YX_LOG("::VUDEVE:: Logout response for no logout request of ours: state kept");
    else if (rc == retcodes::k200Ok)
        changeClientState(YXClientStateNone, YXReasonCodeNone, "Logout Success");
    else
        error = clientError(rc, "Logout Failed");
    // On this thread, as the host expects for logout (the dispatch forgot the
    // request before, since a host told it is logged out may end the process at once).
    if (handler) handler(dispatch::withoutRequest(response), error.errorOrNull());
    const std::uint64_t task = bgTask_.exchange(YXBackgroundTasks::kInvalidTask);
    if (task != YXBackgroundTasks::kInvalidTask) c_.backgroundTasks->end(task);
}

void ClientCore::logoutTimeout() {
    YX_LOG("logoutTimeout");
    logoutInBackground("AppResignActive");
}

// ---------------------------------------------------------------- password change

void ClientCore::updatePassword(const std::string& password, YXCompletionHandler handler) {
    YXRequest r;
    r[kQZMessageType] = kinds::kUpdatePasswordRqt;
    r[kQZPassword] = password;
    r[kQZPasswordHash] = platform::sha256Hex(text(YXSettings::getLoginId()) + password);
    const std::uint64_t id = c_.registry->generateTransactID();
    r[kQZTransactionId] = id;
    auto request = std::make_shared<YXRequest>(r);
    std::optional<PasswordChange> previous;
    {
        std::lock_guard lock(fieldsMutex_);
        previous =
            std::exchange(passwordChange_, PasswordChange{{id, std::move(handler)}, request});
    }
    // A newer change replaces one still unanswered, whose outcome no one will know.
    if (previous) {
        c_.registry->withdraw(previous->attempt.id, kinds::kUpdatePasswordRqt,
                              outcomeUnknownError());
        callLater(std::move(previous->attempt.handler), outcomeUnknownError());
    }
    registerPasswordChange(id, request, YXIDGenerator::kCompletionTimeoutSeconds,
                           YXIDGenerator::kCompletionRetryCount);
    c_.link->sendAsyncRequest(r);
}

void ClientCore::registerPasswordChange(std::uint64_t id, std::shared_ptr<YXRequest> request,
                                        std::int32_t timeoutSeconds, std::int32_t retryCount) {
    std::uint64_t round;
    {
        std::lock_guard lock(fieldsMutex_);
        round = ++passwordChangeRound_;
    }
    std::weak_ptr<ClientCore> weak = weak_from_this();
    c_.registry->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, std::move(request), timeoutSeconds, retryCount, [weak, id, round](const YXError&) {
            if (auto self = weak.lock()) self->passwordChangeUnsettled(id, round);
        });
}

void ClientCore::passwordChangeUnsettled(std::uint64_t id, std::uint64_t round) {
    std::optional<PasswordChange> change;
    {
        std::lock_guard lock(fieldsMutex_);
        // A logout's end of the registry's entries, after which the change was
        // registered again for the account's next session: not its end.
        if (round != passwordChangeRound_ || !passwordChange_ || passwordChange_->attempt.id != id)
            return;
        change = std::exchange(passwordChange_, std::nullopt);
    }
    // Its entry stays a while, so that a late answer is known for one of ours
    // that was told already (and announces nothing).
    callLater(std::move(change->attempt.handler), outcomeUnknownError());
}

void ClientCore::passwordChangeAtLifeEnd(LifeEnd why) {
    std::optional<PasswordChange> change;
    {
        std::lock_guard lock(fieldsMutex_);
        if (!passwordChange_) return;
        if (why == LifeEnd::AccountSwitch) change = std::exchange(passwordChange_, std::nullopt);
    }
    if (change) {
        callLater(std::move(change->attempt.handler), outcomeUnknownError());
        return;
    }
    // The account's: kept for its next session, where its answer may still
    // come; bounded, and not sent again there.
    std::shared_ptr<YXRequest> request;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(fieldsMutex_);
        if (!passwordChange_) return;
        id = passwordChange_->attempt.id;
        request = passwordChange_->request;
    }
    registerPasswordChange(id, std::move(request), kLoginBoundSeconds, 1);
}

void ClientCore::onUpdatePasswordResponse(yx::dispatch::Answer response) {
    const auto request = requestAnswered(response, kinds::kUpdatePasswordRsp);
    std::optional<PasswordChange> change;
    if (request) {
        const std::uint64_t id = getUInt64(*request, kQZTransactionId).value_or(0);
        std::lock_guard lock(fieldsMutex_);
        if (passwordChange_ && passwordChange_->attempt.id == id)
            change = std::exchange(passwordChange_, std::nullopt);
    }
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    Status error;
    if (rc == retcodes::k200Ok) {
        // Only our own request knows the new password; an answer that matches
        // none (ids restart in every process) must not erase the stored one.
        // A change whose host heard "outcome unknown" at its bound is still
        // ours when its answer meets it at the door: the service has the new
        // password, and so must the next automatic login. (Another account's
        // login takes its entry out of the registry.)
        const auto password = change    ? getString(*change->request, kQZPassword)
                              : request ? getString(*request, kQZPassword)
                                        : std::nullopt;
        if (password) {
            YXSettings::setPassword(password);
            YXSettings::enablePasswordSHA(true);
        } else {
            YX_LOG("::VUDEVE:: password change answer without our request: nothing stored");
        }
    } else {
        error = clientError(rc, "Update password failed");
    }
    // A change of ours whose host heard its end already is told nothing more.
    if (change || !request)
        deliverOnMain(change ? std::move(change->attempt.handler) : nullptr,
                      kYXUpdatePasswordResponseNotification, response, std::move(error));
    postOnMain([this] { doSIPRegistration(); });
}

}  // namespace yx::client
