#pragma once
// How the SDK's own code and tests make chat objects over services they
// gathered (the session controller's factories, the composition root, the
// status and chat-wiring layers). A host makes its chat objects with
// YXChat::initForNumber_withDelegate / initForGroup_withDelegate.

#include <YXChat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace yx {
struct ChatServices;
}  // namespace yx

// What only the SDK's factory holds: what a new chat object is made of.
struct YXChat::ConstructionKey {
    const yx::ChatServices& services;
    // 0 a group chat keyed by `key`, any other value a one-to-one chat.
    std::int64_t chatMode;
    std::string key;
    std::weak_ptr<YXChatDelegate> delegate;
};

namespace yx::chat {

class ChatFactory {
  public:
    // A new chat object, not registered anywhere. Only constructs (safe inside
    // the session controller's factories).
    static std::shared_ptr<YXChat> create(const ChatServices& services, std::int64_t chatMode,
                                          std::string key,
                                          std::weak_ptr<YXChatDelegate> delegate = {});

    // The chat object registered under the key in the services' controller,
    // else a new one registered under it (in one step). Null for an empty key
    // or a missing controller.
    static std::shared_ptr<YXChat> forNumber(const ChatServices& services, std::string_view number,
                                             std::weak_ptr<YXChatDelegate> delegate = {});
    static std::shared_ptr<YXChat> forGroup(const ChatServices& services, std::string_view groupID,
                                            std::weak_ptr<YXChatDelegate> delegate = {});
};

}  // namespace yx::chat
