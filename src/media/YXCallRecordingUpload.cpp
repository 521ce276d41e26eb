// The upload of one call recording to the storage.

#include <YXCallRecordingUpload.h>

#include "media/TransferContext.h"
#include "media/TransferFactory.h"
#include "store/DocumentFiles.h"

#include <YXStoreTypes.h>
#include <yx/Log.h>

std::shared_ptr<YXCallRecordingUpload> YXCallRecordingUpload::init() {
    return yx::media::TransferFactory::recordingUpload(yx::media::TransferContext::shared());
}

void YXCallRecordingUpload::uploadRecording_callID_withCompletionHandler(
    const std::string& recordingFileName, const std::string& callID,
    std::function<void(const YXError* error)> completion) {
    const auto& ctx = yx::media::TransferFactory::context(*this);
    auto finish = [setStatus = ctx->setTransferStatus, callID, completion](const YXError* error) {
        // A transfer cut on the way (a stall, a lost connection) leaves the row
        // pending, where the next start uploads it again; other failures fail it.
        const bool cut = error && error->code == yx::media::kStorageErrorTransport;
        if (setStatus)
            setStatus(callID, !error ? YXTransferStatusUploaded
                              : cut  ? YXTransferStatusUploadPending
                                     : YXTransferStatusUploadFailed);
        if (completion) completion(error);
    };
    // The file name is also the storage key: one plain path component only.
    const std::filesystem::path name(recordingFileName);
    if (recordingFileName.empty() || name.filename() != name || recordingFileName == "." ||
        recordingFileName == "..") {
        YX_LOG("Refused recording file name (%zu bytes)", recordingFileName.size());
        const YXError error{yx::media::kStorageErrorDomain, yx::media::kStorageErrorBadKey,
                            "refused recording file name"};
        ctx->mainQueue([finish, error] { finish(&error); });
        return;
    }
    const auto localPath = ctx->documents() / yx::store::kRecordingsFolder / recordingFileName;
    YX_LOG("LocalPath in %s is %s", __func__, localPath.c_str());
    uploadFile_key_contentType_folderType_completionHandler(
        localPath, recordingFileName, "audio/basic", YXFTStorageFolderCallRecording,
        [finish](YXFTSession&, const std::string&, const YXError* error) { finish(error); });
}
