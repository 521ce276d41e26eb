// Media messages of a chat object: the sends, the downloads of received media,
// transfer control and the retry of unsent media after a login.

#include "YXChatMedia.h"

#include <YXContentTypes.h>
#include <YXDataStore.h>
#include <YXGroup.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <YXStoreTypes.h>
#include <YXTimeText.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "chat/ChatServices.h"
#include "chat/ChatStore.h"
#include "chat/ReceivedMedia.h"
#include "client/SdkRuntime.h"
#include "config/PrivateFiles.h"
#include "media/ChatMediaServices.h"
#include "media/HttpTransfer.h"
#include "media/Thumbnails.h"
#include "media/TransferContext.h"
#include "media/UploadJoin.h"
#include "platform/AtomicFile.h"
#include "store/FileDownloads.h"

namespace fs = std::filesystem;
using yx::media::UploadJoin;

namespace {

std::optional<std::int64_t> sizeOf(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

std::int32_t chatTypeOf(std::int64_t recordType) {
    switch (recordType) {
        case YXRecordTypePhoto:
            return 4;
        case YXRecordTypeVideo:
            return 5;
        case YXRecordTypeDocument:
            return 7;
        case YXRecordTypeAudio:
            return 8;
        default:
            return 0;
    }
}

yx::Dictionary progressInfo(const YXFTProgress& p) {
    return {{"fractionCompleted", yx::Value(p.fractionCompleted)},
            {"completedUnitCount", yx::Value(p.completedUnitCount)},
            {"totalUnitCount", yx::Value(p.totalUnitCount)}};
}

// Media objects by chat object; an entry whose chat is gone is replaced.
struct Registry {
    std::mutex mutex;
    std::map<const YXChat*, std::pair<std::weak_ptr<YXChat>, std::shared_ptr<YXChatMedia>>> map;
};
Registry& registry() {
    static Registry r;
    return r;
}

const yx::ChatMediaServices& defaultServices() {
    static const yx::ChatMediaServices s;
    return s;
}

// Pictures folder of the user, as XDG names it, else the home folder.
// The folders of received files (data/ and below it, thumbnails/ among them)
// are the user's alone, whatever the umask: each level from `data` down to
// `folder` is made, or narrowed, to 0700.
void makeReceivedFolder(const fs::path& data, const fs::path& folder) {
    fs::path level = data;
    (void)yx::makePrivateFolder(level);
    for (const auto& part : folder.lexically_relative(data)) {
        if (part.empty() || part == ".") continue;
        level /= part;
        (void)yx::makePrivateFolder(level);
    }
}

fs::path picturesFolder() {
    if (const char* xdg = std::getenv("XDG_PICTURES_DIR"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / "Pictures";
    return fs::temp_directory_path();
}

class PicturesFolder final : public YXPhotoLibrary {
  public:
    void saveImage(const fs::path& file) override { copy(file); }
    void saveVideo(const fs::path& file) override { copy(file); }

  private:
    // The name comes from a peer: a picture of the user's that has it stays,
    // and the copy takes the first free "name (n).ext".
    static void copy(const fs::path& file) {
        std::error_code ec;
        const fs::path folder = picturesFolder();
        fs::create_directories(folder, ec);
        const std::string stem = file.stem().string();
        const std::string ext = file.extension().string();
        constexpr int kMaxTries = 1000;
        for (int n = 1; n <= kMaxTries; ++n) {
            const std::string name =
                n == 1 ? file.filename().string() : stem + " (" + std::to_string(n) + ")" + ext;
            ec.clear();
            // Without overwrite the copy fails on an existing name, so two saves
            // never race for one.
            if (fs::copy_file(file, folder / name, fs::copy_options::none, ec)) return;
            if (ec != std::errc::file_exists) break;
        }
        yx::platform::console("error saving to photos: %s",
                              ec ? ec.message().c_str() : "no free name");
    }
};

}  // namespace

std::shared_ptr<YXPhotoLibrary> yx::defaultPhotoLibrary() {
    return std::make_shared<PicturesFolder>();
}

void yx::installChatMediaHooks(ChatServices& chat, const ChatMediaServices* media) {
    chat.retryMediaRow = [media](YXChat& c, const YXHistory& row) {
        auto m = media ? YXChatMedia::forChat(c.shared_from_this(), *media)
                       : YXChatMedia::forChat(c.shared_from_this());
        m->retryFileTransfer(row);
    };
    chat.receivedMedia = [media](YXChat& c, const std::string& messageID) {
        auto m = media ? YXChatMedia::forChat(c.shared_from_this(), *media)
                       : YXChatMedia::forChat(c.shared_from_this());
        m->receivedMedia(messageID);
    };
    chat.retryPendingDownloads = [media](YXChat& c) {
        auto m = media ? YXChatMedia::forChat(c.shared_from_this(), *media)
                       : YXChatMedia::forChat(c.shared_from_this());
        m->retryPendingDownloads();
    };
}

// ---------------------------------------------------------------- creation

std::shared_ptr<YXChatMedia> YXChatMedia::forChat(const std::shared_ptr<YXChat>& chat,
                                                  const yx::ChatMediaServices& services) {
    if (!chat) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.map.begin(); it != r.map.end();) {
        it = it->second.first.expired() ? r.map.erase(it) : std::next(it);
    }
    auto& slot = r.map[chat.get()];
    if (!slot.second) slot = {chat, std::make_shared<YXChatMedia>(chat, services)};
    return slot.second;
}

std::shared_ptr<YXChatMedia> YXChatMedia::forChat(const std::shared_ptr<YXChat>& chat) {
    const yx::SdkRuntime* runtime = yx::sdkRuntime();
    return forChat(chat, runtime && runtime->media ? *runtime->media : defaultServices());
}

YXChatMedia::YXChatMedia(const std::shared_ptr<YXChat>& chat, yx::ChatMediaServices services)
    : chat_(chat),
      chatPtr_(chat.get()),
      services_(std::make_unique<const yx::ChatMediaServices>(std::move(services))) {
    dataFolder_ = services_->dataFolder;
    if (dataFolder_.empty() && chat && chat->services().store)
        dataFolder_ = chat->services().store->dataFolder();
}

YXChatMedia::~YXChatMedia() = default;

// ---------------------------------------------------------------- helpers

std::shared_ptr<YXFTSession> YXChatMedia::newSession() const {
    return services_->transfers ? YXFTSession::init(services_->transfers) : YXFTSession::init();
}

std::shared_ptr<YXFTSession> YXChatMedia::thumbnailSession() const {
    auto ctx = std::make_shared<yx::media::TransferContext>(
        services_->transfers ? *services_->transfers : *yx::media::TransferContext::defaults());
    ctx->maxDownloadBytes = static_cast<std::int64_t>(yx::media::kThumbnailMaxBytes);
    return YXFTSession::init(std::move(ctx));
}

void YXChatMedia::post(const char* name, yx::Dictionary info) const {
    if (auto chat = chat_.lock()) chat->postNotification(name, std::move(info));
}

YXFTProgressHandler YXChatMedia::progressTo(const std::string& messageID) const {
    std::weak_ptr<const YXChatMedia> weak = weak_from_this();
    return [weak, messageID](YXFTSession&, const std::string&, const YXFTProgress& p) {
        if (auto self = weak.lock())
            self->post(kYXFTProgressNotification, {{kQZMessageID, yx::Value(messageID)},
                                                   {"Progress", yx::Value(progressInfo(p))}});
    };
}

void YXChatMedia::track(const std::string& messageID, const std::shared_ptr<YXFTSession>& s) {
    std::lock_guard lock(mutex_);
    ftSessions_[messageID] = s;
}

void YXChatMedia::untrack(const std::string& messageID, const YXFTSession* session) {
    std::lock_guard lock(mutex_);
    // A restart may have put a newer transfer under the id; that one stays.
    if (auto it = ftSessions_.find(messageID);
        it != ftSessions_.end() && it->second.get() == session)
        ftSessions_.erase(it);
}

void YXChatMedia::uploadThumbnail(const std::string& messageID, const fs::path& file,
                                  const std::string& key, const std::string& contentType,
                                  std::function<void(bool ok)> done) {
    // Kept by message while it runs, apart from the file transfers (control
    // never reaches a thumbnail), so that a retry sees the message at work.
    auto session = newSession();
    {
        std::lock_guard lock(mutex_);
        thumbnailUploads_[messageID] = session;
    }
    std::weak_ptr<YXChatMedia> weak = weak_from_this();
    const auto forget = [weak, messageID](const YXFTSession* s) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (auto it = self->thumbnailUploads_.find(messageID);
            it != self->thumbnailUploads_.end() && it->second.get() == s)
            self->thumbnailUploads_.erase(it);
    };
    const std::int64_t started = session->uploadFile_key_contentType_folderType_completionHandler(
        file, key, contentType, YXFTStorageFolderTemporary,
        [forget, done](YXFTSession& s, const std::string&, const YXError* e) {
            forget(&s);
            done(e == nullptr);
        });
    if (started != 0) forget(session.get());  // no completion will come
}

bool YXChatMedia::uploading(const std::string& messageID) const {
    std::lock_guard lock(mutex_);
    return ftSessions_.count(messageID) != 0 || thumbnailUploads_.count(messageID) != 0;
}

std::shared_ptr<YXFTSession> YXChatMedia::running(const std::string& messageID) const {
    std::lock_guard lock(mutex_);
    auto it = ftSessions_.find(messageID);
    return it == ftSessions_.end() ? nullptr : it->second;
}

bool YXChatMedia::saveToRollEnabled() const {
    return services_->saveToCameraRoll ? services_->saveToCameraRoll()
                                       : YXSettings::isSaveToCameraRollEnabled();
}

// ---------------------------------------------------------------- sends

struct YXChatMedia::Send {
    std::int64_t recordType = YXRecordTypePhoto;
    std::optional<std::string> fileName;
    std::string contentType;  // data forms: the caller's
    bool fromCamera = false;
    bool longForm = false;
    std::string oldChatID;
    bool isReply = false;
    bool isForwarded = false;
    std::optional<std::string> caption;
    std::optional<std::string> captionContentType;
    std::int64_t groupStatusType = 0;

