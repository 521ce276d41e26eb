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

    void onCallResponse(yx::dispatch::Answer r) override { controller_->onCallResponse(r); }
    void onChatResponse(yx::dispatch::Answer r) override {
        controller_->onChatResponse(std::move(r));
    }
    void onGroupChatResponse(yx::dispatch::Answer r) override {
        controller_->onGroupChatResponse(std::move(r));
    }
    void onSelfChatRequest(yx::dispatch::Answer r) override {
        controller_->onSelfChatRequest(std::move(r));
    }
    void onSelfGroupChatResponse(yx::dispatch::Answer r) override {
        controller_->onSelfGroupChatResponse(std::move(r));
    }
    // Nothing sends it.
    void onCreateGroupResponse(yx::dispatch::Answer) override {}
    void onSMSResponse(yx::dispatch::Answer r) override {
        controller_->onSMSResponse(std::move(r));
    }

  private:
    std::shared_ptr<YXSessionController> controller_;
};

}  // namespace yx::client
