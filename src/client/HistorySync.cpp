// History sync: pages of calls and chats into the store.

#include "client/HistorySync.h"

#include <YXDataStore.h>
#include <YXErrorDomain.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXSettings.h>
#include <YXTimeText.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "link/LifeStamp.h"
#include "dispatch/AnswerDoor.h"
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"
#include "store/DocumentFiles.h"
#include "store/FileDownloads.h"
#include "store/HistoryRow.h"
#include "store/InboundGate.h"
#include "store/LocationBody.h"
#include "store/PeerAuthority.h"
#include "store/TimeText.h"

namespace kinds = yx::kinds;
namespace callstatus = yx::callstatus;
namespace directions = yx::directions;
namespace messagestatus = yx::messagestatus;

namespace yx::client {

namespace {

class UserSettings final : public HistorySyncSettings {
  public:
    bool isCallHistorySyncCompleted() const override {
        return YXSettings::isCallHistorySyncCompleted();
    }
    void setCallHistorySyncCompleted(bool v) override {
        YXSettings::setCallHistorySyncCompleted(v);
    }
    bool isChatHistorySyncCompleted() const override {
        return YXSettings::isChatHistorySyncCompleted();
    }
    void setChatHistorySyncCompleted(bool v) override {
        YXSettings::setChatHistorySyncCompleted(v);
    }
    std::optional<std::string> loginId() const override { return YXSettings::getLoginId(); }
};

// Whole seconds (the remainder dropped), as the call rows keep them; a time
// ahead of the page's arrival or out of range is kept at the arrival.
std::string wholeSecondsText(std::int64_t ms, YXDate arrival) {
    return yx::stringForTimestamp(yx::store::peerTimeAtArrival(ms, arrival, true));
}

// To the millisecond, as the chat rows keep them (held as above).
std::string millisText(std::int64_t ms, YXDate arrival) {
    return yx::stringForTimestamp(yx::store::peerTimeAtArrival(ms, arrival));
}

std::int64_t num(const yx::Dictionary& d, const char* key) {
    return yx::getInt64(d, key).value_or(0);
}
std::string text(const yx::Dictionary& d, const char* key) {
    return yx::getString(d, key).value_or(std::string());
}

// MIME type -> preferred extension, from the system table (first listed wins).
const std::unordered_map<std::string, std::string>& mimeTable() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string, std::string>();
        std::ifstream in("/etc/mime.types");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string type, ext;
            if (words >> type >> ext) {
                std::transform(type.begin(), type.end(), type.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                t->emplace(type, ext);
            }
        }
        return t;
    }();
    return *table;
}

}  // namespace

std::shared_ptr<HistorySyncSettings> userHistorySyncSettings() {
    return std::make_shared<UserSettings>();
}

HistorySync::HistorySync(Collaborators c) : c_(std::move(c)) {
    if (c_.life)
        lifeEnd_ = c_.life->onEnd([this](LoginLife::Generation, LifeEnd why) { endLife(why); });
}

void HistorySync::endLife(LifeEnd why) {
    YXCompletionHandler handler;
    std::vector<std::pair<std::uint64_t, std::int32_t>> pages;  // id, request kind
    {
        std::lock_guard flags(flagsMutex_);
        {
            std::lock_guard lock(mutex_);
            handler = std::exchange(handler_, nullptr);
            ++run_;  // what the ended login's sync asked for is superseded
            failure_ = Status();
            ended_ = {false, false};
            for (const auto& [id, page] : runOf_) pages.emplace_back(id, pageKind(page.history));
            runOf_.clear();
        }
        // Another account has synced nothing yet.
        if (why == LifeEnd::AccountSwitch) {
            c_.settings->setCallHistorySyncCompleted(false);
            c_.settings->setChatHistorySyncCompleted(false);
        }
    }
    for (const auto& [id, kind] : pages) c_.registry->withdraw(id, kind);
    if (!handler) return;
    YX_LOG("::VUDEVE:: history sync ended with its login");
    endUnanswered(std::move(handler), lifeEndedError(why));
}

