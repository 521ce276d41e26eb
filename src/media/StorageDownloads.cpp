// The real downloads behind the FileDownloads seam.

#include "media/StorageDownloads.h"

#include "media/TransferFactory.h"

namespace yx::media {

// Runs a fetch as one download on a transfer object obtained from TransferFactory and turns its
// outcome into a Status. The folder and context are fixed at construction, and a byte cap is set
// on a private copy of the context. A refused key or a non-zero start code is reported from inside
// fetch, so a caller must be ready for its completion before fetch returns.
StorageDownloads::StorageDownloads(YXFTStorageFolder folder,
                                   std::shared_ptr<TransferContext> context,
                                   std::optional<std::int64_t> maxBytes)
    : folder_(folder), context_(context ? std::move(context) : TransferContext::defaults()) {
    if (maxBytes) {
        // A context of its own: the shared one serves uncapped transfers too.
        context_ = std::make_shared<TransferContext>(*context_);
        context_->maxDownloadBytes = maxBytes;
    }
}

void StorageDownloads::fetch(std::string_view storageKey, std::filesystem::path destination,
                             Completion done) {
    if (!store::isSafeStorageKey(storageKey)) {
        if (done) done(Error{kStorageErrorDomain, kStorageErrorBadKey, "refused storage key"});
        return;
    }
    auto session = yx::media::TransferFactory::transfer(context_);
    const auto rc =
        session
            ->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
                std::string(storageKey), destination, "", folder_, false,
                [done](YXFTSession&, const std::string&, const YXError* error) {
                    // `done` is captured by copy, which keeps the outer one usable for the start
                    // failure below. A null error means success.
                    if (done) done(error ? Status(*error) : Status());
                });
    if (rc != 0 && done)
        done(
            Error{kStorageErrorDomain, kStorageErrorNotConfigured, "cloud storage not configured"});
}

}  // namespace yx::media
