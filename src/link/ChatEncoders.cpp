// Chat requests: messages, receipts, typing, deletions and their answers,
// one-to-one, in groups and as copies for the user's other devices.

#include "link/RequestEncoders.h"

#include "proto/Wire.h"

#include <YXKeys.h>
#include <yx/Platform.h>

#include <array>

namespace yx::encoder {
namespace {

// Length of UTF-8 text in UTF-16 code units, which is what the peer counts.
std::uint32_t utf16Length(std::string_view utf8) {
    // Counts lead bytes only, with no decoding. For "aé€😀" the ten bytes give 1 for 0x61, 1 for
    // 0xC3, 1 for 0xE2 and 2 for 0xF0, with the other six skipped: 5 units.
    std::uint32_t n = 0;
    // The bytes must be read as unsigned: where char is signed, 0xF0 would become a negative
    // number and the test for four-byte sequences would never hold.
    for (unsigned char ch : utf8) {
        if ((ch & 0xC0) == 0x80) continue;  // continuation byte
        n += ch >= 0xF0 ? 2 : 1;            // four-byte sequences need a surrogate pair
    }
    return n;
}

// Empty when the number is refused as a retCodes value; the answers below then leave their code
// unset and are sent all the same.
std::optional<quelnet::retCodes> returnCode(const YXRequest& r) {
    return yx::wire::checkedEnum<quelnet::retCodes>(quelnet::retCodes_IsValid,
                                                    i32(r, kQZReturnCode), kQZReturnCode);
}

// What differs between a one-to-one message (9) and a group message (55).
struct MessageShape {
    // The lines of the two shapes differ in more than the kind's name, so they are kept whole: one
    // cannot be made from the other by swapping the name.
    yx::platform::ConsoleText start;
    // Printed once the flags are in place and before the body is read.
    yx::platform::ConsoleText updated;
    // Printed last, after the disappearing-message hook has run.
    yx::platform::ConsoleText end;
    // The order of setters does not change a protobuf message, so what this shows outside is the
    // console line with the caption's length, printed for groups alone.
    bool captionFirst;  // the group message puts its caption before the body
};

// Used by chat() together with kOneToOneKeys; the shape and the key set of one kind must stay
// paired.
constexpr MessageShape kOneToOne{
    "sendAsyncRequest   E_CHAT_RQT starting point",
    "sendAsyncRequest   E_CHAT_RQT starting updateion point end",
    "sendAsyncRequest   E_CHAT_RQT end",
    false,
};

constexpr MessageShape kGroup{
    "sendAsyncRequest   E_GROUP_CHAT_RQT starting point",
    "sendAsyncRequest   E_GROUP_CHAT_RQT updation point end",
    "sendAsyncRequest   E_GROUP_CHAT_RQT end",
    true,
};

// The keys of a chat message, read in one walk over the request (a message is
// the most frequent request).
enum MessageKey : std::size_t {
    // The one slot whose key depends on the kind; the others read the same key for both.
    kConversation,  // where the conversation's id is: addressee and stamp
    kId,
    kSequence,
    kSent,
    kType,
    kReports,
    kReply,
    kOldId,
    kForwarded,
    kEdit,
    kCaption,
    kCaptionType,
    kBody,
    kThumbnail,
    kContent,
    kFile,
    kFileSize,
    // Must stay last: its value is the number of slots above it, 17, and it sizes both the key set
    // and the array of found values.
    kMessageKeyCount
};

// The keys must stand in the order of MessageKey, since a value is found again by position alone:
// kQZFileName is entry 15 because kFile is 15. Two entries swapped would still compile and put
// each value in the other's field. A new key needs an enumerator and an entry at the same place.
consteval KeySet<kMessageKeyCount> messageKeys(std::string_view conversation) {
    return KeySet<kMessageKeyCount>({conversation, kQZMessageID, kQZSequenceNumber, kQZTimestamp,
                                     kQZChatType, kQZReportFlags, kQZisReply, kQZOldChatId,
                                     kQZisForwarded, kQZisEdit, kQZCaptionMessage,
                                     kQZCaptionContentType, kQZChatMessage, kQZThumbnailUrl,
                                     kQZContentType, kQZFileName, kQZFileSize});
}

// Built at compile time, as messageKeys is consteval, so sending a message does not pay for
// preparing the set.
constexpr KeySet<kMessageKeyCount> kOneToOneKeys = messageKeys(kQZRemoteNumber);
constexpr KeySet<kMessageKeyCount> kGroupKeys = messageKeys(kQZGroupID);

// The body of a chat message, the same for chatReq and groupChatReq; the caller
// has set the addressee from v[kConversation].
template <typename Message>
void fillMessage(const MessageShape& shape, const EncoderContext& c,
                 const std::array<const yx::Value*, kMessageKeyCount>& v, Message& m) {
    // The id and the time are each read once and used twice, in the message and for the hook at
    // the end, so the two agree.
    const std::string& messageId = text(v[kId]);
    // Kept signed for the hook and cast to unsigned for the wire field.
    const std::int64_t sent = i64(v[kSent]);
    // The raw number is kept because it is needed again below. A type that is refused as a
    // chatType leaves the field unset, yet it is not E_ANNOUNCEMENTS either, so such a message
    // still has its clock started.
    const std::int32_t type = i32(v[kType]);
    m.set_uchatid(messageId);
    m.set_useqnum(static_cast<std::uint64_t>(i64(v[kSequence])));
    m.set_usendtime(static_cast<std::uint64_t>(sent));
    if (auto t =
            yx::wire::checkedEnum<quelnet::chatType>(quelnet::chatType_IsValid, type, kQZChatType))
        m.set_stchattype(*t);
    m.set_reports_req(static_cast<std::uint32_t>(i32(v[kReports])));
    // The id of the message replied to goes out only with the reply flag; a kQZOldChatId without
    // it is ignored.
    if (flag(v[kReply])) {
        yx::platform::console("I am in KQZReply");
        m.set_soldchatid(text(v[kOldId]));
        m.set_bisreply(true);
    }
    // The reply, forward and edit flags are independent, so one message may carry several. A false
    // flag leaves its field untouched instead of writing false.
    if (flag(v[kForwarded])) {
        yx::platform::console("I am in KQZForward");
        m.set_bisforward(true);
    }
    if (flag(v[kEdit])) {
        yx::platform::console("I am in KQZEdit");
        m.set_bisedit(true);
    }
    // Presence decides, not content: a caption that is there but empty is still sent. The
    // caption's content type goes only with a caption and is ignored without one.
    const yx::Value* caption = v[kCaption];
    if (caption && shape.captionFirst) {
        const std::string& captionText = text(caption);
        // The user's words are private: the console gets their length.
        yx::platform::console("kQZisForwarded <%zu bytes>", captionText.size());
        m.set_scaption(captionText);
        m.set_scaptioncontenttype(text(v[kCaptionType]));
    }
    yx::platform::console(shape.updated);
    const std::string& body = text(v[kBody]);
    // The length is in UTF-16 units although the data stays UTF-8, so it is not the byte count: a
    // body of one emoji is 4 bytes of data with a length of 2.
    m.set_datalen(utf16Length(body));
    m.set_data(body);
    // These four are optional: a null slot means the key was absent, and its field then stays
    // unset.
    if (v[kThumbnail]) m.set_sthumbnailurl(text(v[kThumbnail]));
    if (v[kContent]) m.set_scontenttype(text(v[kContent]));
    if (v[kFile]) m.set_sfilename(text(v[kFile]));
    if (v[kFileSize]) m.set_ufilesize(static_cast<std::uint32_t>(i32(v[kFileSize])));
    // The one-to-one counterpart of the block above the body. The flag makes the two exclusive, so
    // a caption is set once.
    if (caption && !shape.captionFirst) {
        m.set_scaption(text(caption));
        m.set_scaptioncontenttype(text(v[kCaptionType]));
    }
    c.fillHeader(*m.mutable_sthdrs());
    // Announcements never disappear; every other message starts its clock.
    if (type != quelnet::E_ANNOUNCEMENTS && c.hooks.stampDisappearTime)
        c.hooks.stampDisappearTime(text(v[kConversation]), messageId, sent);
    yx::platform::console(shape.end);
}

bool chat(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    yx::platform::console(kOneToOne.start);
    // One walk finds all the values; the array holds pointers into the request, so they are to be
    // used while the request is alive and unchanged.
    const auto v = lookUp(r, kOneToOneKeys);
    auto* m = envelope.mutable_stchatreq();
    // Set here and not in fillMessage because the addressee's field differs: sdstmobnu here,
    // sgroupid for a group.
    m->set_sdstmobnu(text(v[kConversation]));
    fillMessage(kOneToOne, c, v, *m);
    return true;
}

bool groupChat(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    yx::platform::console(kGroup.start);
    // With kGroupKeys the conversation slot holds kQZGroupID, which feeds both the addressee and
    // the hook's conversation id.
    const auto v = lookUp(r, kGroupKeys);
    auto* m = envelope.mutable_stgroupchatreq();
    m->set_sgroupid(text(v[kConversation]));
    fillMessage(kGroup, c, v, *m);
    return true;
}

// The one-to-one acknowledgements share one shape: own number, message id,
// the answered transaction id and the code.
template <typename Message>
void fillAnswer(const EncoderContext& c, const YXRequest& r, Message& m) {
    // The transaction id is that of the message being answered, which is why no common header is
    // filled here.
    m.set_ulltransid(u64(r, kQZTransactionId));
    m.set_smobnu(std::string(c.ownNumber));
    m.set_uchatid(str(r, kQZMessageID));
    if (auto code = returnCode(r)) m.set_ret(*code);
}

// `auto` takes in the accessor's type along with the accessor, so a row names only the envelope
// field. It works for messages that have all the setters fillAnswer calls.
template <auto Field>
bool answer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    fillAnswer(c, r, *(envelope.*Field)());
    return true;
}

// The group acknowledgements: the group's id from kQZGroupID.
template <auto Field>
bool groupAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    // The accessor is called once and its message is used for both steps, the shared fields first
    // and the group's id after.
    auto* m = (envelope.*Field)();
    fillAnswer(c, r, *m);
    m->set_sgroupid(str(r, kQZGroupID));
    return true;
}