void HistorySync::endUnanswered(YXCompletionHandler handler, YXError error) {
    if (!handler) return;
    if (c_.mainLoop)
        c_.mainLoop->post([handler, error] { handler(yx::Dictionary{}, &error); });
    else
        handler(yx::Dictionary{}, &error);
}

HistorySync::~HistorySync() {
    *alive_ = false;
}

void HistorySync::syncHistoryFromServerWithCompletionHandler(YXCompletionHandler handler) {
    YX_LOG("::VUDEVE:: Sync History executed from SDK ::VUDEVE::");
    std::uint64_t run = 0;
    YXCompletionHandler superseded;
    {
        // The persisted flags go back to NO with the run bump, never after a
        // page of the earlier run has set one of them for this run.
        std::lock_guard flags(flagsMutex_);
        {
            std::lock_guard lock(mutex_);
            superseded = std::exchange(handler_, std::move(handler));
            run = ++run_;
            failure_ = Status();
            ended_ = {false, false};
        }
        c_.settings->setCallHistorySyncCompleted(false);
        c_.settings->setChatHistorySyncCompleted(false);
    }
    // The sync this one supersedes ends here, for its host, once.
    endUnanswered(std::move(superseded), {YXRequestEndedErrorDomain, YXRequestEndedCancelled,
                                          "Cancelled: a new history sync started"});
    pull(History::Calls, 1, run);
    pull(History::Chats, 1, run);
}

void HistorySync::cancelSyncHistoryFromServer() {
    YXCompletionHandler cancelled;
    {
        std::lock_guard flags(flagsMutex_);
        {
            std::lock_guard lock(mutex_);
            cancelled = std::exchange(handler_, nullptr);
        }
        c_.settings->setCallHistorySyncCompleted(true);
        c_.settings->setChatHistorySyncCompleted(true);
    }
    endUnanswered(std::move(cancelled),
                  {YXRequestEndedErrorDomain, YXRequestEndedCancelled, "Cancelled by the host"});
}

std::int32_t HistorySync::pageKind(History h) {
    return h == History::Calls ? kinds::kGetCallHistoryListRqt : kinds::kGetChatHistoryListRqt;
}

void HistorySync::pullCallHistory(std::int32_t offset) {
    pull(History::Calls, offset, std::nullopt);
}
void HistorySync::pullChatHistory(std::int32_t offset) {
    pull(History::Chats, offset, std::nullopt);
}

bool HistorySync::pull(History h, std::int32_t offset, std::optional<std::uint64_t> run) {
    const auto id = c_.registry->generateTransactID();
    auto request = std::make_shared<YXRequest>(YXRequest{
        {kQZMessageType, yx::Value(pageKind(h))},
        {kQZPageSize, yx::Value(kPageSize)},
        {kQZPageOffset, yx::Value(offset)},
        {kQZTransactionId, yx::Value(id)},
    });
    std::uint64_t pageRun = 0;
    bool stale = false;
    {
        std::lock_guard lock(mutex_);
        // A page of a sync that another one has superseded is not asked for.
        stale = run && *run != run_;
        pageRun = run.value_or(run_);
        if (!stale) runOf_[id] = PageRequest{pageRun, h, offset};
    }
    if (stale) {
        c_.registry->withdraw(id, pageKind(h));
        return false;
    }
    // The registry answers this only with an error (the page's answer goes to
    // onPage): a page that never comes ends its history with it, so the sync's
    // handler is still called once, and an answer after that is dropped.
    std::weak_ptr<bool> alive = alive_;
    (*request)[kQZCompletionHandler] =
        YXCompletionHandler([this, alive, h, pageRun, id](const yx::Dictionary&, const YXError* e) {
            if (!e || !alive.lock()) return;
            {
                std::lock_guard lock(mutex_);
                runOf_.erase(id);
            }
            endHistory(h, pageRun, *e, false);
        });
    // Asked once: a page resent under the same id would be answered twice.
    c_.registry->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, request, kPageTimeoutSeconds, 1, nullptr);
    if (c_.send) c_.send(*request);
    return true;
}

