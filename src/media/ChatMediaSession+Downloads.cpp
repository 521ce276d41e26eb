// Downloads of received media: names, the fetch of a file or a thumbnail.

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
#include "link/LifeStamp.h"
#include "media/ChatMediaParts.h"
#include "media/HttpTransfer.h"
#include "media/Thumbnails.h"
#include "media/TransferContext.h"
#include "media/UploadJoin.h"
#include "store/DocumentFiles.h"
#include "store/FileDownloads.h"

namespace fs = std::filesystem;
using yx::media::ChatMediaSession;
using yx::media::UploadJoin;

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
void setGivenUp(const std::string& name, bool on) {
    GivenUp& g = givenUp();
    std::lock_guard lock(g.mutex);
    if (on)
        g.names.insert(name);
    else
        g.names.erase(name);
}

bool isPermanentFailure(const YXError* e) {
    return e && (e->code == 404 || e->code == yx::media::kStorageErrorBadKey);
}

// Another download writes the file now (another process on the folder won the
// claim): it records the outcome.
bool isBusy(const YXError* e) {
    return e && e->domain == yx::media::kStorageErrorDomain &&
           e->code == yx::media::kStorageErrorBusy;
}

// A name the row keeps (a full path in the data folder from the single-row
// read, the bare stored text from the pending reads), relative to the folder.
std::string relativeName(const std::optional<std::string>& stored, const fs::path& dataFolder) {
    const fs::path p = stored.value_or("");
    if (!p.is_absolute()) return p.string();
    const fs::path rel = p.lexically_relative(dataFolder);
    return rel.empty() || *rel.begin() == ".." ? std::string() : rel.string();
}

// False when the download's login has ended (logout, another account): the
// file it fetched (if any) goes, and nothing is written, copied or announced.
bool stillItsLogin(const yx::LifeStamp& life, const std::string& messageID,
                   const fs::path& fetched) {
    if (life.current()) return true;
    YX_LOG("::VUDEVE:: download of %s dropped: its login has ended", messageID.c_str());
    std::error_code ignored;
    if (!fetched.empty()) fs::remove(fetched, ignored);
    return false;
}

}  // namespace

