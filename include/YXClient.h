#pragma once
// YXClient: the facade of the SDK, one per process.
//
// sharedInstance() builds the whole SDK on its first call (on the main loop,
// which it starts when the host runs none) and starts the connection to the
// service. The client keeps the client state, changes it under a lock with a
// reason and publishes every change as "AppStateNotification" on the main
// loop through the default notification centre (user info kANAppState,
// kANReasonCode and, when there is a reason text, kANReasonDescription).
//
// Operations return at once; results arrive later through the completion
// handler or a named notification, on the main loop unless said otherwise.
// Every operation may be called from any thread.
//
// Completion handlers (of this class and of YXContactStore):
// - Exactly once, with one of: the service's answer (a refusal sets the error
//   where the operation says so); the refusal of the call itself (an
//   operation that returns a non-zero YXReturnCode and sends nothing, such as
//   setProfile); the timeout, when no answer comes (the link is down, the
//   client is not Ready or not logged in, the service is silent), an empty
//   response and the error {"com.VudEVE.NetworkDomain", 408, "Request
//   Timeout"}: the request is sent again once after 15 s and the error comes
//   30 s after the call (group creations: 10 s, never resent); or the
//   cancellation, when the login that made the request ends first (a logout,
//   or a login with another account id): an empty response and
//   {YXRequestEndedErrorDomain, YXRequestEndedLoggedOut or
//   YXRequestEndedAccountSwitched}, and nothing of the request is sent again.
//   An answer that arrives after the error is ignored: neither the handler
//   nor a notification hears of it.
// - Thread: the main loop (yx::platform::RunLoop::main()), except the answers
//   of logoutWithCompletionHandler, deleteUserFromDevice_completionHandler and
//   syncHistoryFromServerWithCompletionHandler, which run on the link's stream
//   thread (their timeouts run on the main loop). Return soon; the handler may
//   call the SDK.
// - Arguments live for the call only: copy what you keep.
// - Success is the service's return code YXServiceReturnCode200Ok (1) in the
//   response's kQZReturnCode (YXErrorDomain.h names every code); it is not the
//   immediate YXReturnCode, where 0 is success. The error object is set only
//   where an operation says so (with the code in YXClientErrorDomain), and for
//   the timeout.
// - A notification is posted instead of the handler: an operation called
//   without a handler has its answer posted under the name given below
//   (YXNotifications.h is the index of every notification). One is posted as
//   well: a group's name, description or photo change that was stored posts
//   "GroupModifiedResponseNotification" (user info the request, with its
//   handler under kQZCompletionHandler), and then calls the handler.
// - When a handler is never called: every operation of this class and of
//   YXContactStore that takes one calls it, also when it returns a non-zero
//   code (setProfile: the handler gets that code as its error). Elsewhere an
//   operation that returns non-zero without calling its handler says so at
//   its declaration (YXFTSession's transfers without storage configured: 1,
//   and no completion). And when the process ends, every handler still
//   pending is dropped uncalled: answers, timeouts and cancellations that have
//   not run by then never run (the main loop's thread stops after the task it
//   is running; the timers go with it), also after the documented end below.
//   A host that must know keeps its own record of what it asked.
//
// Start, in this order: set the paths (yx::platform::Paths::setResources, the
// folder holding VudEVEConfig.plist; setDocuments; setCaches; setApplicationId),
// then any process-wide option (YXCall::setEngineOptions, an address book with
// YXContactStore::installAddressBook, YXApplication's events), then add the
// observers to the default notification centre, then call sharedInstance()
// (it builds the SDK and connects), then wait for "AppStateNotification" with
// YXClientStateReady before signing up or logging in (earlier requests wait for
// their timeout). With automatic login configured and credentials stored, the
// client logs in by itself once Ready.
// Logout moves the client to YXClientStateNone and keeps the link open, the
// stored login id, the local store and its files; a later login (by hand)
// makes it Active again. It ends the session when asked, whatever becomes of
// its answer: calls end first, and automatic sign-in is switched off, so that
// no reconnect or push logs the account in again. While no account is logged
// in (after a logout, or while another account's login is in flight), a chat
// send returns no message id.
// End, in this order: log out first only if the session should end at the
// service too (ending the process does not need it); post
// YXApplicationEvent::WillTerminate to YXApplication::sharedInstance(); wait
// until the main loop has run it (post a task to yx::platform::RunLoop::main()
// behind it and wait for that task): the client closes the link there, and at
// exit the SDK's main-loop thread stops after the task it is running, so a
// terminate still queued then never runs. Then leave: return from main (the
// main loop's thread, when the SDK started one, is joined at exit) or
// std::_Exit, since nothing the SDK keeps needs a destructor.