void HistorySync::verifyAndPostSyncComplete() {
    if (!c_.settings->isCallHistorySyncCompleted() || !c_.settings->isChatHistorySyncCompleted())
        return;
    YXCompletionHandler handler;
    Status failure;
    {
        std::lock_guard lock(mutex_);
        handler = std::exchange(handler_, nullptr);
        failure = failure_;
    }
    if (handler) handler(yx::Dictionary{}, failure.errorOrNull());
}

void HistorySync::setFlag(History h) {
    if (h == History::Calls) {
        c_.settings->setCallHistorySyncCompleted(true);
    } else {
        c_.settings->setChatHistorySyncCompleted(true);
    }
}

void HistorySync::endHistory(History h, std::uint64_t run, Status status, bool persist) {
    YXCompletionHandler handler;
    Status failure;
    {
        // Whether the page's sync is still the current one, and its flag, are
        // decided under the same locks as the run bump.
        std::lock_guard flags(flagsMutex_);
        {
            std::lock_guard lock(mutex_);
            if (run != run_) return;  // superseded: ends nothing
            ended_[h == History::Calls ? 0 : 1] = true;
            if (!status.ok() && failure_.ok()) failure_ = std::move(status);
            if (ended_[0] && ended_[1]) {
                handler = std::exchange(handler_, nullptr);
                failure = failure_;
            }
        }
        if (persist) setFlag(h);
    }
    if (handler) handler(yx::Dictionary{}, failure.errorOrNull());
}

void HistorySync::onCallHistoryResponse(yx::dispatch::Answer response) {
    onPage(History::Calls, std::move(response));
}
void HistorySync::onChatHistoryResponse(yx::dispatch::Answer response) {
    onPage(History::Chats, std::move(response));
}

void HistorySync::onPage(History h, yx::dispatch::Answer response) {
    const auto id = yx::getUInt64(response, kQZTransactionId);
    // The page's handler hears only errors: the answer ends it, and what the
    // answer says is this function's to tell.
    std::move(response.completion)(response, nullptr);
    const std::optional<PageRequest> page = claimPage(h, id);
    if (!page) return;
    if (const std::int64_t rc = num(response, kQZReturnCode); rc != retcodes::k200Ok) {
        endFailedPage(h, page->run, rc);
        return;
    }
    static const yx::List kEmpty;
    const yx::Value* listValue = yx::find(response, kQZList);
    const yx::List& list = listValue && listValue->listPtr() ? *listValue->listPtr() : kEmpty;
    if (!keepPage(h, *page, list)) return;
    askNextPage(h, *page, response, list.size());
}

// The page request this answers, claimed here so that a second answer under the
// same id finds none; none (logged) when no page request of the sync awaits it.
std::optional<HistorySync::PageRequest> HistorySync::claimPage(History h,
                                                               std::optional<std::uint64_t> id) {
    std::optional<PageRequest> page;
    bool superseded = false;
    {
        std::lock_guard lock(mutex_);
        if (auto it = id ? runOf_.find(*id) : runOf_.end();
            it != runOf_.end() && it->second.history == h) {
            superseded = it->second.run != run_;
            if (!superseded) page = it->second;
            runOf_.erase(it);
        }
    }
    if (!page) {
        YX_LOG("::VUDEVE:: %s history page under id %llu dropped: %s",
               h == History::Calls ? "call" : "chat",
               static_cast<unsigned long long>(id.value_or(0)),
               superseded ? "its sync has ended" : "no page request of the sync awaits it");
    }
    return page;
}

