// The one authority check for what peers may change; see PeerAuthority.h.

#include "store/PeerAuthority.h"

#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXStoreTypes.h>

#include <algorithm>
#include <optional>

namespace yx::store {
namespace {

PeerDecision refused(const char* why) {
    return PeerDecision::refused(why);
}

PeerDecision allowed() {
    return PeerDecision::allowed();
}

// Every read below gives nullopt when it fails: the decision is then unknown,
// never taken from an empty answer.
std::optional<bool> isStatusGroup(YXDataStore& store, std::string_view groupID) {
    if (groupID.empty()) return false;
    return store.statusGroupExists(groupID);
}

// Calls and call logs share their id with the caller: no message of a peer
// may name them.
bool isCallRow(const YXHistory& row) {
    switch (row.recordType()) {
        case YXRecordTypeAudioCall:
        case YXRecordTypeVideoCall:
        case YXRecordTypePSTNCall:
        case YXRecordTypeAudioCallLog:
        case YXRecordTypeVideoCallLog:
            return true;
        default:
            return false;
    }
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
std::optional<bool> isMember(YXDataStore& store, std::string_view groupID,
                             std::string_view number) {
    if (number.empty()) return false;
    const auto members = store.groupMemberNumbers(groupID);
    if (!members) return std::nullopt;
    for (const std::string& m : *members)
        if (withoutPlus(m) == withoutPlus(number)) return true;
    return false;
}

// An admin of a stored group; a number is the same with or without its "+".
std::optional<bool> isAdmin(YXDataStore& store, std::string_view groupID, std::string_view number) {
    if (number.empty()) return false;
    const std::string other =
        number.starts_with('+') ? std::string(number.substr(1)) : "+" + std::string(number);
    for (const std::string_view n : {number, std::string_view(other)}) {
        const auto admin = store.contactIsAdmin(n, groupID);
        if (!admin) return std::nullopt;
        if (*admin) return true;
    }
    return false;
}

PeerDecision mayDelete(YXDataStore& store, const YXHistory& row, std::string_view messageID,
                       const PeerOrigin& origin) {
    std::optional<bool> statusGroup = false;
    if (origin.group) statusGroup = isStatusGroup(store, origin.conversation);
    if (!statusGroup) return PeerDecision::unknown("status group read");
    if (senderWrote(row, origin)) {
        // Only the post itself, deleted by its poster, takes its group along.
        if (!*statusGroup) return allowed();
        const auto post = store.messageIsStatusPost(messageID);
        if (!post) return PeerDecision::unknown("status post read");
        return allowed().takingItsStatusGroup(*post);
    }
    // An admin may delete any member's message; a status post only its poster.
    if (!origin.group || origin.fromUser || *statusGroup)
        return refused("a row the sender may not delete");
    const auto stored = store.groupExists(origin.conversation);
    if (!stored) return PeerDecision::unknown("group read");
    if (!*stored) return refused("a row the sender may not delete");
    const auto admin = isAdmin(store, origin.conversation, origin.sender);
    if (!admin) return PeerDecision::unknown("admin read");
    if (!*admin) return refused("a row the sender may not delete");
    return allowed();
}

// A one-to-one reply to a status post quotes a row of the status group: only
// a post, and only one the sender was shown (a member of its audience; the
// user's own devices see every post that reached this one).
PeerDecision mayQuoteStatusPost(YXDataStore& store, const YXHistory& row,
                                std::string_view messageID, const PeerOrigin& origin) {
    const std::string group = row.remoteNumber().value_or("");
    if (origin.group || isCallRow(row)) return refused("a row of another conversation");
    const auto statusGroup = isStatusGroup(store, group);
    if (!statusGroup) return PeerDecision::unknown("status group read");
    if (!*statusGroup) return refused("a row of another conversation");
    const auto post = store.messageIsStatusPost(messageID);
    if (!post) return PeerDecision::unknown("status post read");
    if (!*post) return refused("a row of another conversation");
    if (origin.fromUser) return allowed();
    const auto member = isMember(store, group, origin.sender);
    if (!member) return PeerDecision::unknown("member read");
    if (!*member) return refused("a status post the sender was not shown");
    return allowed();
}

}  // namespace

PeerDecision peerMayChangeRow(YXDataStore& store, PeerChange change, std::string_view messageID,
                              const PeerOrigin& origin) {
    if (messageID.empty() || origin.conversation.empty()) return refused("no row named");
    const auto read = store.historyRecordByID(messageID);
    if (!read) return PeerDecision::unknown("row read");
    const std::shared_ptr<YXHistory>& row = *read;
    if (!row) return refused("no such row");
    if (row->remoteNumber().value_or("") != origin.conversation) {
        if (change == PeerChange::Quote) return mayQuoteStatusPost(store, *row, messageID, origin);
        return refused("a row of another conversation");
    }
    if (isCallRow(*row)) return refused("a call row");
    switch (change) {
        case PeerChange::Receipt: {
            if (row->direction() != YXHistoryDirectionOutgoing)
                return refused("a receipt for a row that is not the user's");
            if (!origin.group) return allowed();
            // In a group only its members receipt (they count toward "read by all").
            const auto member = isMember(store, origin.conversation, origin.sender);
            if (!member) return PeerDecision::unknown("member read");
            if (!*member) return refused("a receipt from outside the group");
            return allowed();
        }
        case PeerChange::Edit:
            if (row->recordType() != YXRecordTypeText) return refused("not a text row");
            [[fallthrough]];
        case PeerChange::Redelivery:
        case PeerChange::HistoryEntry:
            if (!senderWrote(*row, origin)) return refused("a row another sender wrote");
            return allowed();
        case PeerChange::Deletion:
            return mayDelete(store, *row, messageID, origin);
        case PeerChange::Quote:
            return allowed();
    }
    return refused("unknown change");
}

PeerDecision peerMayWriteToGroup(YXDataStore& store, std::string_view groupID,
                                 std::string_view sender) {
    if (groupID.empty()) return refused("no such group");
    const auto stored = store.groupExists(groupID);
    if (!stored) return PeerDecision::unknown("group read");
    if (!*stored) return refused("no such group");
    const auto statusGroup = isStatusGroup(store, groupID);
    if (!statusGroup) return PeerDecision::unknown("status group read");
    if (!*statusGroup) return allowed();
    const auto owner = isAdmin(store, groupID, sender);
    if (!owner) return PeerDecision::unknown("admin read");
    if (!*owner) return refused("a status group holds only its owner's posts");
    return allowed();
}

PeerDecision peerMayChangeGroup(YXDataStore& store, GroupChange change, std::string_view groupID,
                                std::string_view sender, std::span<const std::string> numbers,
                                std::string_view user) {
    if (groupID.empty()) return refused("no group named");
    const auto stored = store.groupExists(groupID);
    if (!stored) return PeerDecision::unknown("group read");
    if (!*stored) return allowed();
    const auto statusGroup = isStatusGroup(store, groupID);
    if (!statusGroup) return PeerDecision::unknown("status group read");
    if (!*statusGroup) return allowed();
    if (sender.empty()) return refused("a status group's event without its sender");
    const auto admin = isAdmin(store, groupID, sender);
    if (!admin) return PeerDecision::unknown("admin read");
    if (change == GroupChange::Deleted && withoutPlus(sender) != withoutPlus(user)) {
        const auto usersOwn = isAdmin(store, groupID, user);
        if (!usersOwn) return PeerDecision::unknown("admin read");
        if (*usersOwn) return refused("the user's own status group");
    }
    if (*admin) return allowed();
    if (change == GroupChange::MembersExited && !numbers.empty() &&
        std::all_of(numbers.begin(), numbers.end(),
                    [&](const std::string& n) { return withoutPlus(n) == withoutPlus(sender); })) {
        // A member leaves on its own.
        const auto member = isMember(store, groupID, sender);
        if (!member) return PeerDecision::unknown("member read");
        if (*member) return allowed();
    }
    return refused("a status group changed by other than its admin");
}

}  // namespace yx::store