#include <YXApplication.h>
#include <YXErrorDomain.h>
#include <YXExport.h>
#include <YXNumber.h>  // YXStatusPrivacy
#include <yx/NotificationCenter.h>
#include <yx/Value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yx::client {
class ClientCore;
class ClientCoreOf;
struct ClientCollaborators;
}  // namespace yx::client

enum YXClientState : std::int32_t {
    YXClientStateNone = 0,
    YXClientStateInit = 1,
    YXClientStateReady = 2,
    YXClientStateConnecting = 3,
    YXClientStateActive = 4,
    YXClientStateActiveWithoutSIP = 5,
    YXClientStateActiveWithSIP = 6,
    YXClientStateDisconnecting = 7,  // never entered
    YXClientStateInactive = 8,       // never entered
};

enum YXReasonCode : std::int32_t {
    YXReasonCodeNone = 0,
    YXReasonCodeSIPError = 1,
    // A login refused, answered with another error, or not answered within
    // 30 s: the client is back at Ready (a refusal with automatic login on
    // comes back through the reconnect). With automatic sign-in on it logs in
    // again as the link reconnects, spaced by the reconnect back-off. Text
    // "Login Failed", or "Login not answered".
    YXReasonCodeLoginFailed = 2,
    YXReasonCodeSIPForbidden = 5,
    YXReasonCodeSIPUserNotFound = 6,
    YXReasonCodeSIPRequestTimeout = 7,
    YXReasonCodeInactiveBrandPin = 8,
    YXReasonCodeWrongBrandPin = 9,
    YXReasonCodeUserAlreadyAttached = 11,
    YXReasonCodeUserDeactivated = 12,
    // The link to the service was lost, or an attempt to connect failed: a
    // client that was logging in or logged in goes back to Ready (2) and logs
    // in again by itself once the link connects. Text "Not connected".
    YXReasonCodeNotConnected = 13,
    // Published without a change of state: a connection failed for a reason
    // only the host can mend, and the client keeps trying. The text gives
    // OpenSSL's reason. The service's certificate leads to no trusted CA (the
    // CA is missing from the trust store, or the configured YXTrustedCAFile
    // cannot be read):
    YXReasonCodeServerNotTrusted = 14,
    // The service's certificate is valid but for another name or address:
    YXReasonCodeServerNameMismatch = 15,
};

enum YXReturnCode : std::int32_t {
    YXReturnCodeSuccess = 0,
    YXReturnCodeInvalidCallState = 1,
    YXReturnCodeInvalidArgument = 3,
    YXReturnCodeClientInactive = 5,
    YXReturnCodeWrongCallType = 7,
    YXReturnCodeClientNotReady = 8,
    YXReturnCodeClientNotInitialised = 9,
    YXReturnCodeCallAlreadyActive = 10,
    YXReturnCodeNoActiveCall = 11,
};

// Posted on the main loop, object the client. See the top of this file.
inline constexpr char kYXAppStateNotification[] = "AppStateNotification";
// Deliveries of replies that came without a completion handler; object the
// client, user info the reply. Main loop, except LoginElseWhere (the link's
// stream thread).
inline constexpr char kYXSignupResponseNotification[] = "SignupResponseNotification";
inline constexpr char kYXResendActivationCodeNotification[] = "ResendActivationCodeNotification";
inline constexpr char kYXActivationResponseNotification[] = "ActivationResponseNotification";
inline constexpr char kYXLoginResponseNotification[] = "LoginResponseNotification";
inline constexpr char kYXUpdatePasswordResponseNotification[] =
    "UpdatePasswordResponseNotification";
inline constexpr char kYXLoginElseWhereNotification[] = "LoginElseWhereNotification";
inline constexpr char kYXSetProfileResponseNotification[] = "SetProfileResponseNotification";
// Part of the interface; nothing is posted under them.
inline constexpr char YXClientStateNotification[] = "YXClientStateNotification";
inline constexpr char YXClientSignupNotification[] = "YXClientSignupNotification";
inline constexpr char YXClientActivationNotification[] = "YXClientActivationNotification";

