#pragma once
// YXFTSession: one file transfer between the device and the service's file
// storage: cloud storage (S3) by default, the on-premises file service when the
// configuration switch "YXOnpremisesEnable" is on. Create it with init() and
// keep it (or not): a running transfer keeps its object alive until it ends.
//
// A transfer object is meant for one transfer: call one transfer operation,
// then the control operations as needed. Cloud progress and completion arrive
// on the main queue; on-premises completions on one serial transfer queue.
// Exactly one completion per started transfer, cancelled ones included; a
// transfer that returned 1 (cloud storage not configured) never completes.

#include <YXExport.h>
#include <yx/Value.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

enum YXFileTransferState : std::int64_t {
    YXFileTransferStateIdle = 0,
    YXFileTransferStateRunning = 1,
    YXFileTransferStateSuspended = 2,
    YXFileTransferStateCancelled = 3,
};

// Selects the folder that prefixes the object key in cloud storage.
enum YXFTStorageFolder : std::int64_t {
    YXFTStorageFolderPermanent = 0,
    YXFTStorageFolderTemporary = 1,  // also every value other than 0 and 2
    YXFTStorageFolderCallRecording = 2,
};

// Posted on the main queue after a successful cloud download that asked for it,
// with the transfer object as the notification's object.
inline constexpr char kYXProfileImageDownloadCompletedNotification[] =
    "ProfileImageDownloadCompletedNotification";

// The storage client's progress record.
struct YX_EXPORT YXFTProgress {
    double fractionCompleted = 0;
    std::int64_t completedUnitCount = 0;
    std::int64_t totalUnitCount = 0;
};

class YXFTSession;
// The transfer object, the caller's key (without folder) and the error (null on success).
using YXFTCompletionHandler =
    std::function<void(YXFTSession& session, const std::string& key, const YXError* error)>;
using YXFTProgressHandler =
    std::function<void(YXFTSession& session, const std::string& key, const YXFTProgress& progress)>;

namespace yx::media {
struct CloudCallbacks;
class TransferFactory;
}  // namespace yx::media

class YX_EXPORT YXFTSession : public std::enable_shared_from_this<YXFTSession> {
  public:
    // A new transfer object in state Idle, using the SDK's storage set-up.
    static std::shared_ptr<YXFTSession> init();
    virtual ~YXFTSession();
    YXFTSession(const YXFTSession&) = delete;
    YXFTSession& operator=(const YXFTSession&) = delete;

    // 0 when started (on premises: always), 1 when cloud storage is not
    // configured. The completion is called exactly once when the operation
    // returns 0, and never when it returns 1 (the refusal is the return value);
    // the same holds for the other uploads and the download.
    std::int64_t uploadFile_key_contentType_folderType_completionHandler(
        const std::filesystem::path& filePath, const std::string& key,
        const std::string& contentType, std::int64_t folderType, YXFTCompletionHandler completion);
    // Always cloud storage, whatever the switch says.
    std::int64_t uploadData_key_contentType_folderType_completionHandler(
        std::string data, const std::string& key, const std::string& contentType,
        std::int64_t folderType, YXFTCompletionHandler completion);
    // The destination is replaced only by the whole file (an answer of 200 that
    // ends where it said it would): a failed download leaves what was there.
    std::int64_t
    downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
        const std::string& key, const std::filesystem::path& destination,
        const std::string& contentType, std::int64_t folderType, bool isProfileImageDownloading,
        YXFTCompletionHandler completion);

    // A suspended transfer holds no connection and no place among the few that
    // run at once; resumed, it starts again from its first byte.
    void suspendTransfer();
    void resumeTransfer();
    void cancelTransfer();
    YXFileTransferState getFileTransferState() const;
    // Console listing of the transfers in flight.
    void printStatus() const;

    bool isUpload() const;
    float downloadSize() const;
    YXFTProgressHandler progressBlock() const;
    void setProgressBlock(YXFTProgressHandler block);
    // The last progress record of a cloud transfer; none before the first one.
    std::optional<YXFTProgress> progress() const;
    YXFileTransferState status() const;
    double prevFractionCompleted() const;

  protected:
    struct YX_HIDDEN Impl;
    // The SDK's own wiring and tests make transfer objects over a storage set-up
    // of their choosing through its internal factory.
    YX_HIDDEN explicit YXFTSession(std::unique_ptr<Impl> impl);

  private:
    friend struct yx::media::CloudCallbacks;
    friend class yx::media::TransferFactory;
    std::unique_ptr<Impl> impl_;
};
