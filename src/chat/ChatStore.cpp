// The chat's view of the store.

#include "chat/ChatStore.h"

#include "chat/DisappearTimer.h"
#include "store/HistoryRow.h"
#include "store/StoreWrites.h"
#include "store/TimeText.h"

#include <chrono>

namespace yx::chat {

// The store's answer has three outcomes: no value when the read failed, false when the group is
// not stored, true when it is. The first two return different failures, so a failed read is never
// taken for a missing group, and only a confirmed group gives ok.
Status ownMessageMayGoToGroup(YXDataStore& store, std::string_view groupID) {
    const std::optional<bool> stored = store.groupExists(groupID);
    if (!stored) return failure("group read");
    if (!*stored) return failure("no such group stored");
    return {};
}

// No value from the store becomes the empty string, so callers test for empty and cannot tell why
// no number was found.
std::string memberNumberForMessageID(YXDataStore& store, std::string_view messageID) {
    return store.memberNumberForMessageID(messageID).value_or("");
}

// An empty id answers false without asking the store.
bool isGroupStatusExist(YXDataStore& store, std::string_view groupID) {
    return !groupID.empty() && store.isGroupStatusExist(groupID);
}

bool isMessageIDExistStatusGroup(YXDataStore& store, std::string_view messageID) {
    return store.isMessageIDExistStatusGroup(messageID);
}

Status statusHistoryRecord(YXDataStore& store, std::string_view groupID, std::string_view member,
                           std::string_view messageID, std::int64_t status,
                           std::string_view timestamp, std::int64_t groupStatus) {
    return yx::store::storeStatusReceipt(store, groupID, member, messageID, status, timestamp,
                                         groupStatus);
}

Status setArchive(YXDataStore& store, std::string_view key, std::int64_t archiveStatus) {
    return yx::store::setArchive(store, key, archiveStatus);
}

// Empty text counts as success, so a message without a body does not fail the writes around it.
Status keepMentions(YXDataStore& store, std::string_view text, std::string_view messageID) {
    if (text.empty()) return {};
    return yx::store::keepMentions(store, text, messageID);
}

Status stampDisappearTime(YXDataStore& store, std::string_view key, std::string_view messageID,
                          std::int64_t sentMillis) {
    // No sending time (the field unset arrives as 0): a stamp from 1970 would
    // delete the message as soon as it is announced.
    if (sentMillis <= 0) return {};
    // Peer times past any clock's range are held where the timer can still
    // convert them.
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
        yx::dateFromPeerMillis(sentMillis).time_since_epoch());
    Status stamped = yx::store::stampDisappearTime(store, key, messageID, held.count());
    // The timer is told only of a stamp that was stored; a failed one goes back to the caller
    // alone.
    if (stamped.ok()) DisappearTimer::stamped(store);
    return stamped;
}

Status insertReceivedRow(YXDataStore& store, const yx::store::HistoryRow& row, YXDate sent,
                         YXDate arrival) {
    using namespace std::chrono;
    // 1 keeps messages for 24 hours, 2 for seven days; with any other value the row is stored
    // without an expiry.
    const std::int64_t option = disappearOption(store, row.remoteNumber);
    const bool disappears = option == 1 || option == 2;
    Status stored = yx::store::batch(store, [&]() -> Status {
        YX_RETURN_IF_ERROR(yx::store::insertHistoryRow(store, row));
        if (!disappears) return {};
        const auto period = option == 1 ? hours(24) : hours(24 * 7);
        // A message whose period ran out before it arrived counts from its arrival, or it would be
        // due for deletion at once. With option 1, sent Monday 10:00 and arriving Wednesday 09:00,
        // Tuesday 10:00 has passed, so Wednesday 09:00 is used; arriving Tuesday 09:00 it keeps
        // Monday 10:00. An unset time, 1970, falls back to the arrival the same way.
        const YXDate from = sent + period < arrival ? arrival : sent;
        const std::int64_t ms = duration_cast<milliseconds>(from.time_since_epoch()).count();
        // Goes straight to the store: this namespace's stampDisappearTime would tell the timer
        // inside the batch, before its outcome is known.
        return yx::store::stampDisappearTime(store, row.remoteNumber, row.messageID, ms);
    });
    if (stored.ok() && disappears) DisappearTimer::stamped(store);
    return stored;
}

Status storeDisappearSetting(YXDataStore& store, std::string_view key, bool on, std::int64_t millis,
                             std::int64_t option) {
    return yx::store::storeDisappearSetting(store, key, on, millis, option);
}

std::int64_t disappearOption(YXDataStore& store, std::string_view key) {
    return store.getChatDisappearValueForRemoteID(key);
}

Result<bool> editIncomingText(YXDataStore& store, std::string_view text, std::string_view messageID,
                              std::string_view remoteNumber,
                              std::optional<std::string_view> member) {
    return yx::store::editIncomingText(store, text, messageID, remoteNumber, member);
}

}  // namespace yx::chat