    // Filled by the send.
    YXDate now{};
    std::string messageID, fileKey, thumbKey;
    fs::path localFile, thumbFile;
    std::optional<std::string> requestType;  // kQZContentType
    std::optional<std::string> rowType;
    std::optional<std::int64_t> size;
    std::string thumbContentType;
    std::shared_ptr<YXRequest> request;
};

// The long forms: a reply, forward or captioned send of one kind.
YXChatMedia::Send YXChatMedia::longFormSend(std::int64_t recordType,
                                            const std::optional<std::string>& fileName,
                                            bool fromCamera, std::string_view oldChatID,
                                            bool isReply, bool isForwarded,
                                            const std::optional<std::string>& caption,
                                            const std::optional<std::string>& captionContentType,
                                            std::int64_t groupStatusType) {
    Send s;
    s.recordType = recordType;
    s.fileName = fileName;
    s.fromCamera = fromCamera;
    s.longForm = true;
    s.oldChatID = oldChatID;
    s.isReply = isReply;
    s.isForwarded = isForwarded;
    s.caption = caption;
    s.captionContentType = captionContentType;
    s.groupStatusType = groupStatusType;
    return s;
}

std::optional<std::string> YXChatMedia::sendPhotoData(Send& s,
                                                      const std::optional<std::string>& photo) {
    auto chat = chat_.lock();
    if (!chat) return std::nullopt;
    s.now = yx::adjustedDate();
    s.messageID = yx::platform::newUuid();
    if (!photo) YX_LOG("%s data is nil", "sendPhoto");
    s.request = chat->newMediaRequest(s.messageID, s.now, 4);
    s.requestType = s.contentType;
    const std::string ext =
        s.contentType == YXImagePng ? ".png" : (s.contentType == YXImageJpeg ? ".jpg" : "");
    s.fileKey = yx::platform::newUuid() + ext;
    s.thumbKey = yx::platform::newUuid() + ".jpg";
    s.localFile = dataFolder() / s.fileKey;
    s.thumbFile = dataFolder() / s.thumbKey;
    if (!photo) {
        YX_LOG("Error writing file %s", "no photo");
        return std::nullopt;
    }
    if (const std::error_code ec = yx::platform::writeFileAtomically(s.localFile, *photo)) {
        YX_LOG("Error writing file %s", ec.message().c_str());
        return std::nullopt;
    }
    s.rowType = YXContentTypes::mimeTypeForFileAtPath(s.localFile);
    s.size = sizeOf(s.localFile);
    s.thumbContentType = YXImageJpeg;
    if (!yx::media::writeJpegThumbnail(*photo, s.thumbFile))
        YX_LOG("::VUDEVE:: no thumbnail for message %s", s.messageID.c_str());
    if (s.groupStatusType != YXGroupStatusStatus && s.fromCamera && saveToRollEnabled())
        saveImageToRoll_contentType(s.localFile, s.contentType);
    return finishSend(s);
}

std::optional<std::string> YXChatMedia::sendFromFile(Send& s, const fs::path& url) {
    auto chat = chat_.lock();
    if (!chat) return std::nullopt;
    std::error_code ec;
    const bool exists = fs::is_regular_file(url, ec);
    if (!exists && s.recordType != YXRecordTypeDocument) return std::nullopt;
    if (!exists) yx::platform::console("sendFile file doesnt exists");
    if (!s.fileName) s.fileName = url.filename().string();
    s.now = yx::adjustedDate();
    s.messageID = yx::platform::newUuid();
    s.fileKey = yx::platform::newUuid();
    const bool thumbnail = s.recordType == YXRecordTypePhoto || s.recordType == YXRecordTypeVideo;
    if (thumbnail) s.thumbKey = yx::platform::newUuid();
    const std::int32_t chatType = chatTypeOf(s.recordType);
    s.request = chat->newMediaRequest(s.messageID, s.now, chatType);
    s.requestType = YXContentTypes::mimeTypeForFileAtPath(url);
    s.rowType = s.requestType;
    s.size = sizeOf(url);
    const auto ext =
        YXContentTypes::extensionForFileAtPath_mimeType(url.string(), s.requestType.value_or(""));
    // The extension comes from outside: only a short alphanumeric one is kept.
    const bool goodExt = ext && !ext->empty() && yx::store::isSafeStorageKey("x." + *ext);
    s.localFile = dataFolder() / (goodExt ? s.fileKey + "." + *ext : s.fileKey);
    fs::create_directories(dataFolder(), ec);
    if (exists) {
        // A copy that stops part way (a full disk) would go up as the file:
        // like a photo that cannot be written, the send fails before any row.
        ec.clear();
        fs::copy_file(url, s.localFile, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            YX_LOG("::VUDEVE:: copy into the data folder failed: %s; nothing sent",
                   ec.message().c_str());
            std::error_code ignored;
            fs::remove(s.localFile, ignored);
            return std::nullopt;
        }
        s.size = sizeOf(s.localFile);  // what goes up
    }
    if (thumbnail) {
        s.thumbFile = dataFolder() / s.thumbKey;
        s.thumbContentType = YXImagePng;
        const bool made = s.recordType == YXRecordTypePhoto
                              ? yx::media::writePngThumbnail(s.localFile, s.thumbFile)
                              : yx::media::writeVideoFirstFrame(s.localFile, s.thumbFile);
        if (!made) YX_LOG("::VUDEVE:: no thumbnail for message %s", s.messageID.c_str());
    }
    const bool camera = s.recordType == YXRecordTypePhoto || s.recordType == YXRecordTypeVideo;
    if (camera && s.groupStatusType != YXGroupStatusStatus && s.fromCamera && saveToRollEnabled())
        saveImageToRoll_contentType(s.localFile, s.requestType.value_or(""));
    return finishSend(s);
}

namespace {

// One sent media row, as the store's eight "sent" inserts take it: the kinds
// differ only in the operation, the short and long forms in the reply fields.
struct SentMediaRow {
    std::string_view messageID;
    std::string_view fileKey;
    std::string_view to;
    std::string_view from;
    std::string_view when;
    std::string_view localPath;
    std::string_view fileName;
    std::int64_t fileSize = 0;
    std::string_view contentType;
    std::string_view thumbKey;
    std::int64_t thumbStatus = 0;
    std::int64_t groupStatusType = 0;
    bool longForm = false;  // with the reply fields below
    std::string_view oldChatID;
    std::int64_t msgStatus = 0;
    std::string_view caption;
};

using ShortInsert = bool (YXDataStore::*)(std::string_view, std::string_view, std::string_view,
                                          std::string_view, std::string_view, std::int64_t,
                                          std::int64_t, std::int64_t, std::string_view,
                                          std::string_view, std::int64_t, std::string_view,
                                          std::string_view, std::int64_t, std::int64_t);
using LongInsert = bool (YXDataStore::*)(std::string_view, std::string_view, std::string_view,
                                         std::string_view, std::string_view, std::int64_t,
                                         std::int64_t, std::int64_t, std::string_view,
                                         std::string_view, std::int64_t, std::string_view,
                                         std::string_view, std::int64_t, std::string_view,
                                         std::int64_t, std::string_view, std::int64_t);

struct SentInserts {
    ShortInsert shortForm;
    LongInsert longForm;
};

// The store's inserts of a record type; anything not a photo, video or audio
// is a document.
SentInserts sentInsertsFor(std::int64_t recordType) {
    using S = YXDataStore;
    switch (recordType) {
        case YXRecordTypePhoto:
            return {
                &S::addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType,
                &S::addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldchatID_msgStatus_caption_groupStatusType};
        case YXRecordTypeVideo:
            return {
                &S::addHistoryRecord_sentVideo_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType,
                &S::addHistoryRecord_sentVideo_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType};
        case YXRecordTypeAudio:
            return {
                &S::addHistoryRecord_sentAudio_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType,
                &S::addHistoryRecord_sentAudio_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType};
        default:
            return {
                &S::addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType,
                &S::addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType};
    }
}

// Writes the outgoing row: pending, its upload pending. False when it could
// not be stored.
bool insertSentRow(YXDataStore& store, std::int64_t recordType, const SentMediaRow& r) {
    const SentInserts insert = sentInsertsFor(recordType);
    const auto out = YXHistoryDirectionOutgoing;
    const auto pending = YXHistoryStatusPending;
    const auto up = YXTransferStatusUploadPending;
    if (r.longForm)
        return (store.*insert.longForm)(r.messageID, r.fileKey, r.to, r.from, r.when, out, pending,
                                        up, r.localPath, r.fileName, r.fileSize, r.contentType,
                                        r.thumbKey, r.thumbStatus, r.oldChatID, r.msgStatus,
                                        r.caption, r.groupStatusType);
    return (store.*insert.shortForm)(r.messageID, r.fileKey, r.to, r.from, r.when, out, pending, up,
                                     r.localPath, r.fileName, r.fileSize, r.contentType, r.thumbKey,
                                     r.thumbStatus, r.groupStatusType);
}

}  // namespace

std::optional<std::string> YXChatMedia::finishSend(Send& s) {
    auto chat = chat_.lock();
    YXRequest& q = *s.request;
    if (s.requestType) q[kQZContentType] = *s.requestType;
    q[kQZChatMessage] = s.fileKey;
    if (!s.thumbKey.empty()) q[kQZThumbnailUrl] = s.thumbKey;
    if (s.size) q[kQZFileSize] = static_cast<std::uint64_t>(*s.size);
    if (s.fileName) q[kQZFileName] = *s.fileName;
    std::int64_t msgStatus = YXMsgStatusNormal;
    if (s.longForm) {
        if (s.isReply) {
            if (!s.oldChatID.empty()) q[kQZOldChatId] = s.oldChatID;
            q[kQZisReply] = std::int32_t{1};
            msgStatus = YXMsgStatusReply;
        } else if (s.isForwarded) {
            q[kQZisForwarded] = std::int32_t{1};
            msgStatus = YXMsgStatusForwarded;
        }
        // A caption never travels without its content type.
        if (s.caption && !s.caption->empty()) {
            q[kQZCaptionMessage] = *s.caption;
            q[kQZCaptionContentType] = s.captionContentType.value_or("");
        }
    }
    YXDataStore& store = *chat->services().store;
    const std::string to = chat->conversationKey();
    const std::string from = chat->chatMode() == 0 ? chat->userLoginId().value_or("") : "";
    const std::string when = yx::stringForTimestamp(s.now);
    const std::string local = s.localFile.filename().string();
    const std::string fileName = s.fileName.value_or("");
    const std::string type = s.rowType.value_or("");
    const std::int64_t size = s.size.value_or(0);
    const std::int64_t thumbStatus =
        s.thumbKey.empty() ? std::int64_t{0} : std::int64_t{YXTransferStatusUploadPending};
    const std::string caption = s.caption.value_or("");
    SentMediaRow row;
    row.messageID = s.messageID;
    row.fileKey = s.fileKey;
    row.to = to;
    row.from = from;
    row.when = when;
    row.localPath = local;
    row.fileName = fileName;
    row.fileSize = size;
    row.contentType = type;
    row.thumbKey = s.thumbKey;
    row.thumbStatus = thumbStatus;
    row.groupStatusType = s.groupStatusType;
    row.longForm = s.longForm;
    row.oldChatID = s.oldChatID;
    row.msgStatus = msgStatus;
    row.caption = caption;
    if (!insertSentRow(store, s.recordType, row)) {
        // Nothing goes up or out without its row; the copies made for the send go.
        YX_LOG("::VUDEVE:: message %s not sent: it could not be stored", s.messageID.c_str());
        std::error_code ignored;
        fs::remove(s.localFile, ignored);
        if (!s.thumbKey.empty()) fs::remove(s.thumbFile, ignored);
        return std::nullopt;
    }
    // The row and the registered request exist before any upload starts.
    chat->registerRequest(s.request);
    if (s.longForm) {
        if (s.caption) yx::chat::keepMentions(store, *s.caption, s.messageID);
        if (s.isReply && !s.oldChatID.empty())
            store.addReplyDataToChatID_withOldChatID(s.messageID, s.oldChatID);
    }

    // The uploads. A photo's row is decided when both have ended; a video's
    // parts each record their own outcome.
    const bool photo = s.recordType == YXRecordTypePhoto;
    auto join = std::make_shared<UploadJoin>();
    auto request = s.request;
    std::weak_ptr<YXChatMedia> weak = weak_from_this();
    const std::string id = s.messageID;
    auto decide = [weak, join, request, id, photo](UploadJoin::Part part, bool ok) {
        auto self = weak.lock();
        auto chat = self ? self->chat_.lock() : nullptr;
        if (!chat) return;
        YXDataStore& st = *chat->services().store;
        if (!photo) {
            if (part == UploadJoin::File)
                st.historyRecord_updateTransferStatus(
                    id, ok ? YXTransferStatusUploaded : YXTransferStatusUploadFailed);
            else
                st.historyRecord_updateThumbnailTransferStatus(
                    id, ok ? YXTransferStatusUploaded : YXTransferStatusUploadFailed);
        }
        const auto both = join->finish(part, ok);
        if (!both) return;
        if (photo)
            st.historyRecord_updateTransferStatus(
                id, *both ? YXTransferStatusUploaded : YXTransferStatusUploadFailed);
        if (*both) chat->sendRequest(*request);
    };
    // The file's upload starts below, so a thumbnail part settled here is never the last.
    if (s.thumbKey.empty())
        (void)join->finish(UploadJoin::Thumbnail, true);
    else
        uploadThumbnail(id, s.thumbFile, s.thumbKey, s.thumbContentType,
                        [decide](bool ok) { decide(UploadJoin::Thumbnail, ok); });
    auto file = newSession();
    file->setProgressBlock(progressTo(id));
    track(id, file);
    const std::int64_t started = file->uploadFile_key_contentType_folderType_completionHandler(
        s.localFile, s.fileKey, s.requestType.value_or(""), YXFTStorageFolderTemporary,
        [weak, decide, id](YXFTSession& session, const std::string&, const YXError* e) {
            if (auto self = weak.lock()) self->untrack(id, &session);
            decide(UploadJoin::File, e == nullptr);
        });
    // Storage not configured: no completion will come; the row waits for the
    // retry after the next login, which must not find a stale entry.
    if (started != 0) untrack(id, file.get());
    return s.messageID;
}

// Photo forms.

std::optional<std::string> YXChatMedia::sendPhoto_fileName_contentType_fromCamera(
    const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
    const std::string& contentType, bool fromCamera) {
    return sendPhoto_fileName_contentType_fromCamera_groupStatusType(photo, fileName, contentType,
                                                                     fromCamera, 0);
}

std::optional<std::string> YXChatMedia::sendPhoto_fileName_contentType_fromCamera_groupStatusType(
    const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
    const std::string& contentType, bool fromCamera, std::int64_t groupStatusType) {
    Send s;
    s.fileName = fileName;
    s.contentType = contentType;
    s.fromCamera = fromCamera;
    s.groupStatusType = groupStatusType;
    return sendPhotoData(s, photo);
}

std::optional<std::string> YXChatMedia::
    sendPhoto_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType) {
    return sendPhoto_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        photo, fileName, contentType, fromCamera, oldChatID, isReply, isForwarded, caption,
        captionContentType, 0);
}

