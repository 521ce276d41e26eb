// The uploads behind the client's and the contact store's seams.

#include "media/Uploaders.h"

#include <YXCallRecordingUpload.h>
#include <YXFTSession.h>

#include "media/TransferFactory.h"
#include "store/FileDownloads.h"

namespace yx::media {

// Returned by value, so a caller that needs a YXError pointer keeps its own local copy and passes
// that address. The pointer is then good only while the completion runs.
Error storageNotConfigured() {
    return Error{kStorageErrorDomain, kStorageErrorNotConfigured, "cloud storage not configured"};
}

// Both callbacks are optional and are asked again on each call, so the answer follows the current
// configuration. On premises returns before any credentials are looked up; without a names
// callback the cloud answer is false.
bool storageAvailable(const TransferContext& context) {
    if (context.environment && context.environment().onPremises) return true;
    return context.names && cloudCredentials(context, context.names()).has_value();
}

namespace {

// Lets the three constructors take null, their default argument, and still hold the context from
// defaults(); uploadRecording dereferences it without a check.
std::shared_ptr<TransferContext> orDefaults(std::shared_ptr<TransferContext> context) {
    return context ? std::move(context) : TransferContext::defaults();
}

}  // namespace

StorageProfilePhotoUploader::StorageProfilePhotoUploader(std::shared_ptr<TransferContext> context)
    : context_(orDefaults(std::move(context))) {}

void StorageProfilePhotoUploader::uploadProfilePhoto(const std::filesystem::path& file,
                                                     const std::string& key,
                                                     const std::string& contentType,
                                                     Completion done) {
    auto session = yx::media::TransferFactory::transfer(context_);
    // The handler copies done instead of moving it, because the refusal branch below still needs
    // it. A nonzero return is taken to mean that the handler will not run; if both happened, done
    // would be called twice.
    const auto rc = session->uploadFile_key_contentType_folderType_completionHandler(
        file, key, contentType, YXFTStorageFolderPermanent,
        [done](YXFTSession&, const std::string& stored, const YXError* error) {
            if (done) done(stored, error);
        });
    if (rc != 0 && done) {
        // No stored key exists here, so the requested key goes back with the error. This done runs
        // on the caller's thread, before uploadProfilePhoto returns.
        const Error e = storageNotConfigured();
        done(key, &e);
    }
}

StorageCallRecordingUploader::StorageCallRecordingUploader(std::shared_ptr<TransferContext> context)
    : context_(orDefaults(std::move(context))) {}

void StorageCallRecordingUploader::uploadRecording(const std::string& fileName,
                                                   const std::string& callId, Completion done) {
    // The recording upload never completes when it cannot start; ask first so
    // the caller still hears once and the row stays pending.
    if (!storageAvailable(*context_)) {
        if (done) {
            const Error e = storageNotConfigured();
            done(&e);
        }
        return;
    }
    auto upload = yx::media::TransferFactory::recordingUpload(context_);
    upload->setCallID(callId);
    upload->setAWSKey(fileName);
    // The row's status is written before done runs. A transport error, for example, puts the row
    // back to pending and still reaches done as an error, while a refused file name marks it
    // failed.
    upload->uploadRecording_callID_withCompletionHandler(fileName, callId,
                                                         [done](const YXError* error) {
                                                             if (done) done(error);
                                                         });
}

StorageGroupPhotoTransfer::StorageGroupPhotoTransfer(std::shared_ptr<TransferContext> context)
    : context_(orDefaults(std::move(context))) {}

void StorageGroupPhotoTransfer::uploadFile(const std::filesystem::path& path,
                                           const std::string& key, const std::string& contentType,
                                           std::int32_t folderType, UploadDone done) {
    auto session = yx::media::TransferFactory::transfer(context_);
    // A null error becomes a default Status, meaning success; otherwise the Status is built inside
    // the handler, while the error pointer is still valid.
    const auto rc = session->uploadFile_key_contentType_folderType_completionHandler(
        path, key, contentType, folderType,
        [done](YXFTSession&, const std::string& stored, const YXError* error) {
            if (done) done(stored, error ? Status(*error) : Status());
        });
    if (rc != 0 && done) done(key, storageNotConfigured());
}

void StorageGroupPhotoTransfer::downloadFile(const std::string& key,
                                             const std::filesystem::path& toPath,
                                             const std::string& contentType,
                                             std::int32_t folderType, DownloadDone done) {
    // Checked before a session is made, so a refused key costs no transfer and done hears of it
    // before this method returns.
    if (!store::isSafeStorageKey(key)) {
        if (done) done(Error{kStorageErrorDomain, kStorageErrorBadKey, "refused storage key"});
        return;
    }
    auto session = yx::media::TransferFactory::transfer(context_);
    const auto rc =
        session
            ->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
                key, toPath, contentType, folderType, false,
                [done](YXFTSession&, const std::string&, const YXError* error) {
                    if (done) done(error ? Status(*error) : Status());
                });
    if (rc != 0 && done) done(storageNotConfigured());
}

}  // namespace yx::media