// 56 names the group under kQZRemoteNumber: the chat object answers from the
// conversation it belongs to.
bool groupChatAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgroupchatres();
    fillAnswer(c, r, *m);
    m->set_sgroupid(str(r, kQZRemoteNumber));
    return true;
}

// Prints its line and leaves the message to groupAnswer. The remote number is read for the console
// alone; the group's id that is sent comes from kQZGroupID.
bool groupDeliveryAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    const std::string remote = str(r, kQZRemoteNumber);
    const std::string id = str(r, kQZMessageID);
    // A missing transaction id is printed as 0; the cast makes the argument match %ld.
    yx::platform::console("E_GROUP_CHAT_DELIVERY_RSP send group id: %s chatId: %s transId: %ld ",
                          remote.c_str(), id.c_str(),
                          static_cast<long>(yx::getInt64(r, kQZTransactionId).value_or(0)));
    return groupAnswer<&quelnet::msg::mutable_stgroupchatdeliveryres>(c, r, envelope);
}

bool delivery(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stchatdeliveryreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    m->set_uchatid(str(r, kQZMessageID));
    // The same timestamp key becomes the delivery time here, the read time in the read receipts
    // and the deletion time in the deletions.
    m->set_udeliverytime(u64(r, kQZTimestamp));
    // A chat message sends kQZReportFlags as reports_req; the receipt sends the same key back as
    // reports_rsp.
    m->set_reports_rsp(static_cast<std::uint32_t>(i32(r, kQZReportFlags)));
    return true;
}