std::optional<std::string> YXChatMedia::
    sendPhoto_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType) {
    Send s = longFormSend(YXRecordTypePhoto, fileName, fromCamera, oldChatID, isReply, isForwarded,
                          caption, captionContentType, groupStatusType);
    s.contentType = contentType;
    return sendPhotoData(s, photo);
}

std::optional<std::string> YXChatMedia::sendPhoto_fileName_fromCamera(
    const fs::path& url, const std::optional<std::string>& fileName, bool fromCamera) {
    return sendPhoto_fileName_fromCamera_groupStatusType(url, fileName, fromCamera, 0);
}

std::optional<std::string> YXChatMedia::sendPhoto_fileName_fromCamera_groupStatusType(
    const fs::path& url, const std::optional<std::string>& fileName, bool fromCamera,
    std::int64_t groupStatusType) {
    Send s;
    s.fileName = fileName;
    s.fromCamera = fromCamera;
    s.groupStatusType = groupStatusType;
    if (!fs::exists(url)) return std::nullopt;
    return sendFromFile(s, url);
}

std::optional<std::string> YXChatMedia::
    sendPhotofromURL_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const fs::path& url, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType) {
    return sendPhotofromURL_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        url, fileName, contentType, fromCamera, oldChatID, isReply, isForwarded, caption,
        captionContentType, 0);
}

