#pragma once
// The client facade's implementation: client state, connection status and
// life cycle, the account flows and SIP registration. YXClient forwards to it;
// the link calls it as its connection and system delegate.
//
// Threads. Operations run on the caller's thread; reply handlers on the link's
// stream thread; status reports where the link notices them; life-cycle
// handlers on the main loop. The state is an atomic changed only under
// stateMutex_, which is never held while calling out (the notification is
// queued on the main loop). The other mutable fields have a small lock of their
// own so that handlers on the stream thread race nothing.

#include <YXClient.h>

#include "client/ClientSeams.h"
#include "config/SecretStore.h"
#include "dispatch/YXLinkDelegates.h"
#include "link/LoginLife.h"
#include "link/NetworkConnectionDelegate.h"
#include "link/QuietAck.h"
#include "platform/Status.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace yx::platform {
class Stream;
}

namespace yx::client {

// The start-up banner: SDK version, application, service and configuration.
void logInitialInfo(const YXConfiguration& configuration, const platform::DeviceInfo& device);
// The seconds to add to the device clock for network time: the clock's
// measured offset, 0 while none is measured.
double timeOffsetOf(const platform::NetworkClock& clock);
// The label the state-change log line prints ("None" for an unknown value).
const char* clientStateLabel(std::int32_t state);
// The region the transfers sign for: the reply's string when it is one of the
// service's eighteen, else "ap-southeast-1"; and the numeric code logged beside it.
std::string storageRegionFor(const std::optional<std::string>& region);
std::int32_t storageRegionCode(const std::optional<std::string>& region);
// The TURN address of a transport type (1-5), else empty.
std::string turnAddress(const std::string& host, std::int64_t port, std::int64_t transportType);
// True for request keys whose value never goes into a log line: credentials,
// push tokens and the device id.
[[nodiscard]] bool isPrivateRequestKey(std::string_view key);
// The account-wide mute's expiry: `now` (seconds since 1970) plus 3650 days
// of the local calendar, in milliseconds.
std::int64_t muteExpiryMilliseconds(double now);
// The message kind a push payload names ("aps"/"text": an integer or a string
// of decimal digits), else 0.
std::int32_t pushKindOf(const Dictionary& payload);

class ClientCore final : public SystemDelegate,
                         public NetworkConnectionDelegate,
                         public std::enable_shared_from_this<ClientCore> {
  public:
    explicit ClientCore(ClientCollaborators collaborators);
    ~ClientCore() override;

    // ---- state
    YXClientState state() const { return static_cast<YXClientState>(state_.load()); }
    // Sets the state with no notification (start-up's 0 and 1).
    void setStateDirectly(YXClientState s) { state_.store(s); }
    bool changeClientState(YXClientState state, YXReasonCode reason,
                           std::optional<std::string> text);
    void notifyClientState(YXReasonCode reason, std::optional<std::string> text);
    double getTimeOffset() const;
    void logInitialInfo();

    // ---- account
    void signUp(const std::string& loginId, const std::string& password,
                YXCompletionHandler handler);
    void resendActivationCode(const std::string& loginId, bool byVoiceCall,
                              YXCompletionHandler handler);
    void activate(const std::string& loginId, const std::string& otp, YXCompletionHandler handler);
    // Returns the login request's transaction id.
    std::uint64_t login(const std::string& loginId, const std::string& password,
                        YXCompletionHandler handler);
    void loginForNotification(const std::string& loginId, const std::string& password,
                              std::int32_t notificationType);
    // The user's logout: the session ends here, and automatic sign-in with it
    // (no reconnect or push logs the account in again until a login by hand).
    void logout(YXCompletionHandler handler);
    // The logout when the application goes to the background: the session
    // ends the same way, but automatic sign-in stays, so that the next
    // activation (or a push) logs in again.
    void logoutInBackground(const char* reasonText);
    void deleteAccount();
    void deleteUserFromDevice(const std::string& deviceId, YXCompletionHandler handler);
    void updatePassword(const std::string& password, YXCompletionHandler handler);
    void logoutTimeout();
    std::string generateDeviceID() const;

    // ---- SIP and brand
    [[nodiscard]] YXReturnCode registerSIPUser(const std::string& user, const std::string& password,
                                               const std::string& brandPin);
    void doSIPRegistration();
    void fetchBrandName(const std::string& brandPin);
    [[nodiscard]] YXReturnCode fetchBrandUrls(const std::string& brandPin);
    std::string brandName() const;
    // Whether a SIP record may move the state: an active session sent the
    // registration it answers.
    bool sipRecordCounts() const;
    std::string balanceUrl() const;
    [[nodiscard]] std::optional<std::map<std::string, std::string>> brandUrls() const;

    // ---- login follow-ups
    void getSTUNTURNInfo();
    void retryPendingRequests();
    void fetchSelfProfileDetails();
    void getMuteNotificationStatus();
    void requestForBlockedContactsListFromServer();
    void requestForBlockedGroupListFromServer();

    // ---- notification mute, status privacy, profile, push, call recordings
    void muteNotifications(bool mute, std::int32_t type);
    YXStatusPrivacy changeStatusPrivacySettings(std::int64_t privacy);
    YXStatusPrivacy getStatusPrivacySettings() const;
    [[nodiscard]] YXReturnCode setProfile(std::optional<std::string> name,
                                          std::optional<std::string> status,
                                          std::optional<Bytes> photo,
                                          std::optional<std::string> contentType, bool removePhoto,
                                          YXCompletionHandler handler);
    void processPushNotification(const Dictionary& payload);
    void uploadPendingCallRecordings();
    // The device clock plus the network-time offset, in seconds since 1970.
    double correctedNow() const;

    // ---- history sync (forwarded to the history-sync seam; without one the
    // request is logged and dropped, and the handler is never called)
    void syncHistoryFromServer(YXCompletionHandler handler);
    void cancelSyncHistoryFromServer();
    void pullCallHistory(std::int32_t offset);
    void pullChatHistory(std::int32_t offset);
    void verifyAndPostSyncComplete();

    // ---- connection and life cycle
    void networkConnection_statusChanged(YXNetwork& network, YXConnectionStatus status) override;
    void networkConnection_failedNeedingHost(YXNetwork& network, yx::platform::TrustFailure failure,
                                             const std::string& detail) override;
    void connectionStatusChanged(YXConnectionStatus status);
    // The automatic login's wait for the Secret Service: how long, and whether
    // a read is under way now (tests wait for it to end).
    static constexpr std::chrono::seconds kPasswordReadBound{30};
    bool passwordReadRunning() const;
    // Publishes a connection failure the host must mend (the state is kept).
    void connectionFailedNeedingHost(yx::platform::TrustFailure failure, const std::string& detail);
    // After a stream error: restarts the link once per background cycle.
    void reconnectTheSocket(yx::platform::Stream& failedStream);
    void reconnectTheSocket(bool streamOpen);
    void handleAppBecomeActive();
    void handleAppEnterBackground();
    void handleAppEnterForeground();
    void handleAppResignActive();
    void handleAppFinishLaunching();
    void handleAppWillTerminate();
    std::uint64_t backgroundTask() const { return bgTask_.load(); }

    // ---- SystemDelegate (stream thread)
    void onLoginResponse(yx::dispatch::Answer response) override;
    void onLogoutResponse(yx::dispatch::Answer response) override;
    void onSignupResponse(yx::dispatch::Answer response) override;
    void onActivationResponse(yx::dispatch::Answer response) override;
    void onSIPUserEvent(yx::dispatch::Answer response) override;
    void onSIPRegisterResponse(yx::dispatch::Answer response) override;
    void onSIPBrandName(yx::dispatch::Answer response) override;
    void onSIPBrandUrls(yx::dispatch::Answer response) override;
    void onPendingNotification(yx::dispatch::Answer response) override;
    void onSetProfileResponse(yx::dispatch::Answer response) override;
    void onCallHistoryResponse(yx::dispatch::Answer response) override;
    void onChatHistoryResponse(yx::dispatch::Answer response) override;
    void onSMSHistoryResponse(yx::dispatch::Answer response) override;
    void onCallSyncInfo(yx::dispatch::Answer response) override;
    void onSTUNTURNInfoResponse(yx::dispatch::Answer response) override;
    void onUpdatePasswordResponse(yx::dispatch::Answer response) override;
    void onDeleteUserFromDeviceResponse(yx::dispatch::Answer response) override;
    void onResendActivationCodeResponse(yx::dispatch::Answer response) override;
    void onSetCallRecordingFilenameResponse(yx::dispatch::Answer response) override;
    void onLoginElseWhereNotificationRequest(yx::dispatch::Answer response) override;

    const ClientCollaborators& collaborators() const { return c_; }
    // Replaces the transfers of a built client (a test's stand-in for the
    // storage service); the SDK gives its own at construction. Call before
    // the upload it is meant for.
    void attachUploaders(std::shared_ptr<ProfilePhotoUploader> photos,
                         std::shared_ptr<CallRecordingUploader> recordings) {
        if (photos) c_.photoUploader = std::move(photos);
        if (recordings) c_.recordingUploader = std::move(recordings);
    }
    // The object notifications carry as sender (the public facade once it exists).
    void setSender(const void* sender) { sender_ = sender; }

  private:
    // Logs and queues "AppStateNotification" with the current state; stateMutex_ held.
    void publishLocked(YXReasonCode reason, std::optional<std::string> reasonText);
    std::int32_t osType() const;
    std::string brandPin() const;
    std::uint64_t registerAndSend(YXRequest request);
    // ---- The login state machine (ClientCore+Login.cpp, its table on top).
    // A login (or logout) sent and not yet ended: its id and its handler,
    // which is called once, however it ends.
    struct Attempt {
        std::uint64_t id = 0;
        YXCompletionHandler handler;
        // Made by the SDK for the stored account (a reconnect or a push): it
        // never replaces one the host asked for.
        bool automatic = false;
        // Asked for another account than the stored one; and its wipe ran,
        // and succeeded, then.
        bool anotherWhenAsked = false;
        bool wipedWhenAsked = false;
        // The session round it was taken in (takeLoginAttempt): a logout or a
        // newer login after that moves the round, and the answer then changes
        // nothing more.
        std::uint64_t round = 0;
        // The request as sent (a login by hand's, for a new connection).
        std::shared_ptr<const YXRequest> request;
    };
    // How long a login or a logout waits for its answer; neither is sent again
    // on its own connection (a login by hand lost with its connection goes out
    // on the next one: sendStrandedLogin).
    static constexpr std::int32_t kLoginBoundSeconds = 30;
    // Sends a login (by hand, automatic or for a push) as the one attempt;
    // 0 when an automatic one may not run now (see mayLogInAutomatically).
    std::uint64_t sendLogin(YXRequest request, bool automatic);
    // Whether the SDK may log the stored account in by itself: not after the
    // user's logout, nor while a logout or a login the host asked for waits.
    bool mayLogInAutomatically() const;
    // `attempt` is the one now: the one before it, and a pending logout, end
    // as superseded. False (nothing changed) for an automatic attempt that
    // may not run now.
    bool beginLoginAttempt(Attempt attempt);
    // The session ends: its calls end as the user's end while the link can
    // still carry them, SIP records stop counting, and sends wait for the
    // next login. Before a logout or another account's login goes out.
    void endSession(bool endCalls);
    std::uint64_t loginAs(const std::string& loginId, const std::string& password,
                          YXCompletionHandler handler, bool automatic);
    // Another account's login asked for `loginId`: the last account's life
    // ends and its wipe runs now, before anything of the new session can be
    // written. True when the wipe succeeded.
    bool switchAccountWhenAsked(const std::string& loginId);
    enum class LogoutKind { ByUser, Background };
    void logoutAs(LogoutKind kind, YXCompletionHandler handler, const char* reasonText);
    // The link was lost: the client says so (Ready, reason NotConnected).
    void publishLoss();
    // At a new connection: sends the pending login by hand again; false when none waits.
    bool sendStrandedLogin();
    // The attempt under way, when it is `id` (any, for nullopt); it is no
    // longer under way.
    std::optional<Attempt> takeLoginAttempt(std::optional<std::uint64_t> id);
    // Takes an attempt (of `requestKind`) out of the registry and tells its
    // handler it was superseded.
    void endSuperseded(Attempt& attempt, std::int32_t requestKind);
    // Calls `handler` with `error` on the main loop (nothing without one).
    void callLater(YXCompletionHandler handler, YXError error);
    // A login whose answer was an error, or that had none in time: a client
    // still Connecting goes back to Ready and the link reconnects.
    void endFailedLogin(const char* reasonText);
    // The steps of the latest attempt's answer.
    void loginAccepted(const YXRequest& sent, const YXResponse& response, Attempt attempt);
    // Starts the account's life; false when another account's wipe failed.
    bool beginAccount(const std::string& loginId, bool anotherAccount);
    void adoptDeviceId(const YXRequest& sent);
    void installLoginAnswer(const YXResponse& response);
    // False when a logout or a newer login came after the attempt was taken:
    // nothing more of it happens.
    [[nodiscard]] bool becomeActive(const YXRequest& sent, bool anotherAccount,
                                    std::uint64_t round);
    [[nodiscard]] bool roundIs(std::uint64_t round) const;
    void loginFollowUps();
    void loginRefused(std::int32_t rc, const YXResponse& response, YXCompletionHandler handler);
    // Whether the store holds, or may hold, another account's rows than
    // `loginId`'s (a wipe for it failed before).
    bool holdsAnotherAccount(const std::string& loginId) const;
    // A wipe for another account failed and is still owed.
    bool wipeOwed() const;
    // Wipes what the last account left (settings, objects in memory, rows,
    // files); until it succeeds, every later login wipes first. False when
    // rows or files stayed.
    bool wipeForAccount();
    // Stores the login id and password a login was made with.
    void keepCredentials(const YXRequest& login);
    // The login `id` had no answer within its bound (main loop).
    void loginUnanswered(std::uint64_t id, const YXError& error);
    std::optional<Attempt> takeLogout(std::uint64_t id);
    void logoutUnanswered(std::uint64_t id, const YXError& error);
    // The password change in flight: registered for the session it is in
    // (round), kept for the account's next session at a logout.
    void registerPasswordChange(std::uint64_t id, std::shared_ptr<YXRequest> request,
                                std::int32_t timeoutSeconds, std::int32_t retryCount);
    void passwordChangeUnsettled(std::uint64_t id, std::uint64_t round);
    void passwordChangeAtLifeEnd(LifeEnd why);
    // The keys every login request (by hand, automatic, for a push) carries.
    YXRequest loginRequest(const std::string& loginId, const std::string& password,
                           const std::string& deviceId) const;
    void sendUnregistered(YXRequest request);
    // Acknowledges a record with nothing to store, through the inbound gate.
    void acknowledge(QuietAck ack);

  public:
    // The one way out for the client's acknowledgements, which only the
    // inbound gate makes.
    void sendAcknowledgement(const Acknowledgement& acknowledgement);

  private:
    // The request of ours that `response`, of `answerKind`, answers, as the
    // dispatch met them (by kind, id and what the pair names), without its
    // handler (which comes beside the record). Null when there is none.
    [[nodiscard]] std::shared_ptr<YXRequest> requestAnswered(const YXResponse& response,
                                                             std::int32_t answerKind) const;
    // The handler a request of our own carries, before it is sent.
    static YXCompletionHandler handlerOf(const std::shared_ptr<YXRequest>& request);
    // Calls the handler, or posts `name` when there is none, on the main loop.
    void deliverOnMain(YXCompletionHandler handler, const char* name, YXResponse response,
                       Status status);
    void deliverOnMain(yx::Completion done, const char* name, YXResponse response, Status status);
    // The automatic login: reads the password away from the calling thread
    // (the loop that holds the streams, at status 2) and logs in when the read
    // answers, within kPasswordReadBound.
    void autoLogin();
    void autoLoginPasswordAnswered(SecretLookup read);
    void autoLoginTimedOut(std::uint64_t round);
    // Restarts the link unless the host is terminating.
    void restartLink();
    // The stored login password, "" when none is stored; std::nullopt (logged
    // with `what`) when the secret store cannot be read: nothing that needs
    // the password is sent then, and it is read again at the next connection
    // or activation.
    std::optional<std::string> readablePassword(const char* what) const;
    void postOnMain(std::function<void()> fn);
    // A fresh transaction id for a request that is sent without registering.
    std::uint64_t unregisteredId();
    // Registers and sends a set-profile request, with the photo's key when there is one.
    void sendProfileRequest(YXRequest request);
    void logRequest(const char* what, const YXRequest& request) const;
    // The current login ended: its pending requests end with it (a password
    // change in flight, the account's, is kept over a logout), and the storage
    // and TURN credentials it was given are forgotten. What another account's
    // login ends besides is wipeForAccount's.
    void onLifeEnded(LifeEnd why);

    ClientCollaborators c_;
    const void* sender_ = this;

    std::mutex stateMutex_;  // guards every state change; never held while calling out
    std::atomic<std::int32_t> state_{YXClientStateNone};

    std::atomic<bool> restartSocketFlag_{false};
    // Set when the host said it will terminate: nothing restarts the link or
    // logs in after it, until the application becomes active again.
    std::atomic<bool> terminating_{false};
    std::atomic<bool> pendingSIPReg_{false};
    std::atomic<std::uint64_t> bgTask_{YXBackgroundTasks::kInvalidTask};
    // The value last accepted by changeStatusPrivacySettings in this process.
    std::atomic<std::int64_t> statusPrivacy_{YXStatusPrivacyAllContacts};

    mutable std::mutex fieldsMutex_;  // guards the fields below
    bool isDeviceIDChanged_ = false;
    std::string previousDeviceID_;
    // Recordings uploaded whose file name the service has not acknowledged on
    // the current connection; they stay in recordingsInFlight_ until then.
    std::set<std::string> recordingsAwaitingAnswer_;
    // The login under way (session's), and the logout waiting for its answer
    // (a login ends it, so its answer reaches no later session).
    std::optional<Attempt> loginAttempt_;
    std::optional<Attempt> pendingLogout_;
    // The user logged out: nothing logs in by itself until a login by hand.
    bool loggedOutByUser_ = false;
    // A session is active (its login accepted, no logout, newer login or loss
    // since), and it sent its SIP registration: only then do SIP records move
    // the state.
    bool sessionActive_ = false;
    bool sipRegisteredInSession_ = false;
    // Moves at every session end and every new login attempt.
    std::uint64_t sessionRound_ = 0;
    // The password change in flight: the account's (a logout keeps it, another
    // account's login ends it); `round` names its current registration.
    struct PasswordChange {
        Attempt attempt;
        std::shared_ptr<YXRequest> request;
    };
    std::optional<PasswordChange> passwordChange_;
    std::uint64_t passwordChangeRound_ = 0;
    // The automatic login waiting for its password (one round per status 2 or
    // activation; a loss, or the bound passing, ends the wait), and whether a
    // read is under way (one at a time: a read that hangs is not joined by more).
    std::uint64_t autoLoginRound_ = 0;
    bool autoLoginWaiting_ = false;
    bool passwordReadRunning_ = false;
    std::string brandName_;
    std::string balanceUrl_;
    std::optional<std::map<std::string, std::string>> brandUrls_;
    // Call ids whose recording upload is under way: a row stays waiting (5)
    // until its upload ends, and every recorded call's end runs another pass.
    // Both sets belong to the login: they are emptied when it ends.
    std::set<std::string> recordingsInFlight_;
    // Recordings the service acknowledged whose "uploaded" mark the write
    // retry keeps: the account's, as the kept mark is (a logout keeps them in
    // flight, another account's login lets them go).
    std::set<std::string> recordingsMarkWaits_;
    // Last, so that it unsubscribes before anything it reaches goes.
    LoginLife::Subscription lifeEnded_;
};

// The implementation of a client object, for the composition root and tests.
class ClientCoreOf {
  public:
    // A client over the given collaborators (tests).
    static std::unique_ptr<YXClient> create(ClientCollaborators collaborators) {
        return std::unique_ptr<YXClient>(new YXClient(std::move(collaborators)));
    }
    // The same, built into `storage` (the composition root's client, never
    // destroyed).
    static YXClient* createAt(void* storage, ClientCollaborators collaborators) {
        return new (storage) YXClient(std::move(collaborators));
    }
    static ClientCore& core(const YXClient& client) { return *client.core_; }
    static std::shared_ptr<ClientCore> shared(const YXClient& client) { return client.core_; }
};

}  // namespace yx::client
