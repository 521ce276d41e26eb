/*
 * Forwards the host's client calls to one ClientCore, which keeps the state and does the work. The
 * constructor builds the core and gives it this object as sender, so the other methods can rely on
 * a core being there. Handlers, optional texts and photo bytes are moved through to it. Many
 * account calls return a fixed success code that says nothing of the outcome, while SIP
 * registration, brand URLs and profile changes return the core's own code. Log paths, hashes and
 * duration texts are produced without the core.
 */
#include <YXClient.h>

#include <YXLogger.h>
#include <yx/Platform.h>

#include "client/ClientCore.h"

#include <cmath>
#include <cstdio>
#include <utility>

using yx::client::ClientCore;

YXClient::YXClient(yx::client::ClientCollaborators collaborators)
    : core_(std::make_shared<ClientCore>(std::move(collaborators))) {
    // Done in the body because the core must exist first. The core gets a plain pointer, which
    // gives it no ownership of this client.
    core_->setSender(this);
}

// Gives up this client's share of the core; the core lives on for as long as another shared_ptr
// holds it.
YXClient::~YXClient() = default;

// Touches nothing: the core is ready once the constructor returns, so repeated calls are harmless
// and give the same code.
std::int32_t YXClient::initialize() {
    return YXReturnCodeSuccess;
}

std::int32_t YXClient::deinitialize() {
    return YXReturnCodeSuccess;
}

void YXClient::clearAllSettings() {}

void YXClient::pullContacts() {}

YXClientState YXClient::getClientState() const {
    return core_->state();
}

bool YXClient::isClientActive() const {
    // Read once, so that the three comparisons judge the same state even if the core changes it
    // meanwhile.
    const YXClientState s = core_->state();
    return s == YXClientStateActive || s == YXClientStateActiveWithoutSIP ||
           s == YXClientStateActiveWithSIP;
}

bool YXClient::changeClientState_reasonCode_reason(YXClientState state, YXReasonCode reason,
                                                   std::optional<std::string> text) {
    return core_->changeClientState(state, reason, std::move(text));
}

void YXClient::notifyClientState_reason(YXReasonCode reason, std::optional<std::string> text) {
    core_->notifyClientState(reason, std::move(text));
}

double YXClient::getTimeOffset() const {
    return core_->getTimeOffset();
}

// An empty version in the device collaborator is reported as absent, so a caller that gets a value
// gets a non-empty text.
std::optional<std::string> YXClient::getVersionString() const {
    const std::string& v = core_->collaborators().device.sdkVersion;
    if (v.empty()) return std::nullopt;
    return v;
}

std::optional<std::vector<std::string>> YXClient::getLogFilePaths() const {
    return YXLogger::getLogFilePaths();
}

void YXClient::logInitialInfo() {
    core_->logInitialInfo();
}

// Success here means only that the request was handed to the core. The code is fixed, so a caller
// that needs the outcome has to look to the handler, not to the return value. The same holds for
// the resend, activate, login, logout and device removal calls below.
YXReturnCode YXClient::signUpWithLoginID_andPassword_completionHandler(
    const std::string& loginId, const std::string& password, YXCompletionHandler handler) {
    core_->signUp(loginId, password, std::move(handler));
    return YXReturnCodeSuccess;
}

YXReturnCode YXClient::resendActivationCodeForLoginID_byVoiceCall_completionHandler(
    const std::string& loginId, bool byVoiceCall, YXCompletionHandler handler) {
    core_->resendActivationCode(loginId, byVoiceCall, std::move(handler));
    return YXReturnCodeSuccess;
}

YXReturnCode YXClient::activate_withOTP_completionHandler(const std::string& loginId,
                                                          const std::string& otp,
                                                          YXCompletionHandler handler) {
    core_->activate(loginId, otp, std::move(handler));
    return YXReturnCodeSuccess;
}

YXReturnCode YXClient::login_withPassword_completionHandler(const std::string& loginId,
                                                            const std::string& password,
                                                            YXCompletionHandler handler) {
    core_->login(loginId, password, std::move(handler));
    return YXReturnCodeSuccess;
}

// Takes no handler, and the returned code is fixed, so this call itself tells the caller nothing
// about how the login went.
YXReturnCode YXClient::login_withPassword_forNotification(const std::string& loginId,
                                                          const std::string& password,
                                                          std::int32_t notificationType) {
    core_->loginForNotification(loginId, password, notificationType);
    return YXReturnCodeSuccess;
}

YXReturnCode YXClient::logoutWithCompletionHandler(YXCompletionHandler handler) {
    core_->logout(std::move(handler));
    return YXReturnCodeSuccess;
}

YXReturnCode YXClient::deleteAccount() {
    core_->deleteAccount();
    return YXReturnCodeSuccess;
}

YXReturnCode YXClient::deleteUserFromDevice_completionHandler(const std::string& deviceId,
                                                              YXCompletionHandler handler) {
    core_->deleteUserFromDevice(deviceId, std::move(handler));
    return YXReturnCodeSuccess;
}

void YXClient::updatePassword_completionHandler(const std::string& password,
                                                YXCompletionHandler handler) {
    core_->updatePassword(password, std::move(handler));
}

void YXClient::logoutTimeout() {
    core_->logoutTimeout();
}

std::string YXClient::sha256HashFor(const std::string& text) const {
    return yx::platform::sha256Hex(text);
}

