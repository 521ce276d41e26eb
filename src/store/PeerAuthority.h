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

// What the authority decided. A decision read from a store whose read failed
// is neither: the store could not tell, and the record asking is treated as
// one whose write failed (nothing acknowledged, the service delivers it
// again), never as refused, which would drop it for good. There is therefore
// no yes/no reading of a decision: an inbound handler asks allows(reply),
// which folds "could not tell" into the reply as a failed write (so whatever
// the handler goes on to add is never sent), and any other caller switches
// over verdict(), where a missing case does not compile.
enum class PeerVerdict { allowed, refused, unknown };

class [[nodiscard]] PeerDecision {
  public:
    static PeerDecision allowed() { return PeerDecision(PeerVerdict::allowed, ""); }
    static PeerDecision refused(const char* why) { return PeerDecision(PeerVerdict::refused, why); }
    // A read of the store failed; `what` names it for the log.
    static PeerDecision unknown(const char* what) {
        return PeerDecision(PeerVerdict::unknown, what);
    }

    [[nodiscard]] PeerVerdict verdict() const { return verdict_; }
    // True when allowed. When the store could not tell, `reply` (an
    // InboundReply) is marked as not stored, and false is returned.
    template <class Reply>
    [[nodiscard]] bool allows(Reply& reply) const {
        if (verdict_ == PeerVerdict::unknown) reply.wrote(false, why_);
        return verdict_ == PeerVerdict::allowed;
    }
    // A deletion that removes the whole status group: the row named is the
    // group's post and its poster deletes it.
    [[nodiscard]] bool wholeStatusGroup() const { return wholeStatusGroup_; }
    PeerDecision& takingItsStatusGroup(bool whole) {
        wholeStatusGroup_ = whole;
        return *this;
    }
    // Why it was refused, or which read failed: for the log line.
    [[nodiscard]] const char* why() const { return why_; }

  private:
    PeerDecision(PeerVerdict verdict, const char* why) : verdict_(verdict), why_(why) {}
    PeerVerdict verdict_;
    bool wholeStatusGroup_ = false;
    const char* why_;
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
// Unknown when a read the answer needs fails.
PeerDecision peerMayChangeRow(YXDataStore& store, PeerChange change, std::string_view messageID,
                              const PeerOrigin& origin);

// May `sender` write a new message into the group `groupID`? Only into a
// stored group; a status group holds only its owner's posts (its admins: the
// one who made it). Unknown when a read the answer needs fails.
PeerDecision peerMayWriteToGroup(YXDataStore& store, std::string_view groupID,
                                 std::string_view sender);

// The profile-folder file a contact's or a group's picture of `key` goes to,
// or nothing when the key may not name one (see DocumentFiles::receivedPicture:
// never the user's own photo unless the picture is the user's).
std::optional<std::filesystem::path> peerPictureFile(const DocumentFiles& files,
                                                     std::string_view key, bool forTheUser);

}  // namespace yx::store
