#pragma once
// What the client facade needs from its neighbours, as narrow interfaces so
// that it is built and tested without them. The composition root hands it
// adapters over the real link and store; tests pass recording fakes. The
// optional seams (sessions, history sync, pending-work retry) may be absent:
// the client then behaves as if there were no call, drops the sync records
// and logs the retry.

#include <YXApplication.h>
#include <YXBackgroundTasks.h>
#include <YXHistory.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>
#include <yx/Value.h>

#include "dispatch/Answer.h"

#include "link/Acknowledgement.h"
#include "platform/DeviceInfo.h"
#include "platform/NetworkClock.h"
#include "platform/Status.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class YXConfiguration;
class YXIDGenerator;

namespace yx {
class LoginLife;
}

namespace yx::store {
class WriteRetry;
}  // namespace yx::store

namespace yx::client {

// The server link as the client drives it.
class ClientLink {
  public:
    virtual ~ClientLink() = default;
    // Encodes and queues a request; reports nothing. Any thread.
    virtual void sendAsyncRequest(const YXRequest& request) = 0;
    // Encodes and queues an acknowledgement the inbound gate made. Any thread.
    // A fake link takes its frame as any other.
    virtual void sendAcknowledgement(const Acknowledgement& acknowledgement) {
        sendAsyncRequest(acknowledgement.frame());
    }
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void restart() = 0;
    // The service accepted a login: once its session has held a while, the
    // link's reconnect back-off starts over.
    virtual void loginSucceeded() {}
};

// The local store operations the client core calls.
class ClientStore {
  public:
    virtual ~ClientStore() = default;
    // Wipes every table, and what is held in memory from them (another account
    // signs in on this installation); false when a table kept rows.
    [[nodiscard]] virtual bool deleteAll() = 0;
    // Expires the user's own status posts older than 24 hours.
    virtual void checkTimeDurationForStatusGreater24() = 0;
    // Deletes disappearing messages whose time is up.
    virtual void deleteAllDisappearChatsAfterExpiry() = 0;

