// The one authority check for what peers may change; see PeerAuthority.h.

#include "store/PeerAuthority.h"

#include "store/DataStoreImpl.h"

#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXStoreTypes.h>

#include <algorithm>
#include <optional>

#include "dispatch/CallKinds.h"
#include "store/TimeText.h"

namespace yx::store {
namespace {

// Whether `key` names a one-to-one conversation: any row under it but the
// user's own messages written as a group's (named after the user, outgoing),
// which a group send or another device's copy of one leaves under a group's id
// before this device stores the group. Nullopt when the read fails.
std::optional<bool> keysOneToOneConversation(YXDataStore& store, std::string_view key,
                                             std::string_view user) {
    return StoreAccess::of(store).findsRow(
        "select 1 from history where remoteNumber = ?1 and not (direction = 0 and "
        "recordType in (3, 4, 5, 6, 7, 8, 11, 16) and ltrim(ifnull(memberNumber, ''), '+') = "
        "ltrim(?2, '+') and ?2 <> '') limit 1",
        "keysOneToOneConversation", key, user);
}

PeerDecision refused(const char* reason) {
    return PeerDecision::refused(reason);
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

// What a row is, as far as a peer's change goes.
enum class RowKind : unsigned {
    text = 1u << 0,     // a text message (also the notice a deletion leaves)
    media = 1u << 1,    // the other message rows: photo, video, document, place, card, audio
    sms = 1u << 2,      // an SMS: only its own report (the answer to the user's) changes it
    notice = 1u << 3,   // the info and disappear-setting notices the device writes
    call = 1u << 4,     // calls and call logs share their id with the caller
    unknown = 1u << 5,  // a type this build does not know: no peer changes it
};

constexpr unsigned operator|(RowKind a, RowKind b) {
    return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
constexpr unsigned kMessageRows = RowKind::text | RowKind::media;

RowKind kindOf(const YXHistory& row) {
    switch (row.recordType()) {
        case YXRecordTypeText:
            return RowKind::text;
        case YXRecordTypePhoto:
        case YXRecordTypeVideo:
        case YXRecordTypeDocument:
        case YXRecordTypeLocation:
        case YXRecordTypeContact:
        case YXRecordTypeAudio:
            return RowKind::media;
        case YXRecordTypeSMS:
            return RowKind::sms;
        case YXRecordTypeInfo:
        case YXRecordTypeDisappearNotice:
            return RowKind::notice;
        case YXRecordTypeAudioCall:
        case YXRecordTypeVideoCall:
        case YXRecordTypePSTNCall:
        case YXRecordTypeAudioCallLog:
        case YXRecordTypeVideoCallLog:
            return RowKind::call;
        default:
            return RowKind::unknown;
    }
}

// The kinds of row each change may touch, and whether it may touch a row
// deleted for everyone (whose text is the deletion notice): an edit or a
// redelivery of one would bring the message back.
struct ChangeRule {
    PeerChange change;
    unsigned rows;
    bool deletedRows;
};

constexpr ChangeRule kChangeRules[] = {
    {PeerChange::Deletion, kMessageRows, true},
    {PeerChange::Edit, static_cast<unsigned>(RowKind::text), false},
    {PeerChange::Redelivery, kMessageRows, false},
    {PeerChange::Receipt, kMessageRows, true},
    {PeerChange::HistoryEntry, kMessageRows, false},
    {PeerChange::Quote, kMessageRows, true},
    {PeerChange::OwnCopy, kMessageRows, true},
};

const ChangeRule* ruleOf(PeerChange change) {
    for (const ChangeRule& rule : kChangeRules)
        if (rule.change == change) return &rule;
    return nullptr;
}

bool isDeleted(const YXHistory& row) {
    const std::int64_t status = row.status();
    return status == YXHistoryStatusDeletedByMe || status == YXHistoryStatusDeletedByPeer;
}

// A conversation key with its type. A group's id and a number never compare
// equal, whatever their text: only the authority makes one, from where a
// message arrived or from the store.
class ConversationKey {
  public:
    friend bool operator==(const ConversationKey&, const ConversationKey&) = default;

  private:
    friend ConversationKey originKey(const PeerOrigin& origin);
    friend std::optional<ConversationKey> rowKey(YXDataStore& store, std::string_view key);
    ConversationKey(bool group, std::string_view text) : group_(group), text_(text) {}
    bool group_;
    std::string text_;
};

ConversationKey originKey(const PeerOrigin& origin) {
    return ConversationKey(origin.group, origin.conversation);
}

// A row's conversation is a group when its key is a stored group's id that
// cannot be taken for a number; nullopt when the read fails.
std::optional<ConversationKey> rowKey(YXDataStore& store, std::string_view key) {
    if (key.empty() || hasPhoneNumberForm(key)) return ConversationKey(false, key);
    const auto group = store.groupExists(key);
    if (!group) return std::nullopt;
    return ConversationKey(*group, key);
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
    if (origin.group || kindOf(row) == RowKind::call)
        return refused("a row of another conversation");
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
    const auto key = rowKey(store, row->remoteNumber().value_or(""));
    if (!key) return PeerDecision::unknown("group read");
    if (*key != originKey(origin) && change != PeerChange::Quote)
        return refused("a row of another conversation");
    // The kinds of row first: a quote from another conversation passes them too.
    const ChangeRule* rule = ruleOf(change);
    if (!rule) return refused("unknown change");
    if ((rule->rows & static_cast<unsigned>(kindOf(*row))) == 0)
        return refused("a kind of row the change may not touch");
    if (*key != originKey(origin)) return mayQuoteStatusPost(store, *row, messageID, origin);
    if (!rule->deletedRows && isDeleted(*row)) return refused("a deleted row");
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
        case PeerChange::OwnCopy:
            if (!origin.fromUser) return refused("another sender's copy");
            return allowed();
        case PeerChange::Edit:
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

bool hasPhoneNumberForm(std::string_view key) {
    if (key.starts_with('+')) key.remove_prefix(1);
    std::size_t digits = 0;
    for (const char c : key) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')')
            return false;
    }
    return digits > 0;
}

PeerDecision peerMayWriteToGroup(YXDataStore& store, std::string_view groupID,
                                 std::string_view sender) {
    if (groupID.empty() || hasPhoneNumberForm(groupID)) return refused("no such group");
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
    // A group is never taken for a number: its rows would land in, and its
    // admins reach, that number's one-to-one conversation.
    if (hasPhoneNumberForm(groupID)) return refused("a group id in the form of a number");
    const auto stored = store.groupExists(groupID);
    if (!stored) return PeerDecision::unknown("group read");
    if (!*stored) {
        // A group is learnt from its events, but not under a key the store
        // keeps a one-to-one conversation by.
        const auto oneToOne = keysOneToOneConversation(store, groupID, user);
        if (!oneToOne) return PeerDecision::unknown("conversation read");
        if (*oneToOne) return refused("a group id that is a one-to-one conversation's key");
        return allowed();
    }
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

namespace {

// Who sends each call kind the dispatch hands the calls.
enum class CallSender {
    Peer,     // the far end's app, about a live call: only the call's peer
    Gateway,  // the service's gateway, about a telephone call
    Answer,   // the service's answer to a request of ours
    Start,    // a new call's start: its sender becomes the call's peer
};

struct CallSenderRow {
    std::int32_t kind;
    CallSender sender;
};

namespace k = yx::kinds;
// clang-format off
constexpr CallSenderRow kCallSenders[] = {
    {k::kDirectAudioVideoCallAnswerRqt,       CallSender::Peer},
    {k::kDirectAudioVideoCallEndRqt,          CallSender::Peer},
    {k::kSendIceCandidatesInDirectAvCallRqt,  CallSender::Peer},
    {k::kDirectAudioVideoCall180RingingRqt,   CallSender::Peer},
    {k::kDirectAvCallHoldUnholdRqt,           CallSender::Peer},
    {k::kDirectAvCallHoldUnholdAckRqt,        CallSender::Peer},
    {k::kDirectAudioVideoCallStartRqt,        CallSender::Start},
    {k::kIncomingCallStartRqt,                CallSender::Start},
    {k::kSendIceCandidatesInCallRqt,          CallSender::Gateway},
    {k::kCallAnswerRqt,                       CallSender::Gateway},
    {k::kCallSessionInProgressSdpRqt,         CallSender::Gateway},
    {k::kCallEndedRqt,                        CallSender::Gateway},
    {k::kCallHoldUnholdRqt,                   CallSender::Gateway},
    {k::kSendIceCandidatesInIncomingCallRqt,  CallSender::Gateway},
    {k::kIncomingCallEndedRqt,                CallSender::Gateway},
};
// clang-format on

constexpr const CallSenderRow* callSender(std::int64_t kind) {
    for (const CallSenderRow& row : kCallSenders)
        if (row.kind == kind) return &row;
    return nullptr;
}

// Every kind the dispatch hands the calls is an answer of ours or has its row.
constexpr bool everyCallKindHasItsSender() {
    for (const auto& row : yx::dispatch::kCallKinds) {
        if (!row.has(yx::dispatch::kToCalls)) continue;
        if (row.has(yx::dispatch::kAnswersOurs) == (callSender(row.kind) != nullptr)) return false;
    }
    return true;
}
static_assert(everyCallKindHasItsSender(),
              "a call kind the dispatch hands the calls needs its sender in kCallSenders");

}  // namespace

PeerDecision peerMayMoveCall(std::int64_t kind, std::string_view sender, std::string_view callPeer,
                             const HeldNumber& held) {
    const CallSenderRow* row = callSender(kind);
    if (!row || row->sender != CallSender::Peer) return allowed();
    if (sender.empty()) return refused("a call's record without its sender");
    // The service names a sender as it logged in, with or without the "+".
    if (!held)
        return withoutPlus(sender) == withoutPlus(callPeer) ? allowed()
                                                            : refused("not the call's peer");
    const std::optional<std::string> from = held(sender);
    const std::optional<std::string> peer = held(callPeer);
    if (!from || !peer || withoutPlus(*from) != withoutPlus(*peer))
        return refused("not the call's peer");
    return allowed();
}

}  // namespace yx::store

namespace yx::store {

YXDate peerTimeAtArrival(std::int64_t sentMillis, YXDate arrival, bool wholeSeconds) {
    using namespace std::chrono;
    const std::int64_t latest =
        duration_cast<milliseconds>(arrival.time_since_epoch() + kPeerClockMargin).count();
    // Compared as integers: a time past the clock's range never becomes a date.
    const bool held = sentMillis <= 0 || sentMillis > latest;
    if (!held)
        return wholeSeconds ? wholeSecondsFromPeerMillis(sentMillis)
                            : dateFromPeerMillis(sentMillis);
    if (!wholeSeconds) return arrival;
    return YXDate(floor<seconds>(arrival.time_since_epoch()));
}

YXDate arrivalTime(YXDataStore& store) {
    return adjustedDate(*StoreAccess::of(store).clock);
}

}  // namespace yx::store
