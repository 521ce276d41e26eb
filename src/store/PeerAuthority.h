#pragma once
// Whether a peer may change a row, write into a group or change a group:
// decided here, for every path, from what the store holds (the names of files
// a peer sends are judged by the file module, DocumentFiles). What a message says
// about the row it names (its conversation, its writer, its kind) is never
// taken; where it arrived and who sent it are.

#include <YXStoreTypes.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Status.h"

class YXDataStore;

namespace yx::store {

// What a peer's message asks of a stored row.
enum class PeerChange {
    Deletion,      // a deletion for everyone (361, 375)
    Edit,          // a known id with the edit flag (9, 55)
    Redelivery,    // a known id without it: acknowledged and receipted again only
    Receipt,       // a delivery or read receipt (11, 13, 57, 59)
    HistoryEntry,  // a history page's entry whose id is stored
    Quote,         // a reply's quoted id (its text is copied into the reply)
    OwnCopy,       // the user's own receipt from another device (321, 322, 333, 335)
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
enum class PeerVerdict { Allowed, Refused, Unknown };

class [[nodiscard]] PeerDecision {
  public:
    static PeerDecision allowed() { return PeerDecision(PeerVerdict::Allowed); }
    // `reason`: a fixed text saying why, for the log.
    static PeerDecision refused(const char* reason) {
        PeerDecision d(PeerVerdict::Refused);
        d.refusal_ = reason;
        return d;
    }
    // A read of the store failed; `what` names it. The decision carries that
    // failure as any failed write does.
    static PeerDecision unknown(const char* what) {
        PeerDecision d(PeerVerdict::Unknown);
        d.failed_ = failure(what);
        return d;
    }

    [[nodiscard]] PeerVerdict verdict() const { return verdict_; }
    // True when allowed. When the store could not tell, `reply` (an
    // InboundReply) takes the failed read as a failed write, and false is
    // returned.
    template <class Reply>
    [[nodiscard]] bool allows(Reply& reply) const {
        if (verdict_ == PeerVerdict::Unknown) reply.wrote(failed_);
        return verdict_ == PeerVerdict::Allowed;
    }
    // A deletion that removes the whole status group: the row named is the
    // group's post and its poster deletes it.
    [[nodiscard]] bool wholeStatusGroup() const { return wholeStatusGroup_; }
    PeerDecision& takingItsStatusGroup(bool whole) {
        wholeStatusGroup_ = whole;
        return *this;
    }
    // Why it was refused, or which read failed: for the log line.
    [[nodiscard]] const char* why() const {
        return verdict_ == PeerVerdict::Unknown ? failed_.message().c_str() : refusal_;
    }

