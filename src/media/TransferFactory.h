#pragma once
// Transfer objects over a storage set-up the SDK's own wiring or a test gives,
// where a host's init() takes the SDK's shared one.

#include <YXCallRecordingUpload.h>
#include <YXFTSession.h>

#include <memory>

#include "media/TransferContext.h"

namespace yx::media {

class TransferFactory {
  public:
    // A new transfer object in state Idle over `context` (null: the defaults).
    static std::shared_ptr<YXFTSession> transfer(std::shared_ptr<TransferContext> context);
    static std::shared_ptr<YXCallRecordingUpload> recordingUpload(
        std::shared_ptr<TransferContext> context);
    // The set-up the transfer object works over.
    static const std::shared_ptr<TransferContext>& context(const YXFTSession& session);

  private:
    static std::unique_ptr<YXFTSession::Impl> state(std::shared_ptr<TransferContext> context);
};

}  // namespace yx::media
