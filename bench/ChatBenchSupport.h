#pragma once
// What the chat benchmarks share: the link's encoding of what a chat object
// sends, and the dispatch's receiver that hands frames straight to the chat.

#include <YXChat.h>
#include <YXKeys.h>

#include "dispatch/YXLinkDelegates.h"
#include "link/RequestEncoders.h"

#include "quelnet_client_message.pb.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace yx::bench {

// Encodes what the chat hands the link, as the link would, for the user `self`.
inline std::string encodeRequest(const std::string& self, const YXRequest& request) {
    yx::encoder::EncoderHooks hooks;
    yx::encoder::EncoderContext context{
        self, "Demo-iOS", yx::getUInt64(request, kQZTransactionId).value_or(0), hooks};
    quelnet::msg envelope;
    envelope.set_uversion(1);
    auto encoder = yx::encoder::encoderOf(yx::getInt32(request, kQZMessageType).value_or(0));
    if (!encoder || !encoder(context, request, envelope)) std::abort();
    return envelope.SerializePartialAsString();
}

// The dispatch's receiver: straight into the chat object, as the session
// controller would hand it.
class ToChat final : public NetworkChatDelegate {
  public:
    explicit ToChat(std::shared_ptr<YXChat> chat) : chat_(std::move(chat)) {}
    void onChatResponse(yx::dispatch::Answer r) override { chat_->onChatResponse(r); }
    void onGroupChatResponse(yx::dispatch::Answer r) override { chat_->onGroupChatResponse(r); }
    void onSelfChatRequest(yx::dispatch::Answer r) override { chat_->onSelfChatRequest(r); }
    void onSelfGroupChatResponse(yx::dispatch::Answer r) override {
        chat_->onSelfGroupChatResponse(r);
    }
    void onCreateGroupResponse(yx::dispatch::Answer) override {}

  private:
    std::shared_ptr<YXChat> chat_;
};

}  // namespace yx::bench
