#pragma once
// Moving group photos to and from the service's file storage: the seam between
// the contact store's group operations and the transfer code. The composition
// root installs the real transfer (media's StorageGroupPhotoTransfer).

#include <yx/Value.h>

#include "platform/Status.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace yx::contacts {

class GroupPhotoTransfer {
  public:
    // Called exactly once per transfer, on any thread. An upload reports the
    // key the file is stored under.
    using UploadDone = std::function<void(const std::string& key, Status status)>;
    using DownloadDone = std::function<void(Status status)>;

    virtual ~GroupPhotoTransfer() = default;
    // Stores the file at `path` under `key`; folderType 0 keeps it for good.
    virtual void uploadFile(const std::filesystem::path& path, const std::string& key,
                            const std::string& contentType, std::int32_t folderType,
                            UploadDone done) = 0;
    // Fetches the object under `key` into `toPath` (replacing a file there).
    virtual void downloadFile(const std::string& key, const std::filesystem::path& toPath,
                              const std::string& contentType, std::int32_t folderType,
                              DownloadDone done) = 0;
};

}  // namespace yx::contacts
