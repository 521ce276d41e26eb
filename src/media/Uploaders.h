#pragma once
// The storage transfers behind the client's and the contact store's upload
// seams: the user's profile photo, call recordings and group photos all go
// through a YXFTSession, cloud or on premises as the configuration says at
// each transfer.

#include "client/ClientSeams.h"
#include "contacts/GroupPhotoTransfer.h"
#include "media/TransferContext.h"

#include <memory>

namespace yx::media {

// Profile photos to the permanent folder.
class StorageProfilePhotoUploader final : public client::ProfilePhotoUploader {
  public:
    explicit StorageProfilePhotoUploader(std::shared_ptr<TransferContext> context = nullptr);
    // Storage that is not configured fails at once (the seam promises one
    // completion per upload).
    void uploadProfilePhoto(const std::filesystem::path& file, const std::string& key,
                            const std::string& contentType, Completion done) override;

  private:
    std::shared_ptr<TransferContext> context_;
};

// Call recordings through YXCallRecordingUpload, which marks the row 7 or 8.
class StorageCallRecordingUploader final : public client::CallRecordingUploader {
  public:
    explicit StorageCallRecordingUploader(std::shared_ptr<TransferContext> context = nullptr);
    // Storage that is not configured fails at once and leaves the row as it
    // is, so the next pass after a login tries again.
    void uploadRecording(const std::string& fileName, const std::string& callId,
                         Completion done) override;

  private:
    std::shared_ptr<TransferContext> context_;
};

// Group photos, both ways.
class StorageGroupPhotoTransfer final : public contacts::GroupPhotoTransfer {
  public:
    explicit StorageGroupPhotoTransfer(std::shared_ptr<TransferContext> context = nullptr);
    void uploadFile(const std::filesystem::path& path, const std::string& key,
                    const std::string& contentType, std::int32_t folderType,
                    UploadDone done) override;
    // A key outside the strict form fetches nothing and fails.
    void downloadFile(const std::string& key, const std::filesystem::path& toPath,
                      const std::string& contentType, std::int32_t folderType,
                      DownloadDone done) override;

  private:
    std::shared_ptr<TransferContext> context_;
};

// The error of a transfer that could not start because cloud storage has no
// credentials yet.
[[nodiscard]] Error storageNotConfigured();
// True when a transfer started now could run: on premises, or cloud storage
// with credentials.
[[nodiscard]] bool storageAvailable(const TransferContext& context);

}  // namespace yx::media
