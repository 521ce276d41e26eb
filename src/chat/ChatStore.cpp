// The chat's view of the store.

#include "chat/ChatStore.h"

namespace yx::chat {

std::string memberNumberForMessageID(YXDataStore& store, std::string_view messageID) {
    auto row = store.getHistoryRecordByID(messageID);
    return row && row->memberNumber() ? *row->memberNumber() : std::string();
}

bool isGroupStatusExist(YXDataStore&, std::string_view) {
    return false;
}

bool isMessageIDExistStatusGroup(YXDataStore& store, std::string_view messageID) {
    auto row = store.getHistoryRecordByID(messageID);
    return row && row->groupStatus() == 2;
}

void statusHistoryRecord(YXDataStore&, std::string_view, std::string_view, std::string_view,
                         std::int64_t, std::string_view, std::int64_t) {}

void setArchive(YXDataStore&, std::string_view, std::int64_t) {}

void keepMentions(YXDataStore&, std::string_view, std::string_view) {}

void stampDisappearTime(YXDataStore&, std::string_view, std::string_view, std::int64_t) {}

void storeDisappearSetting(YXDataStore&, std::string_view, bool, std::int64_t, std::int64_t) {}

std::int64_t disappearOption(YXDataStore&, std::string_view) {
    return 0;
}

void editIncomingText(YXDataStore& store, std::string_view text, std::string_view messageID) {
    auto row = store.getHistoryRecordByID(messageID);
    store.updateEditedMsgWithText_forMessageID(text, messageID);
    if (row) store.historyRecord_updateStatus_timestamp(messageID, row->status(), "");
}

}  // namespace yx::chat
