// Chat objects: the conversation's disappearing-messages setting and its
// announcement.

#include "YXChat.h"

#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXTimeText.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "chat/ChatBodies.h"
#include "chat/ChatServices.h"
#include "chat/ChatSession.h"
#include "chat/ChatStore.h"
#include "proto/WireValues.h"
#include "store/HistoryRow.h"

using yx::chat::ChatSession;

std::string ChatSession::setDisappearSettingsOnChatWithTime(std::int64_t option) {
    const bool on = option == 1 || option == 2;
    const std::int64_t millis = yx::chat::disappearMillis(option);
    const std::string notice = yx::chat::ownDisappearNotice(option);
    const std::string me = loginId().value_or("");
    const std::string body = yx::chat::announcementBody(me, option);
    const YXDate now = yx::adjustedDate();
    std::string messageID = yx::platform::newUuid();

    YXDataStore& store = *services_->store;
    // The announcement goes out only with the setting and its notice row
    // stored, in one transaction: the peers would otherwise follow a setting
    // this device does not keep, with no row here to resend it from, or this
    // device would keep a setting its peers were never told of.
    auto request = newChatRequest(messageID, now, yx::chattypes::kAnnouncements, body);
    const std::string when = yx::stringForTimestamp(now);
    const bool stored = store.performBatch([&] {
        if (chatMode_ == 0 && !yx::chat::ownMessageMayGoToGroup(store, key()).ok()) return false;
        if (!yx::chat::storeDisappearSetting(store, key(), on, millis, option).ok()) return false;
        if (option == 0 && !store.removeChatDisappearSettingForRemoteID(key())) return false;
        return yx::store::insertHistoryRow(
                   store,
                   {.shape = yx::store::RowShape::Text,
                    .remoteNumber = key(),
                    .memberNumber = chatMode_ == 0 ? std::string_view(me) : std::string_view(),
                    .recordType = YXRecordTypeDisappearNotice,
                    .direction = YXHistoryDirectionOutgoing,
                    .messageID = messageID,
                    .startTime = when,
                    .data = notice,
                    .status = YXHistoryStatusPending})
            .ok();
    });
    if (!stored) {
        YX_LOG("::VUDEVE:: disappearing setting of %s not stored: nothing announced",
               yx::escapedForLog(key()).c_str());
        return {};
    }
    registerAndSend(request);
    return messageID;
}
