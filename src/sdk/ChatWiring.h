#pragma once
// The chat objects' place in the SDK: the resend of every conversation's
// pending work after a login.

#include "client/ClientSeams.h"

namespace yx {
struct ChatServices;
}  // namespace yx

namespace yx::sdk {

// After a login, the chat object of every number and group with pending rows
// (oldest first) resends its work.
class ChatRetrier final : public client::PendingWorkRetrier {
  public:
    // `services` must outlive the retrier.
    explicit ChatRetrier(const ChatServices& services) : services_(services) {}
    void retryPendingRequests() override;

  private:
    const ChatServices& services_;
};

}  // namespace yx::sdk
