// Chat objects: typing indications, the presence query and deletions.

#include "YXChat.h"

#include <YXDataStore.h>
#include <YXKeys.h>
#include <YXTimeText.h>
#include <yx/Log.h>

#include <chrono>

#include "chat/ChatServices.h"
#include "chat/ChatSession.h"
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"

using yx::chat::ChatSession;

namespace kinds = yx::kinds;

namespace {

using yx::Value;

// Reads the adjusted clock, as the message sends do, so deletions and messages carry times of one
// kind.
std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               yx::adjustedDate().time_since_epoch())
        .count();
}

// States 4, 5 and 6 count, both ends included. The 0 that getPresenceStatus puts in when no
// clientState callback is set falls outside, so the query is then dropped.
bool loggedIn(std::int64_t state) {
    return state >= 4 && state <= 6;
}

}  // namespace

// Sends at once: no row is written and no login is checked, so a later retry, which works from
// stored rows, does not repeat it.
void ChatSession::sendTypingStatus(bool typing) {
    auto r = std::make_shared<YXRequest>();
    (*r)[kQZMessageType] = kinds::kIsTypingRqt;
    (*r)[kQZTransactionId] = services_->registry->generateTransactID();
    if (chatMode_ == 0)
        (*r)[kQZGroupID] = groupID_;
    else
        (*r)[kQZRemoteNumber] = remoteNumber_;
    (*r)[kQZIsTyping] = typing;
    registerAndSend(r);
}

void ChatSession::getPresenceStatus() {
    const std::int64_t state = services_->clientState ? services_->clientState() : 0;
    if (!loggedIn(state)) return;
    if (chatMode_ == 0) {
        YX_LOG("::VUDEVE:: no presence query in group %s: a group has no peer", groupID_.c_str());
        return;
    }
    auto r = std::make_shared<YXRequest>();
    (*r)[kQZMessageType] = kinds::kGetPresenceRqt;
    (*r)[kQZTransactionId] = services_->registry->generateTransactID();
    (*r)[kQZPhoneNumbers] = yx::List{Value(remoteNumber_)};
    registerAndSend(r);
}

namespace {

// A deletion request of the conversation; `forMe` absent leaves the key out.
std::shared_ptr<YXRequest> deletion(YXIDGenerator& registry, bool group, const std::string& key,
                                    std::string_view messageID, std::optional<Value> forMe) {
    // The key goes under kQZGroupID or kQZRemoteNumber by `group`, so the two arguments must
    // agree. The timestamp is the instant of the deletion, not that of the message.
    auto r = std::make_shared<YXRequest>();
    (*r)[kQZMessageType] = group ? kinds::kGroupChatDeleteRqt : kinds::kChatDeleteRqt;
    (*r)[kQZTransactionId] = registry.generateTransactID();
    (*r)[group ? kQZGroupID : kQZRemoteNumber] = key;
    (*r)[kQZMessageID] = messageID;
    // Callers differ here: deleteChat_forRemote sends an int32 0, the deletion for everyone a bool
    // true, and deleteChat no key at all.
    if (forMe) (*r)[kQZbIsForMe] = std::move(*forMe);
    (*r)[kQZTimestamp] = nowMillis();
    return r;
}

}  // namespace

// Works on one side only: without forRemote the row here is deleted and nothing is sent; with it a
// request goes out and the row here is left alone. True then means the request was handed on, not
// that the peer has deleted anything.
bool ChatSession::deleteChat_forRemote(std::string_view messageID, bool forRemote) {
    if (!forRemote) {
        if (services_->store->deleteChatForMessageID(messageID)) return true;
        YX_LOG("::VUDEVE:: delete for me of %s not stored", yx::escapedForLog(messageID).c_str());
        return false;
    }
    if (chatMode_ == 0) {
        YX_LOG("::VUDEVE:: delete at the peer not sent: group %s has no peer number",
               groupID_.c_str());
        return false;
    }
    registerAndSend(
        deletion(*services_->registry, false, remoteNumber_, messageID, Value(std::int32_t{0})));
    return true;
}

void ChatSession::deleteChatForAllWithChatID_isGroupChat(std::string_view messageID,
                                                         bool isGroupChat) {
    // The flag must match the chat's mode, as it picks the message kind and the key's field:
    // isGroupChat true in a chat of mode 1 gives true != false and is refused.
    if (isGroupChat != (chatMode_ == 0)) {
        YX_LOG("::VUDEVE:: delete for everyone not sent: a %s deletion in a %s chat",
               isGroupChat ? "group" : "one-to-one", chatMode_ == 0 ? "group" : "one-to-one");
        return;
    }
    YXDataStore& store = *services_->store;
    bool may = false;
    // A group admin may delete any message, others only their own. Without a login id the admin
    // test fails and authorship alone decides.
    if (isGroupChat) {
        const auto me = loginId();
        may = (me && store.isContactIsAdminWithNumber_ForGroupID(*me, groupID_)) ||
              store.isMsgSentByMe(messageID);
    } else {
        may = store.isMsgSentByMe(messageID);
    }
    if (!may) {
        YX_LOG("VudEVE ERROR : You dont have access to delete this msg for every one");
        return;
    }
    registerAndSend(deletion(*services_->registry, isGroupChat, key(), messageID, Value(true)));
}

bool ChatSession::deleteChat(std::string_view messageID) {
    // Here first: a row that stays here is not deleted at the peer either, so
    // the user's second try does both.
    if (!services_->store->deleteHistoryRecord(messageID)) {
        YX_LOG("::VUDEVE:: ERROR: message %s not deleted here: nothing sent",
               yx::escapedForLog(messageID).c_str());
        return false;
    }
    // The row here is already gone, so a group chat reports success although nothing is sent.
    if (chatMode_ == 0) {
        YX_LOG("::VUDEVE:: delete at the peer not sent: group %s has no peer number",
               groupID_.c_str());
        return true;
    }
    registerAndSend(deletion(*services_->registry, false, remoteNumber_, messageID, std::nullopt));
    return true;
}
