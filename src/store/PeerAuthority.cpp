// The one authority check for what peers may change; see PeerAuthority.h.

#include "store/PeerAuthority.h"

#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXStoreTypes.h>

#include "store/DocumentFiles.h"

namespace yx::store {
namespace {

PeerDecision refused(const char* why) {
    return PeerDecision{false, false, why};
}

PeerDecision allowed() {
    return PeerDecision{true, false, ""};
}

bool isStatusGroup(YXDataStore& store, std::string_view groupID) {
    return !groupID.empty() && store.isGroupStatusExist(groupID);
}

// Whether the sender wrote the row: the user wrote the outgoing rows, a peer
// the incoming ones of its conversation (in a group: those under its number).
bool senderWrote(const YXHistory& row, const PeerOrigin& origin) {
    const bool incoming = row.direction() != YXHistoryDirectionOutgoing;
    if (origin.fromUser) return !incoming;
    if (!incoming || origin.sender.empty()) return false;
    const std::string writer =
        origin.group ? row.memberNumber().value_or("") : row.remoteNumber().value_or("");
    return writer == origin.sender;
}

std::string_view withoutPlus(std::string_view number) {
    return number.starts_with('+') ? number.substr(1) : number;
}

// Membership of a stored group; a number is the same with or without its "+".
bool isMember(YXDataStore& store, std::string_view groupID, std::string_view number) {
    if (number.empty()) return false;
    for (const std::string& m : store.fetchNumbersInAGroupWithGroupID(groupID))
        if (withoutPlus(m) == withoutPlus(number)) return true;
    return false;
}

// An admin of a stored group; a number is the same with or without its "+".
bool isAdmin(YXDataStore& store, std::string_view groupID, std::string_view number) {
    if (number.empty()) return false;
    const std::string other =
        number.starts_with('+') ? std::string(number.substr(1)) : "+" + std::string(number);
    return store.isContactIsAdminWithNumber_ForGroupID(number, groupID) ||
           store.isContactIsAdminWithNumber_ForGroupID(other, groupID);
}

}  // namespace

PeerDecision peerMayChangeRow(YXDataStore& store, PeerChange change, std::string_view messageID,
                              const PeerOrigin& origin) {
    if (messageID.empty() || origin.conversation.empty()) return refused("no row named");
    const auto row = store.getHistoryRecordByID(messageID);
    if (!row) return refused("no such row");
    if (row->remoteNumber().value_or("") != origin.conversation)
        return refused("a row of another conversation");
    switch (change) {
        case PeerChange::Receipt:
            if (row->direction() != YXHistoryDirectionOutgoing)
                return refused("a receipt for a row that is not the user's");
            // In a group only its members receipt (they count toward "read by all").
            if (origin.group && !isMember(store, origin.conversation, origin.sender))
                return refused("a receipt from outside the group");
            return allowed();
        case PeerChange::Edit:
            if (row->recordType() != YXRecordTypeText) return refused("not a text row");
            [[fallthrough]];
        case PeerChange::Redelivery:
        case PeerChange::HistoryEntry:
            if (!senderWrote(*row, origin)) return refused("a row another sender wrote");
            return allowed();
        case PeerChange::Deletion: {
            const bool statusGroup = origin.group && isStatusGroup(store, origin.conversation);
            if (senderWrote(*row, origin)) {
                PeerDecision d = allowed();
                // Only the post itself, deleted by its poster, takes its group along.
                d.wholeStatusGroup = statusGroup && store.isMessageIDExistStatusGroup(messageID);
                return d;
            }
            // An admin may delete any member's message; a status post only its poster.
            if (origin.group && !origin.fromUser && !statusGroup &&
                store.isGroupExists(origin.conversation) &&
                store.isContactIsAdminWithNumber_ForGroupID(origin.sender, origin.conversation))
                return allowed();
            return refused("a row the sender may not delete");
        }
    }
    return refused("unknown change");
}

PeerDecision peerMayWriteToGroup(YXDataStore& store, std::string_view groupID,
                                 std::string_view sender) {
    if (groupID.empty() || !store.isGroupExists(groupID)) return refused("no such group");
    if (isStatusGroup(store, groupID) && !isAdmin(store, groupID, sender))
        return refused("a status group holds only its owner's posts");
    return allowed();
}

std::optional<std::filesystem::path> peerPictureFile(const DocumentFiles& files,
                                                     std::string_view key, bool forTheUser) {
    return files.receivedPicture(key, forTheUser);
}

}  // namespace yx::store
