#pragma once
// The link's receiver for call, chat and SMS records: hands each one to the
// session controller's routing. The link holds receivers weakly and knows only
// its own delegate interfaces, so this adapter stands between the two.

#include <YXSessionController.h>

#include <memory>
#include <utility>

#include "dispatch/YXLinkDelegates.h"

namespace yx::client {

class SessionLinkReceiver final : public NetworkCallDelegate,
                                  public NetworkChatDelegate,
                                  public NetworkSMSDelegate {
  public:
    explicit SessionLinkReceiver(std::shared_ptr<YXSessionController> controller)
        : controller_(std::move(controller)) {}

    void onCallResponse(const YXResponse& r) override { controller_->onCallResponse(r); }
    void onChatResponse(const YXResponse& r) override { controller_->onChatResponse(r); }
    void onGroupChatResponse(const YXResponse& r) override { controller_->onGroupChatResponse(r); }
    void onSelfChatRequest(const YXResponse& r) override { controller_->onSelfChatRequest(r); }
    void onSelfGroupChatResponse(const YXResponse& r) override {
        controller_->onSelfGroupChatResponse(r);
    }
    // Nothing sends it.
    void onCreateGroupResponse(const YXResponse&) override {}
    void onSMSResponse(const YXResponse& r) override { controller_->onSMSResponse(r); }

  private:
    std::shared_ptr<YXSessionController> controller_;
};

}  // namespace yx::client
