#pragma once
// YXChatMedia: the photo, video, audio and document messages of one chat
// object, the downloads of received media, and the control of their transfers.
//
// One media object per chat object (forChat returns the registered one). A
// send copies the media into the data folder under a new storage key, stores
// the outgoing row and registers the request, and only then starts the uploads
// to the temporary storage folder; the request goes out once every upload of
// the message has succeeded (exactly once, whichever finishes last). A failed
// upload leaves the row at transfer status 8 and nothing on the wire.
//
// Transfers of message files (never thumbnails) are kept by message id while
// they run, under a lock: suspend, resume, cancel and the progress and state
// queries reach them there. Completions and progress arrive where the transfer
// object delivers them (main queue for cloud storage, the transfer queue on
// premises); notifications are posted there, with the chat object as sender.

#include <YXChat.h>
#include <YXExport.h>
#include <YXFTSession.h>
#include <YXHistory.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The notifications of media transfers, posted with the chat object as
// sender; YXNotifications.h gives each one's thread and user-info keys with
// their types and units (under "Chat objects").
//
// Progress of a message's file or thumbnail transfer.
inline constexpr char kYXFTProgressNotification[] = "FTProgressNotification";
// A message file download ended.
inline constexpr char kYXDownloadNotification[] = "DownloadNotification";
// A thumbnail download ended.
inline constexpr char kYXThumbnailDownloadNotification[] = "ThumbnailDownloadNotification";

// Where media the user keeps ends up (the "save to camera roll" setting).
class YX_EXPORT YXPhotoLibrary {
  public:
    virtual ~YXPhotoLibrary() = default;
    virtual void saveImage(const std::filesystem::path& file) = 0;
    virtual void saveVideo(const std::filesystem::path& file) = 0;
};

namespace yx {
// Copies into the user's pictures folder (the XDG pictures directory, else
// the home folder), never over a file already there: a taken name gets the
// first free "name (n).ext".
YX_EXPORT std::shared_ptr<YXPhotoLibrary> defaultPhotoLibrary();

namespace media {
class ChatMediaFactory;
class ChatMediaSession;
}  // namespace media
}  // namespace yx

class YX_EXPORT YXChatMedia : public std::enable_shared_from_this<YXChatMedia> {
    // What only the SDK's own factory can make (defined inside the SDK).
    struct ConstructionKey;

  public:
    // The media object of the chat, made on first use over the SDK's shared
    // services (its defaults before YXClient::sharedInstance() is built). One
    // per chat object while the chat lives; null for a null chat.
    static std::shared_ptr<YXChatMedia> forChat(const std::shared_ptr<YXChat>& chat);

    // Use forChat(); public for std::make_shared, made only by the SDK's factory.
    YX_HIDDEN explicit YXChatMedia(ConstructionKey key);
    ~YXChatMedia();
    YXChatMedia(const YXChatMedia&) = delete;
    YXChatMedia& operator=(const YXChatMedia&) = delete;