std::optional<std::string> YXChatMedia::
    sendPhotofromURL_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const fs::path& url, const std::optional<std::string>& fileName, const std::string&,
        bool fromCamera, std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType) {
    Send s = longFormSend(YXRecordTypePhoto, fileName, fromCamera, oldChatID, isReply, isForwarded,
                          caption, captionContentType, groupStatusType);
    return sendFromFile(s, url);
}

// Video forms.

std::optional<std::string> YXChatMedia::sendVideo_fromCamera_fileName(
    const fs::path& url, bool fromCamera, const std::optional<std::string>& fileName) {
    return sendVideo_fromCamera_fileName_groupStatusType(url, fromCamera, fileName, 0);
}

std::optional<std::string> YXChatMedia::sendVideo_fromCamera_fileName_groupStatusType(
    const fs::path& url, bool fromCamera, const std::optional<std::string>& fileName,
    std::int64_t groupStatusType) {
    Send s;
    s.recordType = YXRecordTypeVideo;
    s.fileName = fileName;
    s.fromCamera = fromCamera;
    s.groupStatusType = groupStatusType;
    return sendFromFile(s, url);
}

std::optional<std::string> YXChatMedia::
    sendVideo_fromCamera_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const fs::path& url, bool fromCamera, const std::optional<std::string>& fileName,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType) {
    return sendVideo_fromCamera_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        url, fromCamera, fileName, oldChatID, isReply, isForwarded, caption, captionContentType, 0);
}