class YX_EXPORT YXClient {
  public:
    // The one client of the process; the first call builds the SDK. Callers on
    // other threads wait for the build. Never call it from inside the build.
    static YXClient& sharedInstance();

    ~YXClient();
    YXClient(const YXClient&) = delete;
    YXClient& operator=(const YXClient&) = delete;

    // ---- state
    std::int32_t initialize();    // 0; does nothing
    std::int32_t deinitialize();  // 0; does nothing
    void clearAllSettings();      // does nothing
    void pullContacts();          // does nothing
    YXClientState getClientState() const;
    bool isClientActive() const;  // states 4, 5 and 6
    // The client's own bookkeeping: a host must not call these two (they move
    // the state without the link or the service knowing). True when the state
    // changed; then "AppStateNotification" follows.
    bool changeClientState_reasonCode_reason(YXClientState state, YXReasonCode reason,
                                             std::optional<std::string> text);
    void notifyClientState_reason(YXReasonCode reason, std::optional<std::string> text);
    // Seconds to add to the device clock; 0 until the network time is known.
    double getTimeOffset() const;
    std::optional<std::string> getVersionString() const;
    std::optional<std::vector<std::string>> getLogFilePaths() const;
    void logInitialInfo();

    // ---- account (all return 0)
    // The login id is the account id: the user's telephone number in
    // international form ("+15550001"). It is also how every other part of the
    // SDK names a user: the number of a one-to-one chat
    // (YXChat::initForNumber_withDelegate), of a group member, of a mention
    // in a text, of a call (startCallToNumber...) and of a contact's app-user
    // mark. There is no other user id.
    // The answers' return codes (kQZReturnCode, YXServiceReturnCode):
    // signup 1, 2 or 6 accepted (the credentials are stored), 15 deactivated;
    // resend-code and activation 1 or 2 accepted, otherwise refused (19 expired,
    // 20 wrong code, ...). These three never set the error object (except the
    // keyring failure below and the timeout). Login, logout, device removal and
    // password change: 1 is success; any other code also sets the error object
    // (YXClientErrorDomain, code = the return code, "Login Failed", "Logout
    // Failed", "Delete User Failed", "Update password failed"); login refused
    // with 3 or 4 clears automatic sign-in, 15 (deactivated) too. A login of
    // another account than the last one here first removes the last one's
    // data; when the store cannot (another process holds it, the disk is
    // full), the login ends as a failed attempt ({YXClientErrorDomain, -1,
    // "Login Failed"}, Ready with the login-failed reason) and every later
    // login removes it first.
    YXReturnCode signUpWithLoginID_andPassword_completionHandler(const std::string& loginId,
                                                                 const std::string& password,
                                                                 YXCompletionHandler handler);
    // When the keyring does not answer for the stored password, nothing is
    // sent and the handler gets an error of YXClientErrorDomain (code -1).
    YXReturnCode resendActivationCodeForLoginID_byVoiceCall_completionHandler(
        const std::string& loginId, bool byVoiceCall, YXCompletionHandler handler);
    YXReturnCode activate_withOTP_completionHandler(const std::string& loginId,
                                                    const std::string& otp,
                                                    YXCompletionHandler handler);
    YXReturnCode login_withPassword_completionHandler(const std::string& loginId,
                                                      const std::string& password,
                                                      YXCompletionHandler handler);
    YXReturnCode login_withPassword_forNotification(const std::string& loginId,
                                                    const std::string& password,
                                                    std::int32_t notificationType);
    // The logout and device-removal handlers run on the link's stream thread.
    YXReturnCode logoutWithCompletionHandler(YXCompletionHandler handler);
    YXReturnCode deleteAccount();
    YXReturnCode deleteUserFromDevice_completionHandler(const std::string& deviceId,
                                                        YXCompletionHandler handler);
    void updatePassword_completionHandler(const std::string& password, YXCompletionHandler handler);
    void logoutTimeout();
    std::string sha256HashFor(const std::string& text) const;
    std::string generateDeviceIDFromLoginID(const std::string& loginId) const;
    static std::string stringFromTimeInterval(double seconds);

