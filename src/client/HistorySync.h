#pragma once
// HistorySync: fetches the user's call and chat history from the service page
// by page into the local store, stores the calls the service pushes one by one
// (313, answered with 314) and hands the SMS history list (374) to the host.
//
// A sync runs until both histories have ended (a short or empty page, a failed
// page, or a cancel); its handler is then called once, on the thread of the
// page that ended it (the link's). A page is written in one store batch; its
// thumbnail downloads start after the commit. A page the store could not keep
// ends its history with an error (kPageNotStored) and leaves that history's
// persisted flag NO, so that the next sync fetches it again. Next-page
// requests and the progress notification go through the main loop.
//
// Only the answer to a page request of the running sync stores or asks
// anything: a page of a superseded or ended sync, an answer under an id that is
// not such a request, and a second answer to a page already handled are
// logged and dropped. A page request is asked once (never resent) and waits
// 30 s for its answer, so one page request of each history is out at a time.
//
// A sync belongs to the login that started it: when that login ends (logout,
// another account) the run ends, its handler is called once (on the main
// queue) with the cancellation error, both persisted flags go back to NO, and
// its thumbnail fetches write nothing.
//
// Thread-safe: the link's thread, the main loop and callers' threads use it at
// once; its state sits behind one mutex that is never held while calling out.

#include <YXStoreTypes.h>
#include <yx/Value.h>

#include "dispatch/Answer.h"
#include "link/Acknowledgement.h"
#include "link/LoginLife.h"
#include "platform/Status.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class YXDataStore;
class YXIDGenerator;
namespace yx::store {
class FileDownloads;
class WriteRetry;
}  // namespace yx::store
namespace yx::platform {
class NotificationCenter;
class RunLoop;
}  // namespace yx::platform

namespace yx::client {

// The persisted sync flags and the login id (YXSettings in the SDK; a fake in tests).
class HistorySyncSettings {
  public:
    virtual ~HistorySyncSettings() = default;
    [[nodiscard]] virtual bool isCallHistorySyncCompleted() const = 0;
    virtual void setCallHistorySyncCompleted(bool v) = 0;
    [[nodiscard]] virtual bool isChatHistorySyncCompleted() const = 0;
    virtual void setChatHistorySyncCompleted(bool v) = 0;
    [[nodiscard]] virtual std::optional<std::string> loginId() const = 0;
};

// The SDK's settings.
std::shared_ptr<HistorySyncSettings> userHistorySyncSettings();

class HistorySync {
  public:
    struct Collaborators {
        std::function<void(const YXRequest&)> send;  // the link
        // The link's sendAcknowledgement; null: acknowledgements go to `send`
        // (a test's fake link).
        AcknowledgementSender acknowledge;
        // Where a pushed call (313) the store could not write is kept and
        // stored again while the link stays up (it ends with the login). Null:
        // it waits for the service's next delivery.
        std::shared_ptr<store::WriteRetry> inboundRetry;
        YXIDGenerator* registry = nullptr;
        YXDataStore* store = nullptr;
        std::shared_ptr<HistorySyncSettings> settings;
        std::shared_ptr<store::FileDownloads> downloads;  // null: thumbnails stay pending
        platform::NotificationCenter* center = nullptr;
        platform::RunLoop* mainLoop = nullptr;
        const void* client = nullptr;  // the sender of the notifications
        // The notice a thumbnail fetch's end posts (the media's name for it);
        // null: none.
        const char* thumbnailNotification = nullptr;
        std::shared_ptr<LoginLife> life;  // null: one login for good
    };

    // Every pointer must outlive this object.
    explicit HistorySync(Collaborators c);
    ~HistorySync();
    HistorySync(const HistorySync&) = delete;
    HistorySync& operator=(const HistorySync&) = delete;