bool read(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stchatreadreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    m->set_uchatid(str(r, kQZMessageID));
    m->set_ureadtime(u64(r, kQZTimestamp));
    return true;
}

// A group receipt names both the group and one number, from kQZGroupID and kQZRemoteNumber; the
// one-to-one receipt has only the number.
bool groupDelivery(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgroupchatdeliveryreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    m->set_uchatid(str(r, kQZMessageID));
    m->set_sdstnumber(str(r, kQZRemoteNumber));
    m->set_udeliverytime(u64(r, kQZTimestamp));
    m->set_reports_rsp(static_cast<std::uint32_t>(i32(r, kQZReportFlags)));
    return true;
}

// Takes the same two ids as groupDelivery but carries no report flags.
bool groupRead(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgroupchatreadreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    m->set_sdstnumber(str(r, kQZRemoteNumber));
    m->set_uchatid(str(r, kQZMessageID));
    m->set_ureadtime(u64(r, kQZTimestamp));
    return true;
}

bool typing(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stistypingreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_bistyping(flag(r, kQZIsTyping));
    // One kind serves both sorts of conversation, so each addressee is set only if its key is
    // there. The keys are not exclusive: with both present, both fields are set.
    if (has(r, kQZRemoteNumber)) m->set_sdstmobnu(str(r, kQZRemoteNumber));
    if (has(r, kQZGroupID)) m->set_sgroupid(str(r, kQZGroupID));
    return true;
}

// Carries only the transaction id and the code: this answer names neither the own number nor a
// message, so the context goes unused.
bool typingAnswer(const EncoderContext&, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stistypingres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    if (auto code = returnCode(r)) m->set_ereturncode(*code);
    return true;
}

bool deletion(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stchatdeletereq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    m->set_schatid(str(r, kQZMessageID));
    m->set_ulldeletetime(u64(r, kQZTimestamp));
    // Written even when false, unlike the flags of a chat message.
    m->set_bisforme(flag(r, kQZbIsForMe));
    return true;
}

