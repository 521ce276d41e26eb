// What the media layer reaches of a chat object (MediaMessages.h): the
// session's conventions for building, registering and sending a message.

#include "chat/MediaMessages.h"

#include <YXKeys.h>

#include <utility>

#include "chat/ChatServices.h"
#include "chat/ChatSession.h"

namespace yx::chat {

// Gives the media layer its way into a chat object without exposing the session: each call goes
// through the chat's private session_ and adds almost no logic of its own. A media send builds a
// request, registers it under its transaction id and then hands it to the send hook. These are
// separate calls, so the caller keeps their order.
const std::string& MediaMessages::conversationKey(const YXChat& chat) {
    return chat.session_->key();
}

const ChatServices& MediaMessages::services(const YXChat& chat) {
    return chat.session_->services();
}

std::optional<std::string> MediaMessages::userLoginId(const YXChat& chat) {
    return chat.session_->loginId();
}

bool MediaMessages::accountHoldsSession(const YXChat& chat) {
    return chat.session_->accountHoldsSession();
}

std::shared_ptr<YXRequest> MediaMessages::newMediaRequest(YXChat& chat, std::string_view messageID,
                                                          YXDate now, std::int32_t chatType) {
    // The last argument is the body; it goes in empty, so the media content has to be put on the
    // request afterwards.
    return chat.session_->newChatRequest(messageID, now, chatType, "");
}

void MediaMessages::registerRequest(YXChat& chat, const std::shared_ptr<YXRequest>& request,
                                    YXIDGenerator::MessageSend send) {
    // A request without a transaction id is registered under 0, so two such requests would share
    // one key. Requests from newMediaRequest carry their own id.
    const auto id = yx::getUInt64(*request, kQZTransactionId).value_or(0);
    chat.session_->services_->registry->updateTransactID_withMessageRequest(id, request, send);
}

void MediaMessages::sendRequest(YXChat& chat, const YXRequest& request) {
    // With no send hook installed the request is dropped silently, and the caller gets no sign of
    // it.
    if (const auto& send = chat.session_->services().send) send(request);
}

void MediaMessages::postNotification(YXChat& chat, const char* name, yx::Dictionary info) {
    chat.session_->post(name, std::move(info));
}

}  // namespace yx::chat
