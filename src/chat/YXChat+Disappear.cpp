// Chat objects: the conversation's disappearing-messages setting and its
// announcement.

#include "YXChat.h"

#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXTimeText.h>
#include <yx/Platform.h>

#include "chat/ChatBodies.h"
#include "chat/ChatServices.h"
#include "chat/ChatStore.h"
#include "proto/WireValues.h"

// Changes the conversation's disappearing setting and announces it to the other side. The option
// is turned into a period, a local notice and an announcement body; the setting is stored, a
// pending outgoing notice row is added, and the request is sent. The row and the request share one
// message id and one time, and that id is returned.
std::string YXChat::setDisappearSettingsOnChatWithTime(std::int64_t option) {
    // Only 1 and 2 switch the setting on; 0, 3 or a negative option gives false.
    const bool on = option == 1 || option == 2;
    const std::int64_t millis = yx::chat::disappearMillis(option);
    const std::string notice = yx::chat::ownDisappearNotice(option);
    const std::string me = loginId().value_or("");
    const std::string body = yx::chat::announcementBody(me, option);
    const YXDate now = yx::adjustedDate();
    std::string messageID = yx::platform::newUuid();

    YXDataStore& store = *services_->store;
    yx::chat::storeDisappearSetting(store, key(), on, millis, option);
    // Runs after the store call above so that for option 0 the removal has the last word. Other
    // options that count as off, such as 3, skip it.
    if (option == 0) store.removeChatDisappearSettingForRemoteID(key());

    auto request = newChatRequest(messageID, now, yx::chattypes::kAnnouncements, body);
    // The member number is filled only in group mode (chatMode_ 0), where it is the user's own
    // login id; a one-to-one row gets an empty one.
    store
        .addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType_messageType(
            messageID, key(), notice, chatMode_ == 0 ? me : std::string(),
            yx::stringForTimestamp(now), YXHistoryDirectionOutgoing, YXHistoryStatusPending, 0,
            YXRecordTypeDisappearNotice);
    // Comes last, so the pending row is written before an answer to the request can arrive.
    registerAndSend(request);
    return messageID;
}