// Does not go through fillAnswer: this message has schatid and ereturncode where that one sets
// uchatid and ret, and it adds a phrase.
bool deletionAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stchatdeleteres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    m->set_schatid(str(r, kQZMessageID));
    if (auto code = returnCode(r)) m->set_ereturncode(*code);
    // Sent whatever the code is, even when the code was refused and left unset.
    m->set_sreturnphrase(str(r, kQZReasonPhrase));
    return true;
}

// The one-to-one deletion with the group's id in place of the remote number, framed by two console
// lines.
bool groupDeletion(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    yx::platform::console("enter E_GROUP_CHAT_DELETE_RQT");
    auto* m = envelope.mutable_stgroupchatdeletereq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    m->set_schatid(str(r, kQZMessageID));
    m->set_ulldeletetime(u64(r, kQZTimestamp));
    m->set_bisforme(flag(r, kQZbIsForMe));
    yx::platform::console("end E_GROUP_CHAT_DELETE_RQT");
    return true;
}

// The same fields as deletionAnswer plus the group's id; a field added to one answer probably
// belongs in both.
bool groupDeletionAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgroupchatdeleteres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    m->set_sgroupid(str(r, kQZGroupID));
    m->set_schatid(str(r, kQZMessageID));
    if (auto code = returnCode(r)) m->set_ereturncode(*code);
    m->set_sreturnphrase(str(r, kQZReasonPhrase));
    return true;
}

using M = quelnet::msg;

// The self kinds 319, 321, 323, 331, 333, 335 and the self deletions come only
// from the server: they have no row, so the link refuses them as unhandled.
constexpr std::array kChatRows = {
    EncoderRow{quelnet::E_CHAT_RQT, chat},
    EncoderRow{quelnet::E_CHAT_RSP, answer<&M::mutable_stchatres>},
    EncoderRow{quelnet::E_SELF_CHAT_RSP, answer<&M::mutable_stselfchatres>},
    EncoderRow{quelnet::E_CHAT_DELIVERY_RQT, delivery},
    EncoderRow{quelnet::E_CHAT_DELIVERY_RSP, answer<&M::mutable_stchatdeliveryres>},
    EncoderRow{quelnet::E_SELF_CHAT_DELIVERY_RSP, answer<&M::mutable_stselfchatdeliveryres>},
    EncoderRow{quelnet::E_CHAT_READ_RQT, read},
    EncoderRow{quelnet::E_CHAT_READ_RSP, answer<&M::mutable_stchatreadres>},
    EncoderRow{quelnet::E_SELF_CHAT_READ_RSP, answer<&M::mutable_stselfchatreadres>},
    EncoderRow{quelnet::E_GROUP_CHAT_RQT, groupChat},
    EncoderRow{quelnet::E_GROUP_CHAT_RSP, groupChatAnswer},
    EncoderRow{quelnet::E_SELF_GROUP_CHAT_RSP, groupAnswer<&M::mutable_stselfgroupchatres>},
    EncoderRow{quelnet::E_GROUP_CHAT_DELIVERY_RQT, groupDelivery},
    EncoderRow{quelnet::E_GROUP_CHAT_DELIVERY_RSP, groupDeliveryAnswer},
    EncoderRow{quelnet::E_SELF_GROUP_CHAT_DELIVERY_RSP,
               groupAnswer<&M::mutable_stselfgroupchatdeliveryres>},
    EncoderRow{quelnet::E_GROUP_CHAT_READ_RQT, groupRead},
    EncoderRow{quelnet::E_GROUP_CHAT_READ_RSP, groupAnswer<&M::mutable_stgroupchatreadres>},
    EncoderRow{quelnet::E_SELF_GROUP_CHAT_READ_RSP,
               groupAnswer<&M::mutable_stselfgroupchatreadres>},
    EncoderRow{quelnet::E_IS_TYPING_RQT, typing},
    EncoderRow{quelnet::E_IS_TYPING_RSP, typingAnswer},
    EncoderRow{quelnet::E_CHAT_DELETE_RQT, deletion},
    EncoderRow{quelnet::E_CHAT_DELETE_RSP, deletionAnswer},
    EncoderRow{quelnet::E_GROUP_CHAT_DELETE_RQT, groupDeletion},
    EncoderRow{quelnet::E_GROUP_CHAT_DELETE_RSP, groupDeletionAnswer},
};

}  // namespace

// A view of the constant table, valid for the whole run; a row added there is included without a
// change here.
std::span<const EncoderRow> chatEncoders() {
    return kChatRows;
}

}  // namespace yx::encoder