    // ---- Photos. Each returns the message id, or none when the photo could
    // not be written (data forms) or there is no file or its copy into the
    // data folder failed (URL forms); then nothing is stored or sent. The data
    // forms send the caller's content type and a 160 px JPEG thumbnail; the
    // URL forms detect the type and send a 48 px PNG thumbnail.
    std::optional<std::string> sendPhoto_fileName_contentType_fromCamera(
        const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera);
    std::optional<std::string> sendPhoto_fileName_contentType_fromCamera_groupStatusType(
        const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::int64_t groupStatusType);
    std::optional<std::string>
    sendPhoto_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType);
    std::optional<std::string>
    sendPhoto_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType);
    std::optional<std::string> sendPhoto_fileName_fromCamera(
        const std::filesystem::path& url, const std::optional<std::string>& fileName,
        bool fromCamera);
    std::optional<std::string> sendPhoto_fileName_fromCamera_groupStatusType(
        const std::filesystem::path& url, const std::optional<std::string>& fileName,
        bool fromCamera, std::int64_t groupStatusType);
    // The content type given is not used: the file's own is sent.
    std::optional<std::string>
    sendPhotofromURL_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const std::filesystem::path& url, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType);
    std::optional<std::string>
    sendPhotofromURL_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const std::filesystem::path& url, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType);

    // ---- Video (with a first-frame thumbnail), audio and documents, from a
    // file. A missing file (a missing document excepted: its send goes on and
    // its upload fails) or a failed copy into the data folder returns none; a
    // file name not given is the file's.
    std::optional<std::string> sendVideo_fromCamera_fileName(
        const std::filesystem::path& url, bool fromCamera,
        const std::optional<std::string>& fileName);
    std::optional<std::string> sendVideo_fromCamera_fileName_groupStatusType(
        const std::filesystem::path& url, bool fromCamera,
        const std::optional<std::string>& fileName, std::int64_t groupStatusType);
    std::optional<std::string>
    sendVideo_fromCamera_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const std::filesystem::path& url, bool fromCamera,
        const std::optional<std::string>& fileName, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType);
    std::optional<std::string>
    sendVideo_fromCamera_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const std::filesystem::path& url, bool fromCamera,
        const std::optional<std::string>& fileName, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType);
    std::optional<std::string> sendAudio_fileName(const std::filesystem::path& url,
                                                  const std::optional<std::string>& fileName);
    std::optional<std::string> sendAudio_fileName_groupStatusType(
        const std::filesystem::path& url, const std::optional<std::string>& fileName,
        std::int64_t groupStatusType);
    std::optional<std::string>
    sendAudio_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const std::filesystem::path& url, const std::optional<std::string>& fileName,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType);
    std::optional<std::string>
    sendAudio_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const std::filesystem::path& url, const std::optional<std::string>& fileName,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType);
    std::optional<std::string> sendFile_fileName(const std::filesystem::path& url,
                                                 const std::optional<std::string>& fileName);
    std::optional<std::string> sendFile_fileName_groupStatusType(
        const std::filesystem::path& url, const std::optional<std::string>& fileName,
        std::int64_t groupStatusType);
    std::optional<std::string>
    sendFile_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const std::filesystem::path& url, const std::optional<std::string>& fileName,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType);
    std::optional<std::string>
    sendFile_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const std::filesystem::path& url, const std::optional<std::string>& fileName,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType);

    // ---- Downloads of received media, into the places the message's row
    // keeps (received thumbnails in the data folder's "thumbnails" folder).
    // Keys and local names outside the strict storage-key form, and names
    // that another message's row has, fetch nothing and leave the row failed
    // (4): a download never replaces another message's file. Such a refusal
    // posts its "failed" notification at once, on the calling thread, before
    // the fetch returns.
    void fetchFileForMessageID_withKey_toPath_contentType_andFileName(
        const std::string& messageID, const std::string& key, const std::string& localName,
        const std::string& contentType, const std::optional<std::string>& fileName);
    void fetchThumbnailForMessageID_withKey(const std::string& messageID, const std::string& key);
    // Images (JPEG, PNG) and videos (MP4, MOV) go to the photo library; PDFs
    // are logged; anything else is ignored.
    void saveImageToRoll_contentType(const std::filesystem::path& file,
                                     const std::string& contentType);

    // ---- Transfer control, by message id. Nothing happens without a running
    // transfer for the message.
    //
    // The row's mark (suspended, or pending again) is stored before the
    // transfer pauses or goes on: false when it could not be (a full disk,
    // another process holding the file), and the transfer and its row stay as
    // they were. Nothing to do counts as true.
    bool suspendTransfer(const std::string& messageID);
    bool resumeTransfer(const std::string& messageID);
    void cancelTransfer(const std::string& messageID);
    // Uploads an outgoing row again (a new transfer replaces the entry), or
    // fetches the waiting or failed file and thumbnail of a row that gets its
    // file by download (received, or copied from the user's other devices),
    // whether suspended, failed or never finished.
    void startTransfer(const std::string& messageID);
    std::optional<YXFTProgress> getProgressForMessage(const std::string& messageID) const;
    YXFileTransferState getFileTransferState(const std::string& messageID) const;

    // ---- Retry (after a login). Uploads what of the row is not in storage
    // yet, under the row's own keys, and sends the request once both are.
    void retryFileTransfer(const YXHistory& row);
    // Starts the downloads of the conversation: failed files and thumbnails,
    // waiting thumbnails, and waiting files when automatic download is on.
    void retryPendingDownloads();
    // The downloads of a received media row: the thumbnail when it waits, the
    // file when it waits and automatic download is on.
    void receivedMedia(const std::string& messageID);

  private:
    // The media object's state and every step of its transfers live in its
    // session, which reaches the face through the SDK's internal factory.
    friend class yx::media::ChatMediaFactory;
    friend class yx::media::ChatMediaSession;
    const std::unique_ptr<yx::media::ChatMediaSession> session_;
};
