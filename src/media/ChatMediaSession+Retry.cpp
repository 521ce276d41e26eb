// Transfer control (suspend, resume, cancel, progress) and the retry of
// unsent media and waiting downloads after a login or a tap.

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

using yx::chat::MediaMessages;
using yx::media::ChatMediaSession;

namespace chattypes = yx::chattypes;
namespace fs = std::filesystem;
using yx::media::UploadJoin;

using namespace yx::media::chatmedia;

bool ChatMediaSession::suspendTransfer(const std::string& messageID) {
    YX_LOG("::VUDEVE:: Suspending Transfer for Message: %s", messageID.c_str());
    auto session = running(messageID);
    auto chat = chat_.lock();
    if (!session || !chat) return true;
    // The mark first: a transfer whose row cannot say it is paused goes on,
    // so the row never calls a running transfer pending or the reverse.
    YXDataStore& store = *yx::chat::MediaMessages::services(*chat).store;
    auto row = store.getHistoryRecordByID(messageID);
    bool marked = true;
    if (row && row->transferStatus() == YXTransferStatusDownloadPending)
        marked =
            store.historyRecord_updateTransferStatus(messageID, YXTransferStatusDownloadSuspended);
    else if (row && row->transferStatus() == YXTransferStatusUploadPending)
        marked =
            store.historyRecord_updateTransferStatus(messageID, YXTransferStatusUploadSuspended);
    if (!marked) {
        YX_LOG("::VUDEVE:: suspension of %s not stored: the transfer goes on", messageID.c_str());
        return false;
    }
    session->suspendTransfer();
    return true;
}

namespace {
// Suspended back to pending; anything else unchanged. False when the mark
// could not be stored.
bool unsuspend(YXDataStore& store, const std::string& messageID) {
    auto row = store.getHistoryRecordByID(messageID);
    if (!row) return true;
    bool marked = true;
    if (row->transferStatus() == YXTransferStatusDownloadSuspended)
        marked =
            store.historyRecord_updateTransferStatus(messageID, YXTransferStatusDownloadPending);
    else if (row->transferStatus() == YXTransferStatusUploadSuspended)
        marked = store.historyRecord_updateTransferStatus(messageID, YXTransferStatusUploadPending);
    if (!marked) YX_LOG("::VUDEVE:: resumption of %s not stored", messageID.c_str());
    return marked;
}
}  // namespace

bool ChatMediaSession::resumeTransfer(const std::string& messageID) {
    auto session = running(messageID);
    auto chat = chat_.lock();
    if (!chat) return true;
    if (!session) {
        // Paused by the user in a process that has ended: nothing runs to
        // resume, and the login leaves a paused row alone. It starts again from
        // the beginning (its partial file went with that process).
        auto row = yx::chat::MediaMessages::services(*chat).store->getHistoryRecordByID(messageID);
        if (row && (row->transferStatus() == YXTransferStatusDownloadSuspended ||
                    row->transferStatus() == YXTransferStatusUploadSuspended))
            startTransfer(messageID);
        return true;
    }
    // The mark first, as for a pause: a row that stays suspended keeps its
    // transfer paused.
    if (!unsuspend(*yx::chat::MediaMessages::services(*chat).store, messageID)) return false;
    session->resumeTransfer();
    return true;
}

void ChatMediaSession::cancelTransfer(const std::string& messageID) {
    auto session = running(messageID);
    if (!session) return;
    session->cancelTransfer();
    untrack(messageID, session.get());
}

std::optional<YXFTProgress> ChatMediaSession::getProgressForMessage(
    const std::string& messageID) const {
    auto session = running(messageID);
    return session ? session->progress() : std::nullopt;
}

YXFileTransferState ChatMediaSession::getFileTransferState(const std::string& messageID) const {
    auto session = running(messageID);
    return session ? session->getFileTransferState() : YXFileTransferStateIdle;
}