std::optional<std::string> YXChatMedia::
    sendVideo_fromCamera_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const fs::path& url, bool fromCamera, const std::optional<std::string>& fileName,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType) {
    Send s = longFormSend(YXRecordTypeVideo, fileName, fromCamera, oldChatID, isReply, isForwarded,
                          caption, captionContentType, groupStatusType);
    return sendFromFile(s, url);
}

// Audio forms.

std::optional<std::string> YXChatMedia::sendAudio_fileName(
    const fs::path& url, const std::optional<std::string>& fileName) {
    return sendAudio_fileName_groupStatusType(url, fileName, 0);
}

std::optional<std::string> YXChatMedia::sendAudio_fileName_groupStatusType(
    const fs::path& url, const std::optional<std::string>& fileName, std::int64_t groupStatusType) {
    Send s;
    s.recordType = YXRecordTypeAudio;
    s.fileName = fileName;
    s.groupStatusType = groupStatusType;
    return sendFromFile(s, url);
}

std::optional<std::string> YXChatMedia::
    sendAudio_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const fs::path& url, const std::optional<std::string>& fileName, std::string_view oldChatID,
        bool isReply, bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType) {
    return sendAudio_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        url, fileName, oldChatID, isReply, isForwarded, caption, captionContentType, 0);
}

std::optional<std::string> YXChatMedia::
    sendAudio_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const fs::path& url, const std::optional<std::string>& fileName, std::string_view oldChatID,
        bool isReply, bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType) {
    Send s = longFormSend(YXRecordTypeAudio, fileName, false, oldChatID, isReply, isForwarded,
                          caption, captionContentType, groupStatusType);
    return sendFromFile(s, url);
}

// Document forms.

std::optional<std::string> YXChatMedia::sendFile_fileName(
    const fs::path& url, const std::optional<std::string>& fileName) {
    return sendFile_fileName_groupStatusType(url, fileName, 0);
}

std::optional<std::string> YXChatMedia::sendFile_fileName_groupStatusType(
    const fs::path& url, const std::optional<std::string>& fileName, std::int64_t groupStatusType) {
    Send s;
    s.recordType = YXRecordTypeDocument;
    s.fileName = fileName;
    s.groupStatusType = groupStatusType;
    return sendFromFile(s, url);
}

std::optional<std::string> YXChatMedia::
    sendFile_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const fs::path& url, const std::optional<std::string>& fileName, std::string_view oldChatID,
        bool isReply, bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType) {
    return sendFile_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        url, fileName, oldChatID, isReply, isForwarded, caption, captionContentType, 0);
}

std::optional<std::string> YXChatMedia::
    sendFile_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const fs::path& url, const std::optional<std::string>& fileName, std::string_view oldChatID,
        bool isReply, bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType) {
    Send s = longFormSend(YXRecordTypeDocument, fileName, false, oldChatID, isReply, isForwarded,
                          caption, captionContentType, groupStatusType);
    return sendFromFile(s, url);
}

// ---------------------------------------------------------------- downloads

