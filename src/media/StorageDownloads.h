#pragma once
// The real transfers behind the FileDownloads seam: each fetch is one cloud
// or on-premises download of a transfer object, from the folder given at
// construction (permanent for profile and group pictures, temporary for
// message files and thumbnails).

#include <YXFTSession.h>

#include "media/TransferContext.h"
#include "store/FileDownloads.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace yx::media {

class StorageDownloads final : public store::FileDownloads {
  public:
    // `maxBytes`: each fetch stops beyond that many bytes and fails (thumbnails).
    explicit StorageDownloads(YXFTStorageFolder folder,
                              std::shared_ptr<TransferContext> context = nullptr,
                              std::optional<std::int64_t> maxBytes = std::nullopt);

    // A key outside the strict form, or storage that is not configured, completes
    // at once with an error: the seam promises one completion per fetch.
    void fetch(std::string_view storageKey, std::filesystem::path destination,
               Completion done) override;

  private:
    YXFTStorageFolder folder_;
    std::shared_ptr<TransferContext> context_;
};

}  // namespace yx::media