// The login ID is ignored: the result comes from the core alone, whichever ID is passed.
std::string YXClient::generateDeviceIDFromLoginID(const std::string&) const {
    return core_->generateDeviceID();
}

// Formats a length in seconds as hours, minutes and seconds, dropping the fraction: 3725.9 becomes
// 3725, then 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5 seconds, so "01:02:05".
std::string YXClient::stringFromTimeInterval(double seconds) {
    // Not a duration (NaN, infinite, negative, or beyond any call's length and
    // what a long holds): no text rather than garbage.
    const double whole = std::trunc(seconds);
    // Written as a negated range because each comparison with NaN is false, so NaN ends up here
    // too; testing for "below 0 or above 1e15" would let it through to the cast. A value such as
    // -0.5 truncates to negative zero, passes, and gives "00:00:00".
    if (!(whole >= 0 && whole <= 1e15)) return {};
    const long total = static_cast<long>(whole);
    char out[64];
    // Hours are not wrapped into days and may pass two digits: 360000 seconds give "100:00:00". At
    // the upper limit the hours take 12 digits, 18 characters in all, well within the buffer.
    std::snprintf(out, sizeof out, "%02ld:%02ld:%02ld", total / 3600, (total / 60) % 60,
                  total % 60);
    return out;
}

YXReturnCode YXClient::registerSIPUser_password_brandPin(const std::string& user,
                                                         const std::string& password,
                                                         const std::string& brandPin) {
    return core_->registerSIPUser(user, password, brandPin);
}

void YXClient::doSIPRegistration() {
    core_->doSIPRegistration();
}

void YXClient::fetchBrandName(const std::string& brandPin) {
    core_->fetchBrandName(brandPin);
}

YXReturnCode YXClient::fetchBrandUrls(const std::string& brandPin) {
    return core_->fetchBrandUrls(brandPin);
}

std::string YXClient::getBrandName() const {
    return core_->brandName();
}

std::string YXClient::getBalanceUrl() const {
    return core_->balanceUrl();
}

std::optional<std::map<std::string, std::string>> YXClient::getBrandUrl() const {
    return core_->brandUrls();
}

void YXClient::getSTUNTURNInfo() {
    core_->getSTUNTURNInfo();
}

void YXClient::retryPendingRequests() {
    core_->retryPendingRequests();
}

void YXClient::fetchSelfProfileDetails() {
    core_->fetchSelfProfileDetails();
}

void YXClient::getMuteNotificationStatus() {
    core_->getMuteNotificationStatus();
}

void YXClient::requestForBlockedContactsListFromServer() {
    core_->requestForBlockedContactsListFromServer();
}

void YXClient::requestForBlockedGroupListFromServer() {
    core_->requestForBlockedGroupListFromServer();
}

void YXClient::muteNotifications_forType(bool mute, std::int32_t type) {
    core_->muteNotifications(mute, type);
}

YXStatusPrivacy YXClient::changeStatusPrivacySettings(std::int64_t privacy) {
    return core_->changeStatusPrivacySettings(privacy);
}

YXStatusPrivacy YXClient::getStatusPrivacySettings() const {
    return core_->getStatusPrivacySettings();
}

// The optionals go on as they came, so the core can still tell a field that was not given from one
// given as empty.
YXReturnCode
YXClient::setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
    std::optional<std::string> displayName, std::optional<std::string> statusText,
    std::optional<yx::Bytes> photo, std::optional<std::string> contentType, bool removePhoto,
    YXCompletionHandler handler) {
    return core_->setProfile(std::move(displayName), std::move(statusText), std::move(photo),
                             std::move(contentType), removePhoto, std::move(handler));
}

// The fixed code does not depend on what the payload holds or on what the core makes of it.
std::int32_t YXClient::processPushNotification(const yx::Dictionary& payload) {
    core_->processPushNotification(payload);
    return YXReturnCodeSuccess;
}

void YXClient::uploadPendingCallRecordings() {
    core_->uploadPendingCallRecordings();
}

void YXClient::syncHistoryFromServerWithCompletionHandler(YXCompletionHandler handler) {
    core_->syncHistoryFromServer(std::move(handler));
}

void YXClient::cancelSyncHistoryFromServer() {
    core_->cancelSyncHistoryFromServer();
}

void YXClient::pullCallHistory(std::int32_t offset) {
    core_->pullCallHistory(offset);
}

void YXClient::pullChatHistory(std::int32_t offset) {
    core_->pullChatHistory(offset);
}

void YXClient::verifyAndPostSyncComplete() {
    core_->verifyAndPostSyncComplete();
}

// In this and the five handlers below the notification's content is not read; which handler is
// called is all that the core learns.
void YXClient::handleAppBecomeActive(const yx::platform::Notification&) {
    core_->handleAppBecomeActive();
}

void YXClient::handleAppEnterBackground(const yx::platform::Notification&) {
    core_->handleAppEnterBackground();
}

void YXClient::handleAppEnterForeground(const yx::platform::Notification&) {
    core_->handleAppEnterForeground();
}

void YXClient::handleAppResignActive(const yx::platform::Notification&) {
    core_->handleAppResignActive();
}

void YXClient::handleAppFinishLaunching(const yx::platform::Notification&) {
    core_->handleAppFinishLaunching();
}

void YXClient::handleAppWillTerminate(const yx::platform::Notification&) {
    core_->handleAppWillTerminate();
}