void ChatMediaSession::startTransfer(const std::string& messageID) {
    yx::platform::console("startTransfer %s", messageID.c_str());
    auto chat = chat_.lock();
    if (!chat) return;
    YXDataStore& store = *yx::chat::MediaMessages::services(*chat).store;
    unsuspend(store, messageID);
    auto row = store.getHistoryRecordByID(messageID);
    if (!row || chatTypeOf(row->recordType()) == chattypes::kUnknownChatType) return;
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

void ChatMediaSession::retryFileTransfer(const YXHistory& row) {
    // A row whose file comes by download (a copy of a message the user sent
    // from another device) is fetched by the login's download retry, never
    // uploaded from here: this device has no such file.
    if (isDownloadState(row.transferStatus())) return;
    const fs::path local = row.localPath().value_or("");
    retry(row, true, dataFolder() / local.filename(), row.thumbnailPath().value_or(""));
}

void ChatMediaSession::retry(const YXHistory& row, bool checkRunning, const fs::path& filePath,
                             fs::path thumbPath) {
    auto chat = chat_.lock();
    if (!chat) return;
    const std::string id = row.messageID().value_or("");
    if (checkRunning && uploading(id)) return;  // its file or thumbnail is still going up
    const chattypes::ChatType chatType = chatTypeOf(row.recordType());
    if (chatType == chattypes::kUnknownChatType || id.empty()) return;
    // The whole-row read names no thumbnail for a stored key it would not make
    // a file of; the pending read names every key inside the data folder, so a
    // refused key is refused below, not taken for none (a photo or video whose
    // thumbnail could not be made went without one).
    if (thumbPath.empty() && (chatType == chattypes::kImage || chatType == chattypes::kVideo)) {
        const auto pending =
            yx::chat::MediaMessages::services(*chat).store->fetchPendingRequestsByNumber(
                MediaMessages::conversationKey(*chat));
        for (const auto& p : pending.value_or(std::vector<std::shared_ptr<YXHistory>>{}))
            if (p && p->messageID() == row.messageID()) thumbPath = p->thumbnailPath().value_or("");
    }
    // The keys the first send stored (never names derived from the local file).
    const std::string fileKey = row.data().value_or(filePath.filename().string());
    const std::string thumbKey = thumbPath.filename().string();
    // A photo or video whose thumbnail could not be made went without one.
    const bool hasThumb =
        (chatType == chattypes::kImage || chatType == chattypes::kVideo) && !thumbKey.empty();
    // Rows copied from the user's other devices keep their keys unchecked; a
    // key goes into URLs and request headers, so it passes the strict check
    // before anything of the message is sent.
    if (!yx::store::isSafeStorageKey(fileKey) ||
        (hasThumb && !yx::store::isSafeStorageKey(thumbKey))) {
        YX_LOG("::VUDEVE:: refused storage key for message %s: nothing uploaded", id.c_str());
        YXDataStore& st = *yx::chat::MediaMessages::services(*chat).store;
        bool marked = st.historyRecord_updateTransferStatus(id, YXTransferStatusUploadFailed);
        if (hasThumb && row.thumbnailStatus() != YXTransferStatusUploaded)
            marked =
                st.historyRecord_updateThumbnailTransferStatus(id, YXTransferStatusUploadFailed) &&
                marked;
        if (!marked) YX_LOG("::VUDEVE:: failed upload of %s not marked: not stored", id.c_str());
        return;
    }
    auto request =
        MediaMessages::newMediaRequest(*chat, id, row.startTime().value_or(YXDate{}), chatType);
    YXRequest& q = *request;
    q[kQZChatMessage] = fileKey;
    const auto mime = YXContentTypes::mimeTypeForFileAtPath(filePath);
    if (mime) q[kQZContentType] = *mime;
    q[kQZFileName] = row.fileName().value_or("");
    if (hasThumb) q[kQZThumbnailUrl] = thumbKey;
    MediaMessages::registerRequest(*chat, request, YXIDGenerator::MessageSend::Resend);

    auto join =
        std::make_shared<UploadJoin>(yx::LifeStamp(yx::chat::MediaMessages::services(*chat).life));
    std::weak_ptr<YXChatMedia> weak = weakFace();
    auto decide = [weak, join, request, id](UploadJoin::Part part, bool ok) {
        // Its login has ended (logout, another account): nothing is written or sent.
        if (!join->ofCurrentLogin()) return;
        auto self = weak.lock();
        auto c = self ? of(*self).chat_.lock() : nullptr;
        if (!c) return;
        YXDataStore& st = *yx::chat::MediaMessages::services(*c).store;
        const auto status = ok ? YXTransferStatusUploaded : YXTransferStatusUploadFailed;
        const bool marked = part == UploadJoin::File
                                ? st.historyRecord_updateTransferStatus(id, status)
                                : st.historyRecord_updateThumbnailTransferStatus(id, status);
        if (!marked) YX_LOG("::VUDEVE:: upload state of %s not stored", id.c_str());
        const auto both = join->finish(part, ok);
        if (both && *both) sendIfStored(*c, id, *request);
    };

    if (!hasThumb || row.thumbnailStatus() == YXTransferStatusUploaded) {
        // The file's part is settled below, so this one is never the last.
        (void)join->finish(UploadJoin::Thumbnail, true);
    } else {
        // A missing thumbnail is made again off this thread (a login's retry
        // runs on the link's), before it goes up. One that cannot be made
        // holds the message no longer: it goes without one, the row's
        // thumbnail marked failed.
        std::function<bool()> makeFirst;
        if (!fs::exists(thumbPath))
            makeFirst = [image = chatType == chattypes::kImage, filePath, thumbPath, id, request,
                         weak, join] {
                const bool made = image ? yx::media::writePngThumbnail(filePath, thumbPath)
                                        : yx::media::writeVideoFirstFrame(filePath, thumbPath);
                if (made) return true;
                YX_LOG("::VUDEVE:: thumbnail not made again for %s: it goes without one",
                       id.c_str());
                // The file's part sends the request only once this part has ended.
                request->erase(kQZThumbnailUrl);
                if (!join->ofCurrentLogin()) return false;
                auto self = weak.lock();
                auto c = self ? of(*self).chat_.lock() : nullptr;
                if (!c) return false;
                YXDataStore& st = *yx::chat::MediaMessages::services(*c).store;
                if (!st.historyRecord_updateThumbnailTransferStatus(id,
                                                                    YXTransferStatusUploadFailed))
                    YX_LOG("::VUDEVE:: upload state of %s not stored", id.c_str());
                if (const auto both = join->finish(UploadJoin::Thumbnail, true); both && *both)
                    sendIfStored(*c, id, *request);
                return false;
            };
        uploadThumbnail(
            id, thumbPath, thumbKey, YXImagePng,
            [decide](bool ok) { decide(UploadJoin::Thumbnail, ok); }, std::move(makeFirst));
    }

    if (row.transferStatus() == YXTransferStatusUploaded) {
        if (auto both = join->finish(UploadJoin::File, true); both && *both)
            sendIfStored(*chat, id, *request);
        return;
    }
    auto file = newSession();
    file->setProgressBlock(progressTo(id));
    track(id, file);
    const std::int64_t started = file->uploadFile_key_contentType_folderType_completionHandler(
        filePath, fileKey, mime.value_or(""), YXFTStorageFolderTemporary,
        [weak, decide, id](YXFTSession& session, const std::string&, const YXError* e) {
            if (auto self = weak.lock()) of(*self).untrack(id, &session);
            decide(UploadJoin::File, e == nullptr);
        });
    if (started != 0) untrack(id, file.get());  // never blocks the next retry
}

void ChatMediaSession::retryPendingDownloads() {
    auto chat = chat_.lock();
    if (!chat) return;
    // Partial files whose process has gone: their downloads were cut.
    yx::store::DocumentFiles* files = yx::store::DocumentFiles::holding(dataFolder());
    if (files) files->sweep();
    auto rows = yx::chat::MediaMessages::services(*chat).store->fetchPendingDownloadsByNumber(
        MediaMessages::conversationKey(*chat));
    if (!rows) return;
    const bool autoDownload = autoDownloadEnabled();
    for (const auto& row : *rows) {
        if (!row || chatTypeOf(row->recordType()) == chattypes::kUnknownChatType) continue;
        // A file that failed was asked for (automatically or by a tap): it is
        // fetched again whatever the setting says now.
        const std::int64_t transfer = row->transferStatus();
        const std::string id = row->messageID().value_or("");
        // A download cut by the end of the process was asked for: it goes on.
        const bool cut = transfer == YXTransferStatusDownloadPending && files &&
                         files->takeCut(dataFolder() / localNameOf(*row));
        const bool file = (transfer == YXTransferStatusDownloadFailed && !isGivenUp("f:" + id)) ||
                          (transfer == YXTransferStatusDownloadPending && (autoDownload || cut));
        downloadRow(*row, file,
                    waitsOrFailed(row->thumbnailStatus()) &&
                        !(row->thumbnailStatus() == YXTransferStatusDownloadFailed &&
                          isGivenUp("t:" + id)));
    }
}

void ChatMediaSession::receivedMedia(const std::string& messageID) {
    auto chat = chat_.lock();
    if (!chat) return;
    auto row = yx::chat::MediaMessages::services(*chat).store->getHistoryRecordByID(messageID);
    if (!row) return;
    const bool autoDownload = autoDownloadEnabled();
    downloadRow(*row, autoDownload && row->transferStatus() == YXTransferStatusDownloadPending,
                row->thumbnailStatus() == YXTransferStatusDownloadPending);
}
