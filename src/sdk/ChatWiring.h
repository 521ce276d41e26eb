#pragma once
// The chat objects' place in the SDK: the resend of every conversation's
// pending work after a login.

#include "client/ClientSeams.h"

#include <atomic>

namespace yx {
struct ChatServices;
}  // namespace yx

namespace yx::sdk {

// After a login, the chat object of every number and group with pending rows
// (oldest first) resends its work. Built before the services exist (the
// client takes it at construction); until attached it resends nothing.
class ChatRetrier final : public client::PendingWorkRetrier {
  public:
    // `services` must outlive the retrier.
    void attach(const ChatServices* services) { services_.store(services); }
    void retryPendingRequests() override;

  private:
    std::atomic<const ChatServices*> services_{nullptr};
};

}  // namespace yx::sdk