namespace yx::media::chatmedia {

bool isGivenUp(const std::string& name) {
    GivenUp& g = givenUp();
    std::lock_guard lock(g.mutex);
    return g.names.count(name) != 0;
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

}  // namespace yx::media::chatmedia

using namespace yx::media::chatmedia;

std::string ChatMediaSession::localNameOf(const YXHistory& row) const {
    std::string name = relativeName(row.localPath(), dataFolder());
    // Rows stored without one (older versions, other writers) take the rule's.
    if (name.empty())
        name = yx::chat::receivedFileName(row.data().value_or(""), row.fileName().value_or(""),
                                          row.contentType().value_or(""));
    return name;
}

std::string ChatMediaSession::thumbnailNameOf(const YXHistory& row) const {
    return relativeName(row.thumbnailPath(), dataFolder());
}

void ChatMediaSession::downloadRow(const YXHistory& row, bool file, bool thumbnail) {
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

void ChatMediaSession::fetchFileForMessageID_withKey_toPath_contentType_andFileName(
    const std::string& messageID, const std::string& key, const std::string& localName,
    const std::string& contentType, const std::optional<std::string>& fileName) {
    auto chat = chat_.lock();
    if (key.empty() || !chat) return;
    // A tap while the file comes: the download under way goes on (a paused one resumes).
    if (auto session = running(messageID)) {
        if (session->getFileTransferState() == YXFileTransferStateSuspended)
            session->resumeTransfer();
        return;
    }
    auto done = [weak = weakFace(), messageID, contentType, fileName,
                 life = yx::LifeStamp(yx::chat::MediaMessages::services(*chat).life)](
                    const fs::path& path, bool ok, bool permanent = false) {
        if (!stillItsLogin(life, messageID, ok ? path : fs::path())) return;
        setGivenUp("f:" + messageID, permanent);
        auto face = weak.lock();
        if (!face) return;
        ChatMediaSession* self = &of(*face);
        auto chat = self->chat_.lock();
        if (!chat) return;
        YXDataStore& st = *yx::chat::MediaMessages::services(*chat).store;
        // The file is in place either way; a row left as it was downloads again on retry.
        if (!st.historyRecord_updateTransferStatus(
                messageID, ok ? YXTransferStatusDownloaded : YXTransferStatusDownloadFailed))
            YX_LOG("::VUDEVE:: download state of %s not stored", messageID.c_str());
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
    // and never the file of another message. A file that another process on
    // the folder fetches now is left to it: it records the outcome.
    bool busy = false;
    if (!yx::store::isSafeStorageKey(key) ||
        !yx::store::mayDownload(*yx::chat::MediaMessages::services(*chat).store, messageID,
                                localName, &busy)) {
        if (busy) return;
        YX_LOG("::VUDEVE:: refused download key for message %s", messageID.c_str());
        done(fs::path(), false, true);
        return;
    }
    const fs::path dest = dataFolder() / localName;
    (void)yx::store::makeFolder(dest.parent_path());  // a failure shows as the download's
    auto session = fileSession(messageID);
    session->setProgressBlock(progressTo(messageID));
    track(messageID, session);
    const std::int64_t started =
        session
            ->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
                key, dest, contentType, YXFTStorageFolderTemporary, false,
                [weak = weakFace(), messageID, dest, done](YXFTSession& s, const std::string&,
                                                           const YXError* e) {
                    if (auto self = weak.lock()) of(*self).untrack(messageID, &s);
                    if (isBusy(e)) return;
                    done(dest, e == nullptr, isPermanentFailure(e));
                });
    if (started != 0) untrack(messageID, session.get());  // waits for the next login
}

void ChatMediaSession::fetchThumbnailForMessageID_withKey(const std::string& messageID,
                                                          const std::string& key) {
    auto chat = chat_.lock();
    if (key.empty() || !chat) return;
    // Where the row keeps this thumbnail; without such a row, where the rule puts it.
    std::string name;
    if (auto row =
            yx::chat::MediaMessages::services(*chat).store->getHistoryRecordByID(messageID)) {
        name = thumbnailNameOf(*row);
        if (fs::path(name).filename() != key) name.clear();
    }
    if (name.empty()) name = yx::chat::receivedThumbnailName(key);
    fetchThumbnail(messageID, key, name);
}

void ChatMediaSession::fetchThumbnail(const std::string& messageID, const std::string& key,
                                      const std::string& name) {
    if (key.empty() || chat_.expired()) return;
    auto chat = chat_.lock();
    auto done = [weak = weakFace(), messageID, key,
                 life =
                     yx::LifeStamp(chat ? yx::chat::MediaMessages::services(*chat).life : nullptr)](
                    const fs::path& path, bool ok, bool permanent = false) {
        if (!stillItsLogin(life, messageID, ok ? path : fs::path())) return;
        setGivenUp("t:" + messageID, permanent);
        auto face = weak.lock();
        if (!face) return;
        ChatMediaSession* self = &of(*face);
        auto chat = self->chat_.lock();
        if (!chat) return;
        if (!yx::chat::MediaMessages::services(*chat)
                 .store->historyRecord_updateThumbnailTransferStatus(
                     messageID, ok ? YXTransferStatusDownloaded : YXTransferStatusDownloadFailed))
            YX_LOG("::VUDEVE:: thumbnail state of %s not stored", messageID.c_str());
        if (!ok) YX_LOG("fetchThumbnailForMessageID %s failed", key.c_str());
        self->post(kYXThumbnailDownloadNotification,
                   {{kQZMessageID, yx::Value(messageID)},
                    {"DownloadStatus", yx::Value(ok ? "completed" : "failed")},
                    {"Path", yx::Value(path.string())}});
    };
    bool busy = false;
    if (!chat || !yx::store::isSafeStorageKey(key) ||
        !yx::store::mayDownload(*yx::chat::MediaMessages::services(*chat).store, messageID, name,
                                &busy)) {
        if (!busy) done(fs::path(), false, true);
        return;
    }
    const fs::path dest = dataFolder() / name;
    (void)yx::store::makeFolder(dest.parent_path());
    auto session = thumbnailSession();
    session->setProgressBlock(progressTo(messageID));
    session->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
        key, dest, "", YXFTStorageFolderTemporary, false,
        [dest, done](YXFTSession&, const std::string&, const YXError* e) {
            if (!isBusy(e)) done(dest, e == nullptr, isPermanentFailure(e));
        });
}

void ChatMediaSession::saveImageToRoll_contentType(const fs::path& file,
                                                   const std::string& contentType) {
    auto library = services_.photoLibrary;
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