    // Pending work, oldest first; nullopt when the store cannot answer.
    // The conversations with a pending request.
    [[nodiscard]] virtual std::optional<std::vector<std::string>>
    fetchNumbersWithPendingRequests() = 0;
    [[nodiscard]] virtual std::optional<std::vector<std::shared_ptr<YXHistory>>>
    fetchPendingRequestsByNumber(std::string_view number) = 0;
    [[nodiscard]] virtual std::optional<std::vector<std::shared_ptr<YXHistory>>>
    fetchPendingDownloadsByNumber(std::string_view number) = 0;
    // kQZMessageID the call id, kQZFileName the recording file.
    [[nodiscard]] virtual std::optional<std::vector<Dictionary>> fetchPendingCallRecordings() = 0;
    // Sets a history row's transfer status (7 uploaded, 8 failed); why not
    // when it is not stored (the row keeps its status).
    [[nodiscard]] virtual Status historyRecord_updateTransferStatus(std::string_view messageId,
                                                                    std::int64_t transferStatus);
};

// Uploads the user's own profile photo to the permanent storage folder.
class ProfilePhotoUploader {
  public:
    // The reported key (the one asked for, on success) and the error of a failure.
    using Completion = std::function<void(const std::string& key, const Error* error)>;
    virtual ~ProfilePhotoUploader() = default;
    // Uploads `file` under `key`. `done` runs exactly once, on whatever thread
    // the transfer reports on (possibly before upload() returns).
    virtual void uploadProfilePhoto(const std::filesystem::path& file, const std::string& key,
                                    const std::string& contentType, Completion done) = 0;
};

// Uploads a call recording from the documents folder's `recordings` folder and
// marks its history row 7 (uploaded) or 8 (failed).
class CallRecordingUploader {
  public:
    using Completion = std::function<void(const Error* error)>;
    virtual ~CallRecordingUploader() = default;
    // `done` runs exactly once, on whatever thread the transfer reports on.
    virtual void uploadRecording(const std::string& fileName, const std::string& callId,
                                 Completion done) = 0;
};

// Both uploads while no transfer subsystem is built: each fails at once with
// "transfer not available".
class UnavailableTransfers final : public ProfilePhotoUploader, public CallRecordingUploader {
  public:
    [[nodiscard]] static Error error();
    void uploadProfilePhoto(const std::filesystem::path& file, const std::string& key,
                            const std::string& contentType,
                            ProfilePhotoUploader::Completion done) override;
    void uploadRecording(const std::string& fileName, const std::string& callId,
                         CallRecordingUploader::Completion done) override;
};

// The session registry, as far as the client asks it.
class SessionRouting {
  public:
    virtual ~SessionRouting() = default;
    [[nodiscard]] virtual bool isActiveCallExists() = 0;
    // Ends every call as the user's end (its end request sent while the
    // session can still carry it, devices released): a session's calls end
    // with it.
    virtual void endAllCalls() {}
};

// The history sync: the client forwards its sync operations and the sync
// records to it.
class HistorySyncOperations {
  public:
    virtual ~HistorySyncOperations() = default;
    virtual void syncHistoryFromServerWithCompletionHandler(YXCompletionHandler handler) = 0;
    virtual void cancelSyncHistoryFromServer() = 0;
    virtual void pullCallHistory(std::int32_t offset) = 0;
    virtual void pullChatHistory(std::int32_t offset) = 0;
    virtual void verifyAndPostSyncComplete() = 0;
    virtual void onCallHistoryResponse(yx::dispatch::Answer response) = 0;  // 300
    virtual void onChatHistoryResponse(yx::dispatch::Answer response) = 0;  // 298
    virtual void onSMSHistoryResponse(yx::dispatch::Answer response) = 0;   // 374
    virtual void onCallSyncInfo(yx::dispatch::Answer response) = 0;         // 313
};

// Resends every conversation's pending work after a login.
class PendingWorkRetrier {
  public:
    virtual ~PendingWorkRetrier() = default;
    virtual void retryPendingRequests() = 0;
};

// Everything a client is built from. Required: link, registry, configuration,
// center, mainLoop, store. The rest has a working default.
struct ClientCollaborators {
    std::shared_ptr<ClientLink> link;
    YXIDGenerator* registry = nullptr;               // outlives the client
    YXConfiguration* configuration = nullptr;        // outlives the client; TURN data written here
    platform::NotificationCenter* center = nullptr;  // outlives the client
    platform::RunLoop* mainLoop = nullptr;           // the main queue; outlives the client
    std::shared_ptr<ClientStore> store;
    // The current login, ended here at a logout and at a login with another
    // account id. Default: one of the client's own.
    std::shared_ptr<LoginLife> life;
    // Where an answer's write the store could not commit is kept and written
    // again (the account's). Null: the answer's handler hears it failed.
    std::shared_ptr<store::WriteRetry> answerRetry;

    std::shared_ptr<SessionRouting> sessions;
    std::shared_ptr<HistorySyncOperations> historySync;
    std::shared_ptr<PendingWorkRetrier> retrier;

    // Default: YXBackgroundTasks::shared().
    std::shared_ptr<YXBackgroundTasks> backgroundTasks;
    // Default: YXApplication::sharedInstance().state().
    std::function<YXApplicationState()> applicationState;
    // Default: a clock that never measures.
    std::shared_ptr<platform::NetworkClock> clock;
    // The device clock in seconds since 1970 (corrected by the clock's offset
    // where the client needs network time). Default: the system clock.
    std::function<double()> deviceNow;
    // The documents folder (the profile photo goes to its `profile` folder).
    // Default: platform::Paths::documents().
    std::filesystem::path documents;
    // Default: UnavailableTransfers.
    std::shared_ptr<ProfilePhotoUploader> photoUploader;
    std::shared_ptr<CallRecordingUploader> recordingUploader;
    platform::DeviceInfo device;
};

}  // namespace yx::client
