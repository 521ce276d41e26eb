// The resend of pending chat work after a login.

#include "sdk/ChatWiring.h"

#include <YXChat.h>
#include <YXDataStore.h>
#include <yx/Log.h>

namespace yx::sdk {

void ChatRetrier::retryPendingRequests() {
    const ChatServices* s = services_.load();
    if (!s || !s->store) {
        YX_LOG("::VUDEVE:: Pending requests not retried: chats not ready");
        return;
    }
    auto keys = s->store->fetchNumbersWithPendingRequests();
    if (!keys) return;
    for (const std::string& key : *keys) {
        // Numbers and group ids share one key space; a stored group is a group.
        auto chat = s->store->isGroupExists(key) ? YXChat::initForGroup_withDelegate(*s, key, {})
                                                 : YXChat::initForNumber_withDelegate(*s, key, {});
        if (chat) chat->retryPendingRequests();
    }
}

}  // namespace yx::sdk
