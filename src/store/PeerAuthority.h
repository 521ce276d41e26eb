#pragma once
// Whether a peer may change a row, write into a group or name a picture file:
// decided here, for every path, from what the store holds. What a message says
// about the row it names (its conversation, its writer, its kind) is never
// taken; where it arrived and who sent it are.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class YXDataStore;

namespace yx::store {

class DocumentFiles;

// What a peer's message asks of a stored row.
enum class PeerChange {
    Deletion,      // a deletion for everyone (361, 375)
    Edit,          // a known id with the edit flag (9, 55)
    Redelivery,    // a known id without it: acknowledged and receipted again only
    Receipt,       // a delivery or read receipt (11, 13, 57, 59)
    HistoryEntry,  // a history page's entry whose id is stored
};

// Where a message arrived and who sent it. One-to-one the conversation is the
// peer's number and the sender that peer; in a group, the group id and the
// member who sent it. `fromUser`: the sender is the user (the user's own
// entries of a history page, the user's other device).
struct PeerOrigin {
    std::string_view conversation;
    std::string_view sender;
    bool group = false;
    bool fromUser = false;
};

struct PeerDecision {
    bool allowed = false;
    // A deletion that removes the whole status group: the row named is the
    // group's post and its poster deletes it.
    bool wholeStatusGroup = false;
    const char* why = "";  // for the log line of a refusal
};

// May `origin` make `change` to the row `messageID`? The row must be of the
// conversation the message arrived in, and:
//   Receipt: one of the user's rows (a receipt answers the user's message),
//     in a group from one of its stored members;
//   Redelivery, HistoryEntry: written by the sender (the user's rows by the
//     user); Edit: the same, for a text row the sender wrote;
//   Deletion: written by the sender; in a group also any row when the sender
//     is an admin of the stored group, except in a status group, where only a
//     post's poster deletes it.
PeerDecision peerMayChangeRow(YXDataStore& store, PeerChange change, std::string_view messageID,
                              const PeerOrigin& origin);

// May `sender` write a new message into the group `groupID`? Only into a
// stored group; a status group holds only its owner's posts (its admins: the
// one who made it).
PeerDecision peerMayWriteToGroup(YXDataStore& store, std::string_view groupID,
                                 std::string_view sender);

// The profile-folder file a contact's or a group's picture of `key` goes to,
// or nothing when the key may not name one (see DocumentFiles::receivedPicture:
// never the user's own photo unless the picture is the user's).
std::optional<std::filesystem::path> peerPictureFile(const DocumentFiles& files,
                                                     std::string_view key, bool forTheUser);

}  // namespace yx::store