void HistorySync::endFailedPage(History h, std::uint64_t run, std::int64_t rc) {
    YX_LOG(h == History::Calls
               ? "::VUDEVE:: 😏 😏 😏 Failed to complete CALL Sync History 😏 😏 😏 ::VUDEVE::"
               : "::VUDEVE:: 😏 😏 😏 Failed to complete CHAT Sync History 😏 😏 😏 ::VUDEVE::");
    endHistory(h, run, YXError{YXClientErrorDomain, rc, "History sync failed"}, true);
}

// Stores the page's entries in one batch and fetches the thumbnails of its new
// media rows. False when nothing of the page was kept: its history ends with an
// error, and its flag stays NO so that the next sync fetches the page again.
bool HistorySync::keepPage(History h, const PageRequest& page, const yx::List& list) {
    std::vector<Thumbnail> thumbnails;
    if (!storeEntries(h, list, thumbnails)) {
        YX_LOG("::VUDEVE:: %s history page at offset %d not stored: sync stopped",
               h == History::Calls ? "call" : "chat", page.offset);
        endHistory(h, page.run, YXError{YXClientErrorDomain, kPageNotStored, "History sync failed"},
                   false);
        return false;
    }
    for (const Thumbnail& t : thumbnails) fetchThumbnailForMessageID_withKey(t.messageID, t.key);
    return true;
}

// The page is kept whole or not at all, and asked again.
bool HistorySync::storeEntries(History h, const yx::List& list,
                               std::vector<Thumbnail>& thumbnails) {
    const bool calls = h == History::Calls;
    // Every time of the page is written in the zone as it stands now, looked
    // at once for the page rather than for each of its texts.
    const yx::LocalZoneScope zone;
    return c_.store->performBatch([&] {
        for (const yx::Value& v : list) {
            const yx::Dictionary* entry = v.dictPtr();
            if (!entry) continue;
            if (!(calls ? storeCall(*c_.store, *entry).ok() : storeChat(*entry, thumbnails)))
                return false;
        }
        return true;
    });
}

// After a stored page: its history ends with a page that is not full, or the
// next page is asked from the main loop while the sync goes on.
void HistorySync::askNextPage(History h, const PageRequest& page, const YXResponse& response,
                              std::size_t entries) {
    const std::int32_t pageSize = yx::getInt32(response, kQZPageSize).value_or(0);
    const std::int64_t total = num(response, kQZCount);
    if (h == History::Chats) {
        yx::platform::console("no of entries %d count %lu", pageSize,
                              static_cast<unsigned long>(entries));
    }
    // A page with no entries ends its history whatever size it reports.
    const bool full = entries != 0 && entries == static_cast<std::size_t>(pageSize);
    if (!full) {
        endHistory(h, page.run, Status(), true);
        return;
    }
    if (!goesOn(h, page.run)) return;
    const std::int32_t next = page.offset + pageSize;
    const std::int64_t completed = std::int64_t{pageSize} + page.offset - 1;
    std::weak_ptr<bool> alive = alive_;
    c_.mainLoop->post([this, alive, h, next, completed, total, run = page.run] {
        if (!alive.lock()) return;
        pullNext(h, next, completed, total, run);
    });
}

// Whether sync `run` is still the current one and not cancelled; a superseded
// run asks for nothing more, and a cancelled one leaves its request registered.
bool HistorySync::goesOn(History h, std::uint64_t run) {
    bool current = false, handlerSet = false;
    {
        std::lock_guard lock(mutex_);
        current = run == run_;
        handlerSet = static_cast<bool>(handler_);
    }
    if (!current) return false;
    if (!handlerSet) {
        if (h == History::Calls)
            YX_LOG("::VUDEVE:: Completion Handler is Nil and returning from Response ::VUDEVE::");
        return false;
    }
    return true;
}