  private:
    explicit PeerDecision(PeerVerdict verdict) : verdict_(verdict) {}
    PeerVerdict verdict_;
    bool wholeStatusGroup_ = false;
    const char* refusal_ = "";  // Refused: a fixed text
    Status failed_;             // Unknown: the read that failed
};

// May `origin` make `change` to the row `messageID`? The row must be of the
// conversation the message arrived in (but for the quote below): a group's
// id and a number are never the same conversation, whatever their text. Each
// change touches only message rows (text, media, audio; an edit only text),
// never an SMS (its own report, the answer to the user's, alone changes it),
// the device's own notices, or a call or call-log row (whose id the caller
// shares). No edit, redelivery or history entry touches a row
// deleted for everyone. And:
//   Receipt: one of the user's rows (a receipt answers the user's message),
//     in a group from one of its stored members;
//   Redelivery, HistoryEntry: written by the sender (the user's rows by the
//     user); Edit: the same, for a text row the sender wrote;
//   Deletion: written by the sender; in a group also any row when the sender
//     is an admin of the stored group, except in a status group, where only a
//     post's poster deletes it;
//   OwnCopy: any writer's row, from the user only;
//   Quote: any writer's row (a reply may quote the user's message); from
//     another conversation only a one-to-one reply's status post, whose
//     audience the sender is in.
// Unknown when a read the answer needs fails.
PeerDecision peerMayChangeRow(YXDataStore& store, PeerChange change, std::string_view messageID,
                              const PeerOrigin& origin);

// Whether a conversation key has the form of a phone number (digits, a
// leading "+", separators): a group id of that form would be taken for one.
[[nodiscard]] bool hasPhoneNumberForm(std::string_view key);

// May `sender` write a new message into the group `groupID`? Only into a
// stored group; a status group holds only its owner's posts (its admins: the
// one who made it). Unknown when a read the answer needs fails.
PeerDecision peerMayWriteToGroup(YXDataStore& store, std::string_view groupID,
                                 std::string_view sender);

// What a pushed group event changes.
enum class GroupChange {
    MembersAdded,    // 47 (also how a new group is learnt)
    MembersRemoved,  // 49
    AdminsAdded,     // 69
    AdminsRemoved,   // 73
    MembersExited,   // 77
    Deleted,         // 75
    Info,            // 79: name, description, photo
    Permissions,     // 393: who may post
};

// May `sender` (the event's sender) make `change` to the group `groupID`,
// naming `numbers` (the members or admins it is about)? An ordinary group's
// events are the service's word: its member and admin lists run ahead of the
// stored ones, and a refused event is lost for good. A stored status group
// holds the user's or a contact's posts, which its audience may not touch: only
// a stored admin changes it (a member may leave it), and the user's own status
// group (the user among its admins) is deleted by no other number. An event
// for a group not stored yet is taken: it is how a device learns the group;
// but never for an id of a number's form or one the store keeps a one-to-one
// conversation by, nor any event for an id of a number's form. Unknown when a read the answer needs
// fails.
PeerDecision peerMayChangeGroup(YXDataStore& store, GroupChange change, std::string_view groupID,
                                std::string_view sender, std::span<const std::string> numbers,
                                std::string_view user);

// ---- Times from outside

// How far ahead of its arrival a sender's time may lie and still be kept:
// clocks that are set right differ by less.
inline constexpr std::chrono::minutes kPeerClockMargin{5};

// The time a record from outside is kept at, for ordering, expiry and
// display: `sentMillis` (milliseconds since 1970, as the wire carries it)
// when it lies behind `arrival` (the corrected time the record arrived) or at
// most kPeerClockMargin ahead of it; `arrival` when it lies further ahead,
// is zero or negative (an unsigned time past the signed range reads
// negative), or is past what the store's clock holds. A sender's clock set
// ahead, or a made-up time, would otherwise keep its conversation on top of
// every list, and its message out of reach of expiry, for as long as it stays
// ahead. Times behind are the sender's to give. `wholeSeconds`: the part below
// a second dropped, as group, own-device and call rows keep their times.
[[nodiscard]] YXDate peerTimeAtArrival(std::int64_t sentMillis, YXDate arrival,
                                       bool wholeSeconds = false);
// The arrival time for the rule above: the corrected time on the store's clock.
[[nodiscard]] YXDate arrivalTime(YXDataStore& store);

// The form numbers from outside are compared in: the contacts' normalisation
// (none: the number holds nothing). Empty: numbers compare as written.
using HeldNumber = std::function<std::optional<std::string>(std::string_view)>;

// May the far end `sender` (the number its record carries) move, by a record
// of `kind`, a live call whose peer is `callPeer`? Only the call's peer moves
// it: every kind the peer's app sends into a call (its answer, ringing, end,
// candidates, hold and hold acknowledgement) is refused from any other number,
// both compared in the form `held` gives. The other call kinds are not judged
// by number: the gateway's telephone kinds keep their own rule (the call id
// and the call's kind), an answer is met with our own request at the answer
// door, and a start makes a call of its own. The kinds and who sends each are
// one table beside this check, and every kind the dispatch hands the calls has
// its row (checked when this builds).
PeerDecision peerMayMoveCall(std::int64_t kind, std::string_view sender, std::string_view callPeer,
                             const HeldNumber& held);

}  // namespace yx::store