namespace {

// Downloads that another try cannot mend: the object is gone from the storage
// (404) or the key or name was refused here. The login's retry leaves them at
// their failed status for the rest of the process; a tap tries again.
struct GivenUp {
    std::mutex mutex;
    std::set<std::string> names;  // "f:<id>" for a file, "t:<id>" for a thumbnail
};
GivenUp& givenUp() {
    static GivenUp g;
    return g;
}
bool isGivenUp(const std::string& name) {
    GivenUp& g = givenUp();
    std::lock_guard lock(g.mutex);
    return g.names.count(name) != 0;
}
void setGivenUp(const std::string& name, bool on) {
    GivenUp& g = givenUp();
    std::lock_guard lock(g.mutex);
    if (on)
        g.names.insert(name);
    else
        g.names.erase(name);
}

// Partial files of downloads cut by the end of an earlier process: the
// transfer worker writes "<name>.part-<pid>-<n>" and renames it on success.
// This process's own are downloads in flight and stay. Each folder is swept
// once; the names whose download was cut are kept, so that each chat's retry
// takes those downloads up again.
struct CutDownloads {
    std::mutex mutex;
    std::set<std::string> swept;  // folders
    std::set<fs::path> names;     // full destination paths
};
CutDownloads& cutDownloads() {
    static CutDownloads c;
    return c;
}

void sweepPartialFiles(const fs::path& folder) {
    CutDownloads& cut = cutDownloads();
    {
        std::lock_guard lock(cut.mutex);
        if (!cut.swept.insert(folder.string()).second) return;
    }
    const std::string own = std::to_string(::getpid()) + "-";
    const auto isCount = [](std::string_view t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::error_code ec;
    std::vector<std::pair<fs::path, fs::path>> stale;  // partial file, destination
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = it->path().filename().string();
        const auto at = name.rfind(".part-");
        if (at == std::string::npos || at == 0) continue;
        const std::string_view tail = std::string_view(name).substr(at + 6);
        const auto dash = tail.find('-');
        if (dash == std::string_view::npos || !isCount(tail.substr(0, dash)) ||
            !isCount(tail.substr(dash + 1)) || tail.substr(0, dash + 1) == own)
            continue;
        stale.emplace_back(it->path(), it->path().parent_path() / name.substr(0, at));
    }
    for (const auto& [part, destination] : stale) {
        std::error_code removeError;
        if (fs::remove(part, removeError))
            YX_LOG("::VUDEVE:: removed the partial file of a cut download: %s",
                   part.filename().c_str());
        std::lock_guard lock(cut.mutex);
        cut.names.insert(destination);
    }
}

// True once for a destination whose download an earlier process left cut.
bool takeCutDownload(const fs::path& destination) {
    CutDownloads& cut = cutDownloads();
    std::lock_guard lock(cut.mutex);
    return cut.names.erase(destination) != 0;
}

bool isPermanentFailure(const YXError* e) {
    return e && (e->code == 404 || e->code == yx::media::kStorageErrorBadKey);
}

bool isDownloadState(std::int64_t transferStatus) {
    return transferStatus == YXTransferStatusDownloadPending ||
           transferStatus == YXTransferStatusDownloaded ||
           transferStatus == YXTransferStatusDownloadFailed ||
           transferStatus == YXTransferStatusDownloadSuspended;
}

bool waitsOrFailed(std::int64_t transferStatus) {
    return transferStatus == YXTransferStatusDownloadPending ||
           transferStatus == YXTransferStatusDownloadFailed;
}

// A name the row keeps (a full path in the data folder from the single-row
// read, the bare stored text from the pending reads), relative to the folder.
std::string relativeName(const std::optional<std::string>& stored, const fs::path& dataFolder) {
    const fs::path p = stored.value_or("");
    if (!p.is_absolute()) return p.string();
    const fs::path rel = p.lexically_relative(dataFolder);
    return rel.empty() || *rel.begin() == ".." ? std::string() : rel.string();
}

}  // namespace

std::string YXChatMedia::localNameOf(const YXHistory& row) const {
    std::string name = relativeName(row.localPath(), dataFolder());
    // Rows stored without one (older versions, other writers) take the rule's.
    if (name.empty())
        name = yx::chat::receivedFileName(row.data().value_or(""), row.fileName().value_or(""),
                                          row.contentType().value_or(""));
    return name;
}

std::string YXChatMedia::thumbnailNameOf(const YXHistory& row) const {
    return relativeName(row.thumbnailPath(), dataFolder());
}

bool YXChatMedia::ownsDownloadName(const std::string& messageID, const std::string& name) const {
    auto chat = chat_.lock();
    if (!chat || !yx::chat::isDownloadName(name)) return false;
    if (chat->services().store->isDataFileInUse(name, messageID)) {
        YX_LOG("::VUDEVE:: download for message %s refused: another message's file has its name",
               messageID.c_str());
        return false;
    }
    return true;
}

void YXChatMedia::downloadRow(const YXHistory& row, bool file, bool thumbnail) {
    const std::string id = row.messageID().value_or("");
    if (thumbnail) {
        const std::string name = thumbnailNameOf(row);
        fetchThumbnail(id, fs::path(name).filename().string(), name);
    }
    if (!file) return;
    std::string contentType = row.contentType().value_or("");
    const std::string fileName = row.fileName().value_or("");
    if (contentType.empty() && !fileName.empty()) {
        std::string ext = fs::path(fileName).extension().string();
        if (!ext.empty()) ext.erase(0, 1);
        contentType = YXContentTypes::getContentTypeFromExtension(ext);
    }
    fetchFileForMessageID_withKey_toPath_contentType_andFileName(
        id, row.data().value_or(""), localNameOf(row), contentType, row.fileName());
}

void YXChatMedia::fetchFileForMessageID_withKey_toPath_contentType_andFileName(
    const std::string& messageID, const std::string& key, const std::string& localName,
    const std::string& contentType, const std::optional<std::string>& fileName) {
    auto chat = chat_.lock();
    if (key.empty() || !chat) return;
    auto done = [weak = weak_from_this(), messageID, contentType, fileName](
                    const fs::path& path, bool ok, bool permanent = false) {
        setGivenUp("f:" + messageID, permanent);
        auto self = weak.lock();
        auto chat = self ? self->chat_.lock() : nullptr;
        if (!chat) return;
        YXDataStore& st = *chat->services().store;
        st.historyRecord_updateTransferStatus(
            messageID, ok ? YXTransferStatusDownloaded : YXTransferStatusDownloadFailed);
        if (ok && !yx::chat::isMessageIDExistStatusGroup(st, messageID) &&
            self->saveToRollEnabled())
            self->saveImageToRoll_contentType(path, contentType);
        yx::Dictionary info{{kQZMessageID, yx::Value(messageID)},
                            {"DownloadStatus", yx::Value(ok ? "completed" : "failed")},
                            {"Path", yx::Value(path.string())}};
        if (fileName) info["FileName"] = *fileName;
        self->post(kYXDownloadNotification, std::move(info));
    };
    // A key or name from a peer names one file in the data folder or nothing,
    // and never the file of another message.
    if (!yx::store::isSafeStorageKey(key) || !ownsDownloadName(messageID, localName)) {
        YX_LOG("::VUDEVE:: refused download key for message %s", messageID.c_str());
        done(fs::path(), false, true);
        return;
    }
    const fs::path dest = dataFolder() / localName;
    makeReceivedFolder(dataFolder(), dest.parent_path());
    auto session = newSession();
    session->setProgressBlock(progressTo(messageID));
    track(messageID, session);
    const std::int64_t started =
        session
            ->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
                key, dest, contentType, YXFTStorageFolderTemporary, false,
                [weak = weak_from_this(), messageID, dest, done](YXFTSession& s, const std::string&,
                                                                 const YXError* e) {
                    if (auto self = weak.lock()) self->untrack(messageID, &s);
                    done(dest, e == nullptr, isPermanentFailure(e));
                });
    if (started != 0) untrack(messageID, session.get());  // waits for the next login
}

