#pragma once
// YXCallRecordingUpload: uploads one call recording (from the "recordings"
// folder of the documents folder) to the call-recording folder of the storage,
// under its bare file name, and records the outcome on the call's history row:
// uploaded (7) only after a successful upload, failed (8) otherwise.

#include <YXExport.h>
#include <YXFTSession.h>

#include <functional>
#include <memory>
#include <string>

class YX_EXPORT YXCallRecordingUpload : public YXFTSession {
  public:
    static std::shared_ptr<YXCallRecordingUpload> init();

    // `callID` is the message id of the call's history row. The completion gets
    // the storage error, or null on success; it is never called when cloud
    // storage is not configured (the row then stays pending for the next pass).
    void uploadRecording_callID_withCompletionHandler(
        const std::string& recordingFileName, const std::string& callID,
        std::function<void(const YXError* error)> completion);

    // Offered to the application; the upload neither sets nor reads them.
    std::string callID() const { return callID_; }
    void setCallID(std::string v) { callID_ = std::move(v); }
    std::string AWSKey() const { return awsKey_; }
    void setAWSKey(std::string v) { awsKey_ = std::move(v); }
    std::string filePath() const { return filePath_; }
    void setFilePath(std::string v) { filePath_ = std::move(v); }

  private:
    friend class yx::media::TransferFactory;
    using YXFTSession::YXFTSession;
    std::string callID_, awsKey_, filePath_;
};