// On the main loop: the page at `next`, after the chats' progress.
void HistorySync::pullNext(History h, std::int32_t next, std::int64_t completed, std::int64_t total,
                           std::uint64_t run) {
    {
        std::lock_guard lock(mutex_);
        if (run != run_ || !handler_) return;  // superseded or cancelled meanwhile
    }
    if (h == History::Calls) {
        YX_LOG("::VUDEVE:: Pulling Call History ::VUDEVE::");
        (void)pull(History::Calls, next, run);
        return;
    }
    yx::Dictionary progress{
        {"totalUnitCount", yx::Value(total)},
        {"completedUnitCount", yx::Value(completed)},
    };
    c_.center->post(kYXSyncHistoryProgressNotification, c_.client,
                    yx::Dictionary{{"progress", yx::Value(std::move(progress))}});
    YX_LOG("::VUDEVE:: Pulling Chat History ::VUDEVE::");
    (void)pull(History::Chats, next, run);
}

Status HistorySync::storeCall(YXDataStore& store, const yx::Dictionary& e) {
    std::int64_t recordType = -1;
    switch (num(e, kQZCallType)) {
        case calltypes::kVoiceCall:
            recordType = YXRecordTypeAudioCall;
            break;
        case calltypes::kVideoCall:
            recordType = YXRecordTypeVideoCall;
            break;
        case calltypes::kPstnCall:
            recordType = YXRecordTypePSTNCall;
            break;
        default:
            YX_LOG("::VUDEVE:: synced call %s of unknown type %lld skipped",
                   text(e, kQZCallID).c_str(), static_cast<long long>(num(e, kQZCallType)));
            return {};
    }
    const std::string callID = text(e, kQZCallID);
    const std::string source = text(e, kQZSourceNumber);
    const std::string remote = text(e, kQZRemoteNumber);
    const YXDate arrival = store::arrivalTime(store);
    const std::string start = wholeSecondsText(num(e, kQZStartTime), arrival);
    const std::string end = wholeSecondsText(num(e, kQZEndTime), arrival);
    const std::int64_t direction = num(e, kQZDirection);
    const std::int64_t status = num(e, kQZCallStatus);
    const bool outgoing = direction == directions::kOutgoing;
    if ((direction != directions::kOutgoing && direction != directions::kIncoming) ||
        (status != callstatus::kMissedCall && status != callstatus::kAnsweredCall))
        return {};
    const std::string& to = outgoing ? remote : source;
    const std::string& from = outgoing ? source : remote;
    const bool answered = status == callstatus::kAnsweredCall;
    return store::insertOwnCallRow(
        store, {.shape = answered ? store::RowShape::Call : store::RowShape::MissedCall,
                .remoteNumber = to,
                .memberNumber = from,
                .recordType = recordType,
                .direction = !answered  ? YXHistoryDirectionMissed
                             : outgoing ? YXHistoryDirectionOutgoing
                                        : YXHistoryDirectionIncoming,
                .messageID = callID,
                .startTime = start,
                .endTime = end,
                .status = YXHistoryStatusUnread,
                .missedCallCountStatus = answered ? 0 : 1});
}

