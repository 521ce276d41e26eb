#pragma once
// How the SDK's own code and tests reach the media object of a chat over
// services they gathered (the chat services' media hooks, status posts). A
// host takes its media objects with YXChatMedia::forChat(chat).

#include <YXChat.h>
#include <YXChatMedia.h>

#include <memory>

#include "media/ChatMediaServices.h"

// What only the SDK's factory holds: what a new media object is made of.
struct YXChatMedia::ConstructionKey {
    const std::shared_ptr<YXChat>& chat;
    const yx::ChatMediaServices& services;
};

namespace yx::media {

class ChatMediaFactory {
  public:
    // The media object of the chat, made with `services` on first use (one per
    // chat object while the chat lives). Null for a null chat.
    static std::shared_ptr<YXChatMedia> forChat(const std::shared_ptr<YXChat>& chat,
                                                const ChatMediaServices& services);
};

}  // namespace yx::media