    // ---- SIP registration and brand data
    YXReturnCode registerSIPUser_password_brandPin(const std::string& user,
                                                   const std::string& password,
                                                   const std::string& brandPin);
    void doSIPRegistration();
    void fetchBrandName(const std::string& brandPin);
    YXReturnCode fetchBrandUrls(const std::string& brandPin);
    std::string getBrandName() const;
    std::string getBalanceUrl() const;
    std::optional<std::map<std::string, std::string>> getBrandUrl() const;

    // ---- follow-ups of a login
    void getSTUNTURNInfo();
    void retryPendingRequests();
    void fetchSelfProfileDetails();
    void getMuteNotificationStatus();
    void requestForBlockedContactsListFromServer();
    void requestForBlockedGroupListFromServer();

    // ---- notification mute and status privacy
    // Mutes (or unmutes) every notification of `type` (1 calls, 2 chats, 3
    // groups, 4 all) for ten years from the network time; the flag is
    // persisted at once. The answer reaches the chat objects. For one
    // conversation use YXContactStore::setMuteNotificationForRemoteId_
    // withMuteStatus_forType_andWithExpiry (which mute call for what: there).
    void muteNotifications_forType(bool mute, std::int32_t type);
    // Takes 0, 1 or 2 (persisted), ignores other values; returns the value
    // last accepted in this process (0 when none was).
    YXStatusPrivacy changeStatusPrivacySettings(std::int64_t privacy);
    YXStatusPrivacy getStatusPrivacySettings() const;  // the persisted value

    // ---- profile and push notifications
    // Sets the user's display name, status text and photo (each left as it is
    // when absent). Returns 8 when the client is not logged in, 3 without a
    // content type ("image/png", "image/jpeg" or another), else 0; on 8 and 3
    // nothing is sent and the handler gets {YXClientErrorDomain, that code}
    // (no notification is posted without one). The photo
    // is uploaded first; when that fails, the name and status text still
    // change and the handler gets the answer with the upload's error. The
    // answer arrives through the handler or "SetProfileResponseNotification"
    // (object the client, user info the answer), on the main loop.
    YXReturnCode setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
        std::optional<std::string> displayName, std::optional<std::string> statusText,
        std::optional<yx::Bytes> photo, std::optional<std::string> contentType, bool removePhoto,
        YXCompletionHandler handler);
    // Acts on a push payload the host received ("aps"/"text": the message kind,
    // an integer or a string of digits): logs in for it, asks for everything
    // pending, or restarts the link, as the client's state asks. Returns 0.
    std::int32_t processPushNotification(const yx::Dictionary& payload);
    // A push payload from its JSON text; nullopt unless it is an object, nests
    // at most 32 deep and is at most 64 KiB long. Any thread.
    static std::optional<yx::Dictionary> pushPayloadFromJSON(std::string_view json);

    // ---- call recordings
    // Uploads every recording still waiting and tells the service each
    // uploaded one's file name.
    void uploadPendingCallRecordings();

    // ---- history sync
    // Fetches the call and chat history from the service into the local store;
    // the handler is called once, with no response, on the link's thread when
    // both histories have ended (with an error when a page failed). A new sync
    // supersedes a running one, whose handler is then called once on the main
    // loop with {YXRequestEndedErrorDomain, YXRequestEndedCancelled}.
    void syncHistoryFromServerWithCompletionHandler(YXCompletionHandler handler);
    // Asks for no further page; the running sync's handler is called once on
    // the main loop with {YXRequestEndedErrorDomain, YXRequestEndedCancelled}.
    void cancelSyncHistoryFromServer();
    void pullCallHistory(std::int32_t offset);
    void pullChatHistory(std::int32_t offset);
    void verifyAndPostSyncComplete();

    // ---- application life cycle (main loop)
    void handleAppBecomeActive(const yx::platform::Notification& n);
    void handleAppEnterBackground(const yx::platform::Notification& n);
    void handleAppEnterForeground(const yx::platform::Notification& n);
    void handleAppResignActive(const yx::platform::Notification& n);
    void handleAppFinishLaunching(const yx::platform::Notification& n);
    void handleAppWillTerminate(const yx::platform::Notification& n);

  private:
    // The composition root and tests make the client and reach its
    // implementation through it.
    friend class yx::client::ClientCoreOf;
    YX_HIDDEN explicit YXClient(yx::client::ClientCollaborators collaborators);
    std::shared_ptr<yx::client::ClientCore> core_;
};