    static constexpr std::int32_t kPageSize = 100;
    // The error code (YXClientErrorDomain) of a sync that stopped because the
    // store could not keep a page.
    static constexpr std::int64_t kPageNotStored = -1;
    // How long a page request waits for its answer (asked once).
    static constexpr std::int32_t kPageTimeoutSeconds = 30;

    void syncHistoryFromServerWithCompletionHandler(YXCompletionHandler handler);
    void cancelSyncHistoryFromServer();
    void pullCallHistory(std::int32_t offset);
    void pullChatHistory(std::int32_t offset);
    void verifyAndPostSyncComplete();

    // The file name's own extension, else the MIME table's preferred one for
    // the content type; nullopt when neither gives one.
    [[nodiscard]] static std::optional<std::string> extensionForFileAtPath_mimeType(
        std::string_view fileName, std::string_view mimeType);
    void fetchThumbnailForMessageID_withKey(std::string_view messageID, std::string_view key);

    // Records from the link (its thread).
    void onCallHistoryResponse(yx::dispatch::Answer response);  // 300
    void onChatHistoryResponse(yx::dispatch::Answer response);  // 298
    void onSMSHistoryResponse(const YXResponse& response);      // 374
    void onCallSyncInfo(const YXResponse& response);            // 313

  private:
    enum class History { Calls, Chats };
    // The kind of the page request of history `h`.
    static std::int32_t pageKind(History h);
    struct Thumbnail {
        std::string messageID;
        std::string key;
    };

    // Asks for a page. With `run`: a page of that sync, asked only while it is
    // the current one (false otherwise); without: a page of the current sync.
    bool pull(History h, std::int32_t offset, std::optional<std::uint64_t> run);
    void onPage(History h, yx::dispatch::Answer response);
    struct PageRequest;
    // The steps of onPage, in order.
    std::optional<PageRequest> claimPage(History h, std::optional<std::uint64_t> id);
    void endFailedPage(History h, std::uint64_t run, std::int64_t rc);
    bool keepPage(History h, const PageRequest& page, const yx::List& list);
    [[nodiscard]] bool storeEntries(History h, const yx::List& list,
                                    std::vector<Thumbnail>& thumbnails);
    void askNextPage(History h, const PageRequest& page, const YXResponse& response,
                     std::size_t entries);
    bool goesOn(History h, std::uint64_t run);
    void pullNext(History h, std::int32_t next, std::int64_t completed, std::int64_t total,
                  std::uint64_t run);
    // Ends history `h` of sync `run` (nothing when another sync superseded it);
    // calls the handler once both histories of the current sync have ended.
    // `persist`: also set the history's persisted flag.
    void endHistory(History h, std::uint64_t run, Status status, bool persist);
    // Each fails (the call with why, the chat false) when the entry's row could
    // not be stored; an entry skipped as unusable counts as stored.
    [[nodiscard]] static Status storeCall(YXDataStore& store, const yx::Dictionary& entry);
    [[nodiscard]] bool storeChat(const yx::Dictionary& entry, std::vector<Thumbnail>& thumbnails);
    void setFlag(History h);
    // The login that started the current sync ended: see the top.
    // Calls a handler whose sync ended without an answer (superseded,
    // cancelled, or its login ended) with `error`, once, on the main queue.
    void endUnanswered(YXCompletionHandler handler, YXError error);
    void endLife(LifeEnd why);

    const Collaborators c_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Orders the writes of the persisted flags with the run changes; taken
    // before mutex_, and held over the settings writes only.
    std::mutex flagsMutex_;
    std::mutex mutex_;
    YXCompletionHandler handler_;
    std::uint64_t run_ = 0;  // the current sync
    struct PageRequest {
        std::uint64_t run = 0;
        History history = History::Calls;
        std::int32_t offset = 0;
    };
    std::map<std::uint64_t, PageRequest> runOf_;  // page requests not yet answered
    Status failure_;                              // of the current sync
    std::array<bool, 2> ended_{};                 // its calls and chats
    LoginLife::Subscription lifeEnd_;
};

}  // namespace yx::client
