#pragma once
// What a media object is behind its face: the chat it belongs to, the
// services it was made over, and the transfers it keeps by message while they
// run, with every step of the sends, downloads and retries. YXChatMedia owns
// one and forwards its operations here; callbacks hold the face weakly, so a
// released media object is never called back.

#include <YXChat.h>
#include <YXChatMedia.h>
#include <YXFTSession.h>
#include <YXHistory.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "media/ChatMediaParts.h"
#include "media/ChatMediaServices.h"

namespace yx::media {

class ChatMediaSession {
  public:
    ChatMediaSession(YXChatMedia& face, const std::shared_ptr<YXChat>& chat,
                     ChatMediaServices services);

    // The long forms: a reply, forward or captioned send of one kind.
    static MediaSend longFormSend(std::int64_t recordType,
                                  const std::optional<std::string>& fileName, bool fromCamera,
                                  std::string_view oldChatID, bool isReply, bool isForwarded,
                                  const std::optional<std::string>& caption,
                                  const std::optional<std::string>& captionContentType,
                                  std::int64_t groupStatusType);
    std::optional<std::string> sendFromFile(MediaSend& s, const std::filesystem::path& url);
    std::optional<std::string> sendPhotoData(MediaSend& s, const std::optional<std::string>& photo);

    // ---- the face's operations (see YXChatMedia.h)
    void fetchFileForMessageID_withKey_toPath_contentType_andFileName(
        const std::string& messageID, const std::string& key, const std::string& localName,
        const std::string& contentType, const std::optional<std::string>& fileName);
    void fetchThumbnailForMessageID_withKey(const std::string& messageID, const std::string& key);
    void saveImageToRoll_contentType(const std::filesystem::path& file,
                                     const std::string& contentType);
    [[nodiscard]] bool suspendTransfer(const std::string& messageID);
    [[nodiscard]] bool resumeTransfer(const std::string& messageID);
    void cancelTransfer(const std::string& messageID);
    void startTransfer(const std::string& messageID);
    std::optional<YXFTProgress> getProgressForMessage(const std::string& messageID) const;
    YXFileTransferState getFileTransferState(const std::string& messageID) const;
    void retryFileTransfer(const YXHistory& row);
    void retryPendingDownloads();
    void receivedMedia(const std::string& messageID);

  private:
    // The session of a live face (the face owns it).
    // Sends a media message whose uploads are up, only while its row is
    // still stored: a row wiped (another account) or deleted meanwhile takes
    // its message with it.
    static void sendIfStored(YXChat& chat, const std::string& messageID, const YXRequest& request);
    static ChatMediaSession& of(YXChatMedia& face);
    std::weak_ptr<YXChatMedia> weakFace() const;

    // Stores the row, then starts the uploads; nullopt (nothing sent, the
    // send's copies removed) when the row could not be stored.
    std::optional<std::string> finishSend(MediaSend& s);
    void startUploads(const YXChat& chat, const MediaSend& s);
    // The send's file upload, kept by message while it runs; `done` hears its outcome.
    void uploadSendFile(const MediaSend& s, std::function<void(bool ok)> done);
    void retry(const YXHistory& row, bool checkRunning, const std::filesystem::path& filePath,
               std::filesystem::path thumbPath);
    // Received files: where the row keeps them (relative to the data folder),
    // and their downloads into those places.
    std::string localNameOf(const YXHistory& row) const;
    std::string thumbnailNameOf(const YXHistory& row) const;
    void downloadRow(const YXHistory& row, bool file, bool thumbnail);
    void fetchThumbnail(const std::string& messageID, const std::string& key,
                        const std::string& name);
    std::shared_ptr<YXFTSession> newSession() const;
    // A session whose downloads stop beyond the thumbnail cap.
    std::shared_ptr<YXFTSession> thumbnailSession() const;
    // A session whose download fails when shorter than the message's file
    // size, when its stored row gives one.
    std::shared_ptr<YXFTSession> fileSession(const std::string& messageID) const;
    YXFTProgressHandler progressTo(const std::string& messageID) const;
    void track(const std::string& messageID, const std::shared_ptr<YXFTSession>& session);
    void untrack(const std::string& messageID, const YXFTSession* session);
    std::shared_ptr<YXFTSession> running(const std::string& messageID) const;
    // A thumbnail upload, kept by message while it runs; `done` hears its outcome.
    // With `makeFirst`, the thumbnail is made by it on the background queue
    // first (the message counts as at work meanwhile); when it makes none,
    // nothing goes up and `done` is not called: `makeFirst` settles the part.
    void uploadThumbnail(const std::string& messageID, const std::filesystem::path& file,
                         const std::string& key, const std::string& contentType,
                         std::function<void(bool ok)> done,
                         std::function<bool()> makeFirst = nullptr);
    // The message's file or thumbnail is going up.
    bool uploading(const std::string& messageID) const;
    void post(const char* name, yx::Dictionary info) const;
    bool saveToRollEnabled() const;
    bool autoDownloadEnabled() const;
    const std::filesystem::path& dataFolder() const { return dataFolder_; }

    YXChatMedia& face_;
    std::weak_ptr<YXChat> chat_;
    const ChatMediaServices services_;
    std::filesystem::path dataFolder_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<YXFTSession>, std::less<>> ftSessions_;
    std::map<std::string, std::shared_ptr<YXFTSession>, std::less<>> thumbnailUploads_;
};

}  // namespace yx::media
