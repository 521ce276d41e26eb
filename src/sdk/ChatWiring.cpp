// The resend of pending chat work after a login.

#include "sdk/ChatWiring.h"

#include <YXChat.h>
#include <YXDataStore.h>
#include <yx/Log.h>

#include "chat/ChatFactory.h"
#include "chat/ChatServices.h"

namespace yx::sdk {

void ChatRetrier::retryPendingRequests() {
    YXDataStore* store = services_.store;
    if (!store) {
        YX_LOG("::VUDEVE:: Pending requests not retried: no store");
        return;
    }
    auto keys = store->fetchNumbersWithPendingRequests();
    if (!keys) return;
    for (const std::string& key : *keys) {
        // Numbers and group ids share one key space; a stored group is a group.
        // When that cannot be read, the key's rows wait for the next retry
        // rather than go out addressed the wrong way.
        const std::optional<bool> group = store->groupExists(key);
        if (!group) {
            YX_LOG(
                "::VUDEVE:: Pending requests of a key left for the next retry: group read failed");
            continue;
        }
        auto chat = *group ? yx::chat::ChatFactory::forGroup(services_, key)
                           : yx::chat::ChatFactory::forNumber(services_, key);
        if (chat) chat->retryPendingRequests();
    }
}

}  // namespace yx::sdk
