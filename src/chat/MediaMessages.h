#pragma once
// What the media layer uses of a chat object to build photo, video, audio and
// document messages on the conversation's conventions. Internal: a host sends
// media through YXChatMedia.

#include <YXChat.h>
#include <YXClient.h>
#include <yx/Value.h>

#include "link/YXIDGenerator.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yx::chat {

class MediaMessages {
  public:
    // A request with the fields every message shares (kind, addressing, id,
    // sequence 0, time, chat type, report flags) and a new transaction id.
    static std::shared_ptr<YXRequest> newMediaRequest(YXChat& chat, std::string_view messageID,
                                                      YXDate now, std::int32_t chatType);
    // Registers the request under its transaction id without sending it.
    // `send` says whether it repeats an earlier send of the message (whose
    // entry it then supersedes).
    static void registerRequest(YXChat& chat, const std::shared_ptr<YXRequest>& request,
                                YXIDGenerator::MessageSend send);
    static void sendRequest(YXChat& chat, const YXRequest& request);
    // Posts at once, on the caller's thread, with the chat as sender.
    static void postNotification(YXChat& chat, const char* name, yx::Dictionary info);
    // The remote number, or the group id in group mode.
    static const std::string& conversationKey(const YXChat& chat);
    // The services the chat object was made over (the store among them).
    static const ChatServices& services(const YXChat& chat);
    // The user's login id (stored as member number of the user's group rows).
    static std::optional<std::string> userLoginId(const YXChat& chat);
    // Whether the user's own message may be written now (an account holds
    // the session), as for every own send of the chat.
    [[nodiscard]] static bool accountHoldsSession(const YXChat& chat);
};

}  // namespace yx::chat