namespace {

// One chat entry of a history page, its fields read once.
struct SyncedChat {
    std::string messageID;
    bool outgoing = false;
    std::int64_t delivery = 0;
    std::string number;  // the conversation
    std::string member;  // the sender
    std::string timestamp;
    std::string body;
    std::string fileName;
    std::string contentType;
    std::string thumbKey;
};

// The entry's fields; none (logged) for an entry of a direction the SDK does not know.
std::optional<SyncedChat> readSyncedChat(const yx::Dictionary& e, YXDate arrival) {
    SyncedChat c;
    c.messageID = text(e, kQZMessageID);
    const std::int64_t direction = num(e, kQZDirection);
    c.delivery = num(e, kQZDeliveryStatus);
    if (direction != directions::kOutgoing && direction != directions::kIncoming) {
        YX_LOG("::VUDEVE:: synced chat %s of unknown direction %lld skipped", c.messageID.c_str(),
               static_cast<long long>(direction));
        return std::nullopt;
    }
    c.outgoing = direction == directions::kOutgoing;
    c.number = text(e, c.outgoing ? kQZRemoteNumber : kQZSourceNumber);
    c.member = text(e, c.outgoing ? kQZSourceNumber : kQZRemoteNumber);
    c.timestamp = millisText(num(e, kQZTimestamp), arrival);
    c.body = text(e, kQZChatMessage);
    c.fileName = text(e, kQZFileName);
    c.contentType = text(e, kQZContentType);
    c.thumbKey = text(e, kQZThumbnailUrl);
    return c;
}

// The row's status from the entry's delivery state, by its direction.
std::int64_t syncedStatus(bool outgoing, std::int64_t delivery) {
    if (outgoing) {
        return delivery == messagestatus::kNotDelivered ? YXHistoryStatusSent
               : delivery == messagestatus::kDelivered  ? YXHistoryStatusDelivered
               : delivery == messagestatus::kRead       ? YXHistoryStatusRead
                                                        : YXHistoryStatusPending;
    }
    return (delivery == messagestatus::kNotDelivered || delivery == messagestatus::kDelivered)
               ? YXHistoryStatusUnread
           : delivery == messagestatus::kRead ? YXHistoryStatusViewed
                                              : YXHistoryStatusReceived;
}

// An id this device has already stored counts as stored; the entry changes its
// row only when the row is of the entry's conversation and sender (a peer's
// entry may quote the id of any message).
store::PeerVerdict verdictOnKnownId(YXDataStore& store, const SyncedChat& c) {
    if (!store.isHistoryRecordExists(c.messageID)) return store::PeerVerdict::Allowed;
    const store::PeerDecision d = store::peerMayChangeRow(
        store, store::PeerChange::HistoryEntry, c.messageID,
        {c.number, c.outgoing ? std::string_view() : c.number, false, c.outgoing});
    if (d.verdict() == store::PeerVerdict::Refused) {
        YX_LOG(
            "::VUDEVE:: synced chat %s left as stored: its row is another conversation's "
            "or sender's",
            c.messageID.c_str());
    }
    return d.verdict();
}

// A page's rows keep no reply, caption or status-post mark.
store::HistoryRow syncedRow(const SyncedChat& c, const yx::Dictionary& e) {
    return store::receivedRow(
        {.chatType = num(e, kQZChatType),
         .messageID = c.messageID,
         .conversation = c.number,
         .member = c.member,
         .time = c.timestamp,
         .direction = c.outgoing ? YXHistoryDirectionOutgoing : YXHistoryDirectionIncoming,
         .status = syncedStatus(c.outgoing, c.delivery),
         .body = c.body,
         .fileName = c.fileName,
         .fileSize = num(e, kQZFileSize),
         .contentType = c.contentType});
}

// The names a synced media row keeps its files under; the row's views point here.
struct SyncedFiles {
    std::string localPath;
    std::string thumbnail;
    bool fetchThumbnail = false;
};

void nameSyncedFiles(YXDataStore& store, const SyncedChat& c, store::HistoryRow& row,
                     SyncedFiles& files) {
    // A row this device has already (its own send, a live receive) keeps its
    // files: the page's copy is not stored and fetches nothing.
    const bool known = store.getHistoryRecordByID(c.messageID) != nullptr;
    row.transferStatus = YXTransferStatusDownloadPending;
    // Keys are the sender's choice: a name another row or file holds gives way
    // to one of the message's own, as for a live message.
    std::optional<std::string> extension;
    if (!c.fileName.empty())
        extension = HistorySync::extensionForFileAtPath_mimeType(c.fileName, c.contentType);
    const auto ext = extension ? std::optional<std::string_view>(*extension) : std::nullopt;
    files.localPath = known ? store::receivedFileName(c.body, ext)
                            : store::ownReceivedFileName(store, c.messageID, c.body, ext);
    // Not a key of the service's form: nothing will be fetched for it.
    if (files.localPath.empty()) row.transferStatus = YXTransferStatusDownloadFailed;
    row.localPath = files.localPath;
    // Only photos and videos have thumbnails; they live in their own folder,
    // by the live messages' rule.
    if (row.recordType != YXRecordTypePhoto && row.recordType != YXRecordTypeVideo) return;
    if (!c.thumbKey.empty())
        files.thumbnail = store::ownReceivedThumbnailName(store, c.messageID, c.thumbKey);
    const bool keyUsable = !files.thumbnail.empty();
    // Without a key there is nothing to fetch: no state, as a live message
    // without one has (pending would be picked up by every login's scan).
    if (c.thumbKey.empty())
        row.thumbnailStatus = 0;
    else
        row.thumbnailStatus =
            keyUsable ? YXTransferStatusDownloadPending : YXTransferStatusDownloadFailed;
    row.thumbnail = files.thumbnail;
    files.fetchThumbnail = keyUsable && !known;
}

// The row's receipts belong to it: a page whose rows lack them is not stored.
bool keepSyncedReceipts(YXDataStore& store, const SyncedChat& c, const yx::Dictionary& e) {
    const YXDate arrival = store::arrivalTime(store);
    return store.historyRecord_updateDeliveredTime(c.messageID,
                                                   millisText(num(e, kQZDeliveryTime), arrival)) &&
           store.historyRecord_updateStatus_timestamp(
               c.messageID, c.delivery, millisText(num(e, kQZDisplayedTime), arrival));
}

}  // namespace

