// The send pipeline of a media message: the file and its thumbnail made
// ready, the row stored, the uploads and the chat request once both are up.

#include "media/ChatMediaSession.h"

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

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "chat/ChatServices.h"
#include "chat/ChatStore.h"
#include "chat/MediaMessages.h"
#include "chat/ReceivedMedia.h"
#include "client/SdkRuntime.h"
#include "media/ChatMediaParts.h"
#include "media/HttpTransfer.h"
#include "media/Thumbnails.h"
#include "media/TransferContext.h"
#include "media/UploadJoin.h"
#include "proto/WireValues.h"
#include "store/DocumentFiles.h"
#include "store/FileDownloads.h"
#include "store/HistoryRow.h"

using yx::chat::MediaMessages;
using yx::media::ChatMediaSession;
using yx::media::MediaSend;

namespace fs = std::filesystem;
using yx::LifeStamp;
using yx::media::UploadJoin;

namespace {

std::optional<std::int64_t> sizeOf(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

using Copies = std::array<fs::path, 2>;

void removeCopies(const Copies& copies) {
    std::error_code ignored;
    for (const fs::path& copy : copies)
        if (!copy.empty()) fs::remove(copy, ignored);
}

// A send its login's logout cut short keeps its row, and the retry after the
// next login sends it from these copies; another account's login takes the
// row with the tables, and these copies then go too.
void removeCopiesAtSwitch(const std::shared_ptr<yx::LoginLife>& life, const UploadJoin& join,
                          const Copies& copies) {
    if (!life) return;
    life->onNextEnd([copies](yx::LoginLife::Generation, yx::LifeEnd why) {
        if (why == yx::LifeEnd::AccountSwitch) removeCopies(copies);
    });
    // A switch before the listener above was not seen by it.
    if (join.endedBySwitch()) removeCopies(copies);
}

// A thumbnail that cannot be made (a picture or first frame the codecs
// refuse) never holds its message: the message goes without one (the
// receiving side shows none), and its row says the thumbnail failed.
void keepThumbnailIfMade(MediaSend& s, bool made) {
    if (made) return;
    YX_LOG("::VUDEVE:: no thumbnail for message %s: it goes without one", s.messageID.c_str());
    std::error_code ignored;
    fs::remove(s.thumbFile, ignored);
    s.thumbKey.clear();
    s.thumbFile.clear();
    s.thumbnailFailed = true;
}

}  // namespace

namespace yx::media::chatmedia {

chattypes::ChatType chatTypeOf(std::int64_t recordType) {
    switch (recordType) {
        case YXRecordTypePhoto:
            return chattypes::kImage;
        case YXRecordTypeVideo:
            return chattypes::kVideo;
        case YXRecordTypeDocument:
            return chattypes::kDocument;
        case YXRecordTypeAudio:
            return chattypes::kAudio;
        default:
            return chattypes::kUnknownChatType;
    }
}

}  // namespace yx::media::chatmedia

using yx::media::chatmedia::chatTypeOf;

// The long forms: a reply, forward or captioned send of one kind.
MediaSend ChatMediaSession::longFormSend(std::int64_t recordType,
                                         const std::optional<std::string>& fileName,
                                         bool fromCamera, std::string_view oldChatID, bool isReply,
                                         bool isForwarded,
                                         const std::optional<std::string>& caption,
                                         const std::optional<std::string>& captionContentType,
                                         std::int64_t groupStatusType) {
    MediaSend s;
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

std::optional<std::string> ChatMediaSession::sendPhotoData(
    MediaSend& s, const std::optional<std::string>& photo) {
    auto chat = chat_.lock();
    if (!chat) return std::nullopt;
    s.now = yx::adjustedDate();
    s.messageID = yx::platform::newUuid();
    if (!photo) YX_LOG("%s data is nil", "sendPhoto");
    s.request = MediaMessages::newMediaRequest(*chat, s.messageID, s.now, yx::chattypes::kImage);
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
    if (const Status written = yx::store::writeFile(s.localFile, *photo); !written.ok()) {
        YX_LOG("Error writing file %s", written.message().c_str());
        return std::nullopt;
    }
    s.rowType = YXContentTypes::mimeTypeForFileAtPath(s.localFile);
    s.size = sizeOf(s.localFile);
    s.thumbContentType = YXImageJpeg;
    keepThumbnailIfMade(s, yx::media::writeJpegThumbnail(*photo, s.thumbFile));
    if (s.groupStatusType != YXGroupStatusStatus && s.fromCamera && saveToRollEnabled())
        saveImageToRoll_contentType(s.localFile, s.contentType);
    return finishSend(s);
}

std::optional<std::string> ChatMediaSession::sendFromFile(MediaSend& s, const fs::path& url) {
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
    const yx::chattypes::ChatType chatType = chatTypeOf(s.recordType);
    s.request = MediaMessages::newMediaRequest(*chat, s.messageID, s.now, chatType);
    s.requestType = YXContentTypes::mimeTypeForFileAtPath(url);
    s.rowType = s.requestType;
    s.size = sizeOf(url);
    const auto ext =
        YXContentTypes::extensionForFileAtPath_mimeType(url.string(), s.requestType.value_or(""));
    // The extension comes from outside: only a short alphanumeric one is kept.
    const bool goodExt = ext && !ext->empty() && yx::store::isSafeStorageKey("x." + *ext);
    s.localFile = dataFolder() / (goodExt ? s.fileKey + "." + *ext : s.fileKey);
    (void)yx::store::makeFolder(dataFolder());  // a failure shows as the copy's
    if (exists) {
        // A copy that stops part way (a full disk) would go up as the file:
        // like a photo that cannot be written, the send fails before any row.
        // The copy is the user's alone, whatever the original's mode.
        if (const Status copied = yx::store::copyFile(url, s.localFile); !copied.ok()) {
            YX_LOG("::VUDEVE:: copy into the data folder failed: %s; nothing sent",
                   copied.message().c_str());
            return std::nullopt;
        }
        s.size = sizeOf(s.localFile);  // what goes up
    }
    if (thumbnail) {
        s.thumbFile = dataFolder() / s.thumbKey;
        s.thumbContentType = YXImagePng;
        keepThumbnailIfMade(s, s.recordType == YXRecordTypePhoto
                                   ? yx::media::writePngThumbnail(s.localFile, s.thumbFile)
                                   : yx::media::writeVideoFirstFrame(s.localFile, s.thumbFile));
    }
    const bool camera = s.recordType == YXRecordTypePhoto || s.recordType == YXRecordTypeVideo;
    if (camera && s.groupStatusType != YXGroupStatusStatus && s.fromCamera && saveToRollEnabled())
        saveImageToRoll_contentType(s.localFile, s.requestType.value_or(""));
    return finishSend(s);
}

void ChatMediaSession::sendIfStored(YXChat& chat, const std::string& messageID,
                                    const YXRequest& request) {
    YXDataStore& store = *MediaMessages::services(chat).store;
    // A read that fails is not a missing row: the message goes.
    if (const auto row = store.historyRecordByID(messageID); row && !*row) {
        YX_LOG("::VUDEVE:: message %s not sent: its row is gone", messageID.c_str());
        return;
    }
    MediaMessages::sendRequest(chat, request);
}

namespace {

// Puts the send's file, thumbnail and long-form fields on its request, and
// returns the message status its row keeps (normal, reply or forwarded).
std::int64_t putSendFields(MediaSend& s) {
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
    return msgStatus;
}

// Outgoing and pending, its upload pending; the long forms keep the reply
// columns and the caption. A kind that is not a photo, video or audio is
// stored as a document.
bool storeSendRow(YXDataStore& store, const YXChat& chat, const MediaSend& s,
                  std::int64_t msgStatus) {
    // No account holds the session: the row would be the next login's wipe's.
    if (!MediaMessages::accountHoldsSession(chat)) return false;
    const std::string to = MediaMessages::conversationKey(chat);
    const std::string from =
        chat.chatMode() == 0 ? MediaMessages::userLoginId(chat).value_or("") : "";
    const std::string when = yx::stringForTimestamp(s.now);
    const std::string local = s.localFile.filename().string();
    const std::string fileName = s.fileName.value_or("");
    const std::string type = s.rowType.value_or("");
    const std::int64_t thumbStatus = s.thumbnailFailed ? std::int64_t{YXTransferStatusUploadFailed}
                                     : s.thumbKey.empty()
                                         ? std::int64_t{0}
                                         : std::int64_t{YXTransferStatusUploadPending};
    const std::string caption = s.caption.value_or("");
    const bool named = s.recordType == YXRecordTypePhoto || s.recordType == YXRecordTypeVideo ||
                       s.recordType == YXRecordTypeAudio;
    const yx::store::HistoryRow row{
        .shape = s.longForm ? yx::store::RowShape::MediaCaption : yx::store::RowShape::Media,
        .remoteNumber = to,
        .memberNumber = from,
        .recordType = named ? s.recordType : std::int64_t{YXRecordTypeDocument},
        .direction = YXHistoryDirectionOutgoing,
        .messageID = s.messageID,
        .startTime = when,
        .data = s.fileKey,
        .status = YXHistoryStatusPending,
        .groupStatus = s.groupStatusType,
        .oldChatID = s.oldChatID,
        .msgStatus = msgStatus,
        .caption = caption,
        .transferStatus = YXTransferStatusUploadPending,
        .localPath = local,
        .fileName = fileName,
        .fileSize = s.size.value_or(0),
        .contentType = type,
        .thumbnail = s.thumbKey,
        .thumbnailStatus = thumbStatus};
    if (chat.chatMode() == 0 && !yx::chat::ownMessageMayGoToGroup(store, to).ok()) return false;
    return yx::store::insertHistoryRow(store, row).ok();
}

// Nothing goes up or out without its row; the copies made for the send go.
void dropUnstoredSend(const MediaSend& s) {
    YX_LOG("::VUDEVE:: message %s not sent: it could not be stored", s.messageID.c_str());
    std::error_code ignored;
    fs::remove(s.localFile, ignored);
    if (!s.thumbKey.empty()) fs::remove(s.thumbFile, ignored);
}

// The row is stored, so the message goes out; without its mark-up or quote it
// still reads, which is logged as an error.
void keepLongFormExtras(YXDataStore& store, const MediaSend& s) {
    if (s.caption && !yx::chat::keepMentions(store, *s.caption, s.messageID).ok())
        YX_LOG("::VUDEVE:: ERROR: mentions of %s not stored", s.messageID.c_str());
    if (s.isReply && !s.oldChatID.empty() &&
        !store.addReplyDataToChatID_withOldChatID(s.messageID, s.oldChatID))
        YX_LOG("::VUDEVE:: ERROR: reply data of %s not stored", s.messageID.c_str());
}

// Its login has ended: nothing of the send is written or sent. After a logout
// the row stays, pending, for the retry at the next login; another account's
// login took the row, and the copies go with it.
void leaveSendOfEndedLogin(const std::string& id, const std::shared_ptr<yx::LoginLife>& life,
                           const UploadJoin& join, const Copies& copies) {
    YX_LOG("::VUDEVE:: message %s not sent: its login has ended", id.c_str());
    if (join.endedBySwitch())
        removeCopies(copies);
    else
        removeCopiesAtSwitch(life, join, copies);
}

// Records an upload part's outcome in the row: a video's parts each their own,
// a photo's once both have ended. A state not stored leaves the row's earlier
// one: a retry uploads again. Returns the join's verdict once both have ended.
std::optional<bool> markUploadPart(YXDataStore& store, const std::string& id, bool photo,
                                   UploadJoin& join, UploadJoin::Part part, bool ok) {
    bool marked = true;
    if (!photo) {
        if (part == UploadJoin::File)
            marked = store.historyRecord_updateTransferStatus(
                id, ok ? YXTransferStatusUploaded : YXTransferStatusUploadFailed);
        else
            marked = store.historyRecord_updateThumbnailTransferStatus(
                id, ok ? YXTransferStatusUploaded : YXTransferStatusUploadFailed);
    }
    const auto both = join.finish(part, ok);
    if (both && photo)
        marked = store.historyRecord_updateTransferStatus(
            id, *both ? YXTransferStatusUploaded : YXTransferStatusUploadFailed);
    if (!marked) YX_LOG("::VUDEVE:: upload state of %s not stored", id.c_str());
    return both;
}

}  // namespace

std::optional<std::string> ChatMediaSession::finishSend(MediaSend& s) {
    auto chat = chat_.lock();
    const std::int64_t msgStatus = putSendFields(s);
    YXDataStore& store = *yx::chat::MediaMessages::services(*chat).store;
    if (!storeSendRow(store, *chat, s, msgStatus)) {
        dropUnstoredSend(s);
        return std::nullopt;
    }
    // The row and the registered request exist before any upload starts.
    MediaMessages::registerRequest(*chat, s.request, YXIDGenerator::MessageSend::First);
    if (s.longForm) keepLongFormExtras(store, s);
    startUploads(*chat, s);
    return s.messageID;
}

// The uploads. A photo's row is decided when both have ended; a video's parts
// each record their own outcome.
void ChatMediaSession::startUploads(const YXChat& chat, const MediaSend& s) {
    const auto life = MediaMessages::services(chat).life;
    auto join = std::make_shared<UploadJoin>(LifeStamp(life));
    auto decide = [weak = weakFace(), join, request = s.request, id = s.messageID,
                   photo = s.recordType == YXRecordTypePhoto, life,
                   copies = Copies{s.localFile, s.thumbFile}](UploadJoin::Part part, bool ok) {
        if (!join->ofCurrentLogin()) return leaveSendOfEndedLogin(id, life, *join, copies);
        auto self = weak.lock();
        auto chat = self ? of(*self).chat_.lock() : nullptr;
        if (!chat) return;
        YXDataStore& store = *yx::chat::MediaMessages::services(*chat).store;
        const auto both = markUploadPart(store, id, photo, *join, part, ok);
        if (both && *both) sendIfStored(*chat, id, *request);
    };
    // The file's upload starts below, so a thumbnail part settled here is never the last.
    if (s.thumbKey.empty())
        (void)join->finish(UploadJoin::Thumbnail, true);
    else
        uploadThumbnail(s.messageID, s.thumbFile, s.thumbKey, s.thumbContentType,
                        [decide](bool ok) { decide(UploadJoin::Thumbnail, ok); });
    uploadSendFile(s, [decide](bool ok) { decide(UploadJoin::File, ok); });
}

void ChatMediaSession::uploadSendFile(const MediaSend& s, std::function<void(bool ok)> done) {
    const std::string& id = s.messageID;
    auto file = newSession();
    file->setProgressBlock(progressTo(id));
    track(id, file);
    const std::int64_t started = file->uploadFile_key_contentType_folderType_completionHandler(
        s.localFile, s.fileKey, s.requestType.value_or(""), YXFTStorageFolderTemporary,
        [weak = weakFace(), done = std::move(done), id](YXFTSession& session, const std::string&,
                                                        const YXError* e) {
            if (auto self = weak.lock()) of(*self).untrack(id, &session);
            done(e == nullptr);
        });
    // Storage not configured: no completion will come; the row waits for the
    // retry after the next login, which must not find a stale entry.
    if (started != 0) untrack(id, file.get());
}