void YXChatMedia::fetchThumbnailForMessageID_withKey(const std::string& messageID,
                                                     const std::string& key) {
    auto chat = chat_.lock();
    if (key.empty() || !chat) return;
    // Where the row keeps this thumbnail; without such a row, where the rule puts it.
    std::string name;
    if (auto row = chat->services().store->getHistoryRecordByID(messageID)) {
        name = thumbnailNameOf(*row);
        if (fs::path(name).filename() != key) name.clear();
    }
    if (name.empty()) name = yx::chat::receivedThumbnailName(key);
    fetchThumbnail(messageID, key, name);
}

void YXChatMedia::fetchThumbnail(const std::string& messageID, const std::string& key,
                                 const std::string& name) {
    if (key.empty() || chat_.expired()) return;
    auto done = [weak = weak_from_this(), messageID, key](const fs::path& path, bool ok,
                                                          bool permanent = false) {
        setGivenUp("t:" + messageID, permanent);
        auto self = weak.lock();
        auto chat = self ? self->chat_.lock() : nullptr;
        if (!chat) return;
        chat->services().store->historyRecord_updateThumbnailTransferStatus(
            messageID, ok ? YXTransferStatusDownloaded : YXTransferStatusDownloadFailed);
        if (!ok) YX_LOG("fetchThumbnailForMessageID %s failed", key.c_str());
        self->post(kYXThumbnailDownloadNotification,
                   {{kQZMessageID, yx::Value(messageID)},
                    {"DownloadStatus", yx::Value(ok ? "completed" : "failed")},
                    {"Path", yx::Value(path.string())}});
    };
    if (!yx::store::isSafeStorageKey(key) || !ownsDownloadName(messageID, name)) {
        done(fs::path(), false, true);
        return;
    }
    const fs::path dest = dataFolder() / name;
    makeReceivedFolder(dataFolder(), dest.parent_path());
    auto session = thumbnailSession();
    session->setProgressBlock(progressTo(messageID));
    session->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
        key, dest, "", YXFTStorageFolderTemporary, false,
        [dest, done](YXFTSession&, const std::string&, const YXError* e) {
            done(dest, e == nullptr, isPermanentFailure(e));
        });
}

void YXChatMedia::saveImageToRoll_contentType(const fs::path& file,
                                              const std::string& contentType) {
    auto library = services_->photoLibrary;
    if (!library) library = yx::defaultPhotoLibrary();
    if (contentType == YXImageJpeg || contentType == YXImagePng) {
        library->saveImage(file);
    } else if (contentType == YXVideoMov || contentType == YXVideoMp4) {
        library->saveVideo(file);
    } else if (contentType == "application/pdf" || contentType == YXDocumentPdf) {
        YX_LOG("\n");
        YX_LOG("::VUDEVE:: Yet to Save the Documents Locally");
        YX_LOG("\n");
    }
}

// ---------------------------------------------------------------- control

void YXChatMedia::suspendTransfer(const std::string& messageID) {
    YX_LOG("::VUDEVE:: Suspending Transfer for Message: %s", messageID.c_str());
    auto session = running(messageID);
    auto chat = chat_.lock();
    if (!session || !chat) return;
    session->suspendTransfer();
    YXDataStore& store = *chat->services().store;
    auto row = store.getHistoryRecordByID(messageID);
    if (!row) return;
    if (row->transferStatus() == YXTransferStatusDownloadPending)
        store.historyRecord_updateTransferStatus(messageID, YXTransferStatusDownloadSuspended);
    else if (row->transferStatus() == YXTransferStatusUploadPending)
        store.historyRecord_updateTransferStatus(messageID, YXTransferStatusUploadSuspended);
}

namespace {
// Suspended back to pending; anything else unchanged.
void unsuspend(YXDataStore& store, const std::string& messageID) {
    auto row = store.getHistoryRecordByID(messageID);
    if (!row) return;
    if (row->transferStatus() == YXTransferStatusDownloadSuspended)
        store.historyRecord_updateTransferStatus(messageID, YXTransferStatusDownloadPending);
    else if (row->transferStatus() == YXTransferStatusUploadSuspended)
        store.historyRecord_updateTransferStatus(messageID, YXTransferStatusUploadPending);
}
}  // namespace

void YXChatMedia::resumeTransfer(const std::string& messageID) {
    auto session = running(messageID);
    auto chat = chat_.lock();
    if (!session || !chat) return;
    session->resumeTransfer();
    unsuspend(*chat->services().store, messageID);
}

void YXChatMedia::cancelTransfer(const std::string& messageID) {
    auto session = running(messageID);
    if (!session) return;
    session->cancelTransfer();
    untrack(messageID, session.get());
}

std::optional<YXFTProgress> YXChatMedia::getProgressForMessage(const std::string& messageID) const {
    auto session = running(messageID);
    return session ? session->progress() : std::nullopt;
}

YXFileTransferState YXChatMedia::getFileTransferState(const std::string& messageID) const {
    auto session = running(messageID);
    return session ? session->getFileTransferState() : YXFileTransferStateIdle;
}

void YXChatMedia::startTransfer(const std::string& messageID) {
    yx::platform::console("startTransfer %s", messageID.c_str());
    auto chat = chat_.lock();
    if (!chat) return;
    YXDataStore& store = *chat->services().store;
    unsuspend(store, messageID);
    auto row = store.getHistoryRecordByID(messageID);
    if (!row || chatTypeOf(row->recordType()) == 0) return;
    // A row whose file came (or is to come) by download downloads, whatever
    // its direction: copies from the user's other devices are outgoing rows.
    const std::int64_t transfer = row->transferStatus();
    const bool downloaded = row->direction() == YXHistoryDirectionIncoming ||
                            waitsOrFailed(transfer) || transfer == YXTransferStatusDownloaded;
    if (!downloaded) {
        // Uploads of the message still at work: a suspended one goes on; a new
        // upload would send the message a second time.
        if (uploading(messageID)) {
            if (auto session = running(messageID);
                session && session->getFileTransferState() == YXFileTransferStateSuspended)
                session->resumeTransfer();
            return;
        }
        const fs::path file = row->localPath().value_or("");
        fs::path thumb = row->thumbnailPath().value_or("");
        // A missing thumbnail comes back as its bare key: make it again in the data folder.
        if (!thumb.empty() && thumb.is_relative()) thumb = dataFolder() / thumb;
        retry(*row, false, file.is_absolute() ? file : dataFolder() / file, thumb);
        return;
    }
    // Waiting and failed downloads alike; the automatic-download setting is
    // not asked: the user asked.
    const std::string thumbName = thumbnailNameOf(*row);
    std::error_code ec;
    const bool thumbMissing = !thumbName.empty() && !fs::exists(dataFolder() / thumbName, ec);
    downloadRow(*row, waitsOrFailed(transfer),
                waitsOrFailed(row->thumbnailStatus()) && thumbMissing);
}