bool HistorySync::storeChat(const yx::Dictionary& e, std::vector<Thumbnail>& thumbnails) {
    const std::optional<SyncedChat> c = readSyncedChat(e, store::arrivalTime(*c_.store));
    if (!c) return true;  // skipped as unusable
    YXDataStore& store = *c_.store;
    switch (verdictOnKnownId(store, *c)) {
        case store::PeerVerdict::Allowed:
            break;
        case store::PeerVerdict::Refused:
            return true;  // left as stored
        case store::PeerVerdict::Unknown:
            return false;  // the store could not tell: the page is asked again
    }
    store::HistoryRow row = syncedRow(*c, e);
    store::Location place;
    if (row.recordType == YXRecordTypeLocation) {
        place = store::parseLocation(c->body);
        row.data = place.address;
        row.latpos = place.latitude;
        row.lonpos = place.longitude;
    }
    SyncedFiles files;
    if (row.shape == store::RowShape::MediaCaption) nameSyncedFiles(store, *c, row, files);
    if (!store::insertHistoryRow(store, row).ok() || !keepSyncedReceipts(store, *c, e))
        return false;
    if (files.fetchThumbnail) thumbnails.push_back({c->messageID, c->thumbKey});
    return true;
}

std::optional<std::string> HistorySync::extensionForFileAtPath_mimeType(std::string_view fileName,
                                                                        std::string_view mimeType) {
    const std::string name = std::filesystem::path(std::string(fileName)).filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) return name.substr(dot + 1);
    std::string type(mimeType);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto& table = mimeTable();
    auto it = table.find(type);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

void HistorySync::fetchThumbnailForMessageID_withKey(std::string_view messageID,
                                                     std::string_view key) {
    if (key.empty()) return;
    YXDataStore* store = c_.store;
    // Where the row keeps this thumbnail; without such a row, where the rule puts it.
    std::string name;
    if (auto row = store->getHistoryRecordByID(messageID); row && row->thumbnailPath()) {
        const std::filesystem::path kept(*row->thumbnailPath());
        const auto rel = kept.is_absolute() ? kept.lexically_relative(store->dataFolder()) : kept;
        if (rel.filename() == key) name = rel.string();
    }
    if (name.empty()) name = store::receivedThumbnailName(key);
    // The same checks as a live message's download: a strict key, a name of the
    // download form that no other message's row holds. One that a live download
    // (of this process or another on the folder) writes now is left to it.
    // The host hears how each fetch ended, as for a live message's thumbnail
    // (which this message has now as well): its state first, then the notice.
    const auto ended = [store, center = c_.center, client = c_.client,
                        name = c_.thumbnailNotification,
                        id = std::string(messageID)](const std::filesystem::path& path, bool ok) {
        store->historyRecord_updateThumbnailTransferStatus(
            id, ok ? YXTransferStatusDownloaded : YXTransferStatusDownloadFailed);
        if (center && name)
            center->post(name, client,
                         yx::Dictionary{{kQZMessageID, yx::Value(id)},
                                        {"DownloadStatus", yx::Value(ok ? "completed" : "failed")},
                                        {"Path", yx::Value(path.string())}});
    };
    bool busy = false;
    if (!store::isSafeStorageKey(key) || !store::mayDownload(*store, messageID, name, &busy)) {
        if (!busy) ended({}, false);
        return;
    }
    if (!c_.downloads) return;
    const std::filesystem::path dest = store->dataFolder() / name;
    (void)store::makeFolder(dest.parent_path());  // a failure shows as the fetch's
    c_.downloads->fetch(key, dest, [ended, dest, life = LifeStamp(c_.life)](Status error) {
        if (!error.ok() && store::isFetchBusy(error.error())) return;
        if (!life.current()) {
            // Its login has ended: the thumbnail is none of the next one's.
            std::error_code ignored;
            if (error.ok()) std::filesystem::remove(dest, ignored);
            return;
        }
        ended(error.ok() ? dest : std::filesystem::path(), error.ok());
    });
}

void HistorySync::onCallSyncInfo(const YXResponse& response) {
    // Acknowledged only once its row is stored, through the gate: a call that
    // could not be stored is kept and stored again (then acknowledged, once)
    // when the store writes again, or pushed again by the service.
    using Gate = store::InboundGate<AcknowledgementRoute>;
    YXRequest ack{{kQZMessageType, yx::Value(kinds::kCallInfoSyncRsp)}};
    if (auto login = c_.settings->loginId()) ack[kQZLoginId] = yx::Value(*login);
    if (const yx::Value* v = yx::find(response, kQZCallID)) ack[kQZCallID] = *v;
    if (const yx::Value* v = yx::find(response, kQZTransactionId)) ack[kQZTransactionId] = *v;
    ack[kQZReturnCode] = yx::Value(std::int32_t{retcodes::k200Ok});
    const std::string callID = text(response, kQZCallID);
    std::string record = store::deliveryName("synced call " + escapedForLog(callID), response);
    const auto applying = Gate::applyingKept(c_.inboundRetry, record);
    auto step = [store = c_.store, response, ack = std::move(ack), callID,
                 tx = getUInt64(response, kQZTransactionId).value_or(0)]() {
        store::InboundReply<AcknowledgementRoute> reply;
        reply.wrote(storeCall(*store, response), "call row");
        reply.acknowledge(ack).about(callID).answering(tx);
        return reply;
    };
    // Sent on the thread that stored it (the link's, or the retry's).
    auto post = [route = AcknowledgementRoute{c_.acknowledge, c_.send}](
                    const std::function<void(AcknowledgementRoute&)>& task) {
        AcknowledgementRoute to = route;
        task(to);
    };
    // The step holds the record and its acknowledgement's frame.
    const store::Keeping keeping(2 * store::keptBytes(response) + record.size());
    Gate::passOrKeep(
        step(), std::move(record), post, c_.inboundRetry, [&] { return step; }, keeping);
}

void HistorySync::onSMSHistoryResponse(const YXResponse& response) {
    if (num(response, kQZReturnCode) != retcodes::k200Ok) return;
    // The host hears the answer, not the request of ours it met.
    yx::platform::Notification n{kYXSMSHistoryListNotification, c_.client,
                                 dispatch::withoutRequest(response)};
    platform::NotificationCenter* center = c_.center;
    c_.mainLoop->post([center, n = std::move(n)] { center->post(n); });
}

}  // namespace yx::client