// ---------------------------------------------------------------- retry

void YXChatMedia::retryFileTransfer(const YXHistory& row) {
    // A row whose file comes by download (a copy of a message the user sent
    // from another device) is fetched by the login's download retry, never
    // uploaded from here: this device has no such file.
    if (isDownloadState(row.transferStatus())) return;
    const fs::path local = row.localPath().value_or("");
    retry(row, true, dataFolder() / local.filename(), row.thumbnailPath().value_or(""));
}

void YXChatMedia::retry(const YXHistory& row, bool checkRunning, const fs::path& filePath,
                        const fs::path& thumbPath) {
    auto chat = chat_.lock();
    if (!chat) return;
    const std::string id = row.messageID().value_or("");
    if (checkRunning && uploading(id)) return;  // its file or thumbnail is still going up
    const std::int32_t chatType = chatTypeOf(row.recordType());
    if (chatType == 0 || id.empty()) return;
    // The keys the first send stored (never names derived from the local file).
    const std::string fileKey = row.data().value_or(filePath.filename().string());
    const std::string thumbKey = thumbPath.filename().string();
    const bool hasThumb = chatType == 4 || chatType == 5;
    // Rows copied from the user's other devices keep their keys unchecked; a
    // key goes into URLs and request headers, so it passes the strict check
    // before anything of the message is sent.
    if (!yx::store::isSafeStorageKey(fileKey) ||
        (hasThumb && !yx::store::isSafeStorageKey(thumbKey))) {
        YX_LOG("::VUDEVE:: refused storage key for message %s: nothing uploaded", id.c_str());
        YXDataStore& st = *chat->services().store;
        st.historyRecord_updateTransferStatus(id, YXTransferStatusUploadFailed);
        if (hasThumb && row.thumbnailStatus() != YXTransferStatusUploaded)
            st.historyRecord_updateThumbnailTransferStatus(id, YXTransferStatusUploadFailed);
        return;
    }
    auto request = chat->newMediaRequest(id, row.startTime().value_or(YXDate{}), chatType);
    YXRequest& q = *request;
    q[kQZChatMessage] = fileKey;
    const auto mime = YXContentTypes::mimeTypeForFileAtPath(filePath);
    if (mime) q[kQZContentType] = *mime;
    q[kQZFileName] = row.fileName().value_or("");
    if (hasThumb) q[kQZThumbnailUrl] = thumbKey;
    chat->registerRequest(request);

    auto join = std::make_shared<UploadJoin>();
    std::weak_ptr<YXChatMedia> weak = weak_from_this();
    auto decide = [weak, join, request, id](UploadJoin::Part part, bool ok) {
        auto self = weak.lock();
        auto c = self ? self->chat_.lock() : nullptr;
        if (!c) return;
        YXDataStore& st = *c->services().store;
        const auto status = ok ? YXTransferStatusUploaded : YXTransferStatusUploadFailed;
        if (part == UploadJoin::File)
            st.historyRecord_updateTransferStatus(id, status);
        else
            st.historyRecord_updateThumbnailTransferStatus(id, status);
        const auto both = join->finish(part, ok);
        if (both && *both) c->sendRequest(*request);
    };

    if (!hasThumb || row.thumbnailStatus() == YXTransferStatusUploaded) {
        // The file's part is settled below, so this one is never the last.
        (void)join->finish(UploadJoin::Thumbnail, true);
    } else {
        if (!fs::exists(thumbPath)) {
            const bool made = chatType == 4 ? yx::media::writePngThumbnail(filePath, thumbPath)
                                            : yx::media::writeVideoFirstFrame(filePath, thumbPath);
            if (!made) YX_LOG("::VUDEVE:: thumbnail not made again for %s", id.c_str());
        }
        uploadThumbnail(id, thumbPath, thumbKey, YXImagePng,
                        [decide](bool ok) { decide(UploadJoin::Thumbnail, ok); });
    }

    if (row.transferStatus() == YXTransferStatusUploaded) {
        if (auto both = join->finish(UploadJoin::File, true); both && *both)
            chat->sendRequest(*request);
        return;
    }
    auto file = newSession();
    file->setProgressBlock(progressTo(id));
    track(id, file);
    const std::int64_t started = file->uploadFile_key_contentType_folderType_completionHandler(
        filePath, fileKey, mime.value_or(""), YXFTStorageFolderTemporary,
        [weak, decide, id](YXFTSession& session, const std::string&, const YXError* e) {
            if (auto self = weak.lock()) self->untrack(id, &session);
            decide(UploadJoin::File, e == nullptr);
        });
    if (started != 0) untrack(id, file.get());  // never blocks the next retry
}

void YXChatMedia::retryPendingDownloads() {
    auto chat = chat_.lock();
    if (!chat) return;
    sweepPartialFiles(dataFolder());
    auto rows = chat->services().store->fetchPendingDownloadsByNumber(chat->conversationKey());
    if (!rows) return;
    const bool autoDownload =
        services_->autoDownload ? services_->autoDownload() : YXSettings::isAutoDownloadEnabled();
    for (const auto& row : *rows) {
        if (!row || chatTypeOf(row->recordType()) == 0) continue;
        // A file that failed was asked for (automatically or by a tap): it is
        // fetched again whatever the setting says now.
        const std::int64_t transfer = row->transferStatus();
        const std::string id = row->messageID().value_or("");
        // A download cut by the end of the process was asked for: it goes on.
        const bool cut = transfer == YXTransferStatusDownloadPending &&
                         takeCutDownload(dataFolder() / localNameOf(*row));
        const bool file = (transfer == YXTransferStatusDownloadFailed && !isGivenUp("f:" + id)) ||
                          (transfer == YXTransferStatusDownloadPending && (autoDownload || cut));
        downloadRow(*row, file,
                    waitsOrFailed(row->thumbnailStatus()) &&
                        !(row->thumbnailStatus() == YXTransferStatusDownloadFailed &&
                          isGivenUp("t:" + id)));
    }
}

void YXChatMedia::receivedMedia(const std::string& messageID) {
    auto chat = chat_.lock();
    if (!chat) return;
    auto row = chat->services().store->getHistoryRecordByID(messageID);
    if (!row) return;
    const bool autoDownload =
        services_->autoDownload ? services_->autoDownload() : YXSettings::isAutoDownloadEnabled();
    downloadRow(*row, autoDownload && row->transferStatus() == YXTransferStatusDownloadPending,
                row->thumbnailStatus() == YXTransferStatusDownloadPending);
}
