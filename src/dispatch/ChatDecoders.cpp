// Chat records: messages, receipts, typing and deletions, one-to-one, in
// groups and as copies of the user's own actions on another device.
//
// Keys go in in a fixed order (RecordBuilder): numbers first, then the keys
// that route the record (numbers, group), then the other texts. A text that is
// not valid UTF-8 leaves only its own key out: the record still reaches its
// conversation, which stores and acknowledges what it can.

#include "link/ConsoleKeys.h"
#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>
#include <yx/Platform.h>

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

std::int32_t bit(bool v) {
    return v ? 1 : 0;
}

RecordBuilder started(std::int32_t kind) {
    RecordBuilder b(RecordBuilder::BadText::skipsKey);
    b.put(kQZMessageType, kind);
    return b;
}

// --- Messages (9, 55, 319, 331) ----------------------------------------------

enum class Variant { oneToOne, group, self, selfGroup };

template <typename Message>
YXResponse message(const Message& m, std::int32_t kind, Variant v) {
    RecordBuilder b = started(kind);
    b.put(kQZTransactionId, i64(m.sthdrs().ulltransid()))
        .put(kQZSequenceNumber, i64(m.useqnum()))
        .put(kQZTimestamp, i64(m.usendtime()))
        .put(kQZChatType, static_cast<std::int32_t>(m.stchattype()))
        .put(kQZReportFlags, i32(m.reports_req()));
    if constexpr (std::is_same_v<Message, quelnet::chatReq>) {
        if (v == Variant::self) {
            b.text(kQZSourceNumber, m.sthdrs().smobnu()).text(kQZRemoteNumber, m.sdstmobnu());
        } else {
            b.text(kQZRemoteNumber, m.sthdrs().smobnu());
        }
    } else {
        b.text(kQZRemoteNumber, m.sthdrs().smobnu()).text(kQZGroupID, m.sgroupid());
    }
    b.text(kQZMessageID, m.uchatid()).text(kQZChatMessage, m.data());

    // The one-to-one message tests each flag's value, the others its presence.
    const bool byValue = v == Variant::oneToOne;
    const auto flagged = [&](bool present, bool value) { return byValue ? value : present; };
    const auto flagBlock = [&](const char* key, bool value) {
        b.text(kQZOldChatId, m.soldchatid()).put(key, bit(value));
    };
    if (flagged(m.has_bisreply(), m.bisreply())) flagBlock(kQZisReply, m.bisreply());
    if (flagged(m.has_bisforward(), m.bisforward())) flagBlock(kQZisForwarded, m.bisforward());
    if (flagged(m.has_bisedit(), m.bisedit())) flagBlock(kQZisEdit, m.bisedit());
    if (v == Variant::oneToOne || v == Variant::self)
        yx::platform::console("handleAsyncResponse  E_CHAT_RQT middle point");

    if (m.has_sfilename()) b.text(kQZFileName, m.sfilename());
    if (m.has_sthumbnailurl()) b.text(kQZThumbnailUrl, m.sthumbnailurl());
    if (m.has_scontenttype()) b.text(kQZContentType, m.scontenttype());
    if (m.has_ufilesize()) b.put(kQZFileSize, i32(m.ufilesize()));
    // A caption counts only with its content type; own group copies carry none.
    if (v != Variant::selfGroup && m.has_scaptioncontenttype())
        b.text(kQZCaptionMessage, m.scaption())
            .text(kQZCaptionContentType, m.scaptioncontenttype());
    return b.take();
}

YXResponse chat(const quelnet::msg& e, std::int32_t kind) {
    yx::platform::console("handleAsyncResponse  E_CHAT_RQT starting point");
    YXResponse record = message(e.stchatreq(), kind, Variant::oneToOne);
    // Message texts and names are private: the line shows the keys, not the words.
    yx::platform::console("chatRequest  %s", yx::describe(record, yx::isConsolePrivateKey).c_str());
    return record;
}

YXResponse groupChat(const quelnet::msg& e, std::int32_t kind) {
    return message(e.stgroupchatreq(), kind, Variant::group);
}

YXResponse selfChat(const quelnet::msg& e, std::int32_t kind) {
    return message(e.stselfchatreq(), kind, Variant::self);
}

YXResponse selfGroupChat(const quelnet::msg& e, std::int32_t kind) {
    return message(e.stselfgroupchatreq(), kind, Variant::selfGroup);
}

// --- Answers to the user's own requests ---------------------------------------

// 10: the answering number, the code, the transaction and the message.
YXResponse chatAnswer(const quelnet::msg& e, std::int32_t kind) {
    yx::platform::console("handleAsyncResponse  E_CHAT_RSP start point");
    const auto& m = e.stchatres();
    RecordBuilder b = started(kind);
    b.put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .put(kQZTransactionId, m.ulltransid())
        .text(kQZRemoteNumber, m.smobnu())
        .text(kQZMessageID, m.uchatid());
    return b.take();
}

// 12, 14: the receipt answers carry no message id.
template <auto Field>
YXResponse receiptAnswer(const quelnet::msg& e, std::int32_t kind) {
    const auto& m = (e.*Field)();
    RecordBuilder b = started(kind);
    b.put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .put(kQZTransactionId, m.ulltransid())
        .text(kQZRemoteNumber, m.smobnu());
    return b.take();
}

// 56, 58, 60: the group answers name the group and the message.
template <auto Field>
YXResponse groupAnswer(const quelnet::msg& e, std::int32_t kind) {
    const auto& m = (e.*Field)();
    if (kind == quelnet::E_GROUP_CHAT_DELIVERY_RSP)
        yx::platform::console("E_GROUP_CHAT_DELIVERY_RSP recieve group id: %s  mobile: %s ",
                              yx::escapedForLog(m.sgroupid()).c_str(),
                              yx::escapedForLog(m.smobnu()).c_str());
    RecordBuilder b = started(kind);
    b.put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .put(kQZTransactionId, m.ulltransid())
        .text(kQZRemoteNumber, m.smobnu())
        .text(kQZGroupID, m.sgroupid())
        .text(kQZMessageID, m.uchatid());
    return b.take();
}

// --- Receipts from peers and own devices --------------------------------------

// 11, 13: the sender from the header.
template <auto Field>
YXResponse receipt(const quelnet::msg& e, std::int32_t kind) {
    const auto& m = (e.*Field)();
    std::uint64_t time;
    if constexpr (requires { m.udeliverytime(); })
        time = m.udeliverytime();
    else
        time = m.ureadtime();
    RecordBuilder b = started(kind);
    b.put(kQZTransactionId, i64(m.sthdrs().ulltransid()))
        .put(kQZTimestamp, i64(time))
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .text(kQZMessageID, m.uchatid());
    return b.take();
}

// 321, 323: the user's own receipt from another device names the peer it went
// to; the header is the device that sent it.
template <auto Field>
YXResponse selfReceipt(const quelnet::msg& e, std::int32_t kind) {
    const auto& m = (e.*Field)();
    std::uint64_t time;
    if constexpr (requires { m.udeliverytime(); })
        time = m.udeliverytime();
    else
        time = m.ureadtime();
    RecordBuilder b = started(kind);
    b.put(kQZTransactionId, i64(m.sthdrs().ulltransid()))
        .put(kQZTimestamp, i64(time))
        .text(kQZSourceNumber, m.sthdrs().smobnu())
        .text(kQZRemoteNumber, m.sdstmobnu())
        .text(kQZMessageID, m.uchatid());
    return b.take();
}

// 57, 59, 333, 335: group receipts, the member from the header.
template <auto Field>
YXResponse groupReceipt(const quelnet::msg& e, std::int32_t kind) {
    const auto& m = (e.*Field)();
    std::uint64_t time;
    if constexpr (requires { m.udeliverytime(); })
        time = m.udeliverytime();
    else
        time = m.ureadtime();
    RecordBuilder b = started(kind);
    b.put(kQZTransactionId, i64(m.sthdrs().ulltransid()))
        .put(kQZTimestamp, i64(time))
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .text(kQZGroupID, m.sgroupid())
        .text(kQZMessageID, m.uchatid());
    return b.take();
}

// --- Typing and deletions -----------------------------------------------------

// 307: the dispatch picks the receiver by the group id; an empty or unreadable
// one is no group.
YXResponse typing(const quelnet::msg& e, std::int32_t kind) {
    const auto& m = e.stistypingreq();
    RecordBuilder b = started(kind);
    b.put(kQZTransactionId, i64(m.sthdrs().ulltransid()))
        .put(kQZIsTyping, m.bistyping())
        .text(kQZRemoteNumber, m.sthdrs().smobnu());
    if (m.has_sgroupid() && !m.sgroupid().empty() && isValidUtf8(m.sgroupid()))
        b.text(kQZGroupID, m.sgroupid());
    return b.take();
}

YXResponse deletion(const quelnet::msg& e, std::int32_t kind) {
    yx::platform::console("E_CHAT_DELETE_RQT  receiver ");
    const auto& m = e.stchatdeletereq();
    RecordBuilder b = started(kind);
    b.put(kQZTransactionId, m.sthdrs().ulltransid())
        .put(kQZTimestamp, i64(m.ulldeletetime()))
        .put(kQZbIsForMe, bit(m.bisforme()))
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .text(kQZMessageID, m.schatid());
    return b.take();
}

YXResponse deletionAnswer(const quelnet::msg& e, std::int32_t kind) {
    yx::platform::console("E_CHAT_DELETE_RSP  receiver ");
    const auto& m = e.stchatdeleteres();
    RecordBuilder b = started(kind);
    b.put(kQZTransactionId, m.ulltransid())
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ereturncode()))
        .text(kQZRemoteNumber, m.smobnu())
        .text(kQZMessageID, m.schatid())
        .text(kQZReasonPhrase, m.sreturnphrase());
    return b.take();
}

YXResponse groupDeletion(const quelnet::msg& e, std::int32_t kind) {
    yx::platform::console("E_GROUP_CHAT_DELETE_RQT  receiver ");
    const auto& m = e.stgroupchatdeletereq();
    RecordBuilder b = started(kind);
    b.put(kQZTransactionId, m.sthdrs().ulltransid())
        .put(kQZTimestamp, i64(m.ulldeletetime()))
        .put(kQZbIsForMe, bit(m.bisforme()))
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .text(kQZGroupID, m.sgroupid())
        .text(kQZMessageID, m.schatid());
    return b.take();
}

YXResponse groupDeletionAnswer(const quelnet::msg& e, std::int32_t kind) {
    yx::platform::console("E_GROUP_CHAT_DELETE_RSP ");
    const auto& m = e.stgroupchatdeleteres();
    RecordBuilder b = started(kind);
    b.put(kQZTransactionId, m.ulltransid())
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ereturncode()))
        .text(kQZRemoteNumber, m.smobnu())
        .text(kQZGroupID, m.sgroupid())
        .text(kQZMessageID, m.schatid())
        .text(kQZReasonPhrase, m.sreturnphrase());
    return b.take();
}

using M = quelnet::msg;

// 308 has no row: the dispatch accepts and ignores it. The own-device answers
// (320, 322, 324, 332, 334, 336) and own deletions (363, 364, 377, 378) never
// arrive and stay unhandled.
constexpr std::array kChatRows = {
    DecoderRow{quelnet::E_CHAT_RQT, chat},
    DecoderRow{quelnet::E_CHAT_RSP, chatAnswer},
    DecoderRow{quelnet::E_CHAT_DELIVERY_RQT, receipt<&M::stchatdeliveryreq>},
    DecoderRow{quelnet::E_CHAT_DELIVERY_RSP, receiptAnswer<&M::stchatdeliveryres>},
    DecoderRow{quelnet::E_CHAT_READ_RQT, receipt<&M::stchatreadreq>},
    DecoderRow{quelnet::E_CHAT_READ_RSP, receiptAnswer<&M::stchatreadres>},
    DecoderRow{quelnet::E_GROUP_CHAT_RQT, groupChat},
    DecoderRow{quelnet::E_GROUP_CHAT_RSP, groupAnswer<&M::stgroupchatres>},
    DecoderRow{quelnet::E_GROUP_CHAT_DELIVERY_RQT, groupReceipt<&M::stgroupchatdeliveryreq>},
    DecoderRow{quelnet::E_GROUP_CHAT_DELIVERY_RSP, groupAnswer<&M::stgroupchatdeliveryres>},
    DecoderRow{quelnet::E_GROUP_CHAT_READ_RQT, groupReceipt<&M::stgroupchatreadreq>},
    DecoderRow{quelnet::E_GROUP_CHAT_READ_RSP, groupAnswer<&M::stgroupchatreadres>},
    DecoderRow{quelnet::E_IS_TYPING_RQT, typing},
    DecoderRow{quelnet::E_SELF_CHAT_RQT, selfChat},
    DecoderRow{quelnet::E_SELF_CHAT_DELIVERY_RQT, selfReceipt<&M::stselfchatdeliveryreq>},
    DecoderRow{quelnet::E_SELF_CHAT_READ_RQT, selfReceipt<&M::stselfchatreadreq>},
    DecoderRow{quelnet::E_SELF_GROUP_CHAT_RQT, selfGroupChat},
    DecoderRow{quelnet::E_SELF_GROUP_CHAT_DELIVERY_RQT,
               groupReceipt<&M::stselfgroupchatdeliveryreq>},
    DecoderRow{quelnet::E_SELF_GROUP_CHAT_READ_RQT, groupReceipt<&M::stselfgroupchatreadreq>},
    DecoderRow{quelnet::E_CHAT_DELETE_RQT, deletion},
    DecoderRow{quelnet::E_CHAT_DELETE_RSP, deletionAnswer},
    DecoderRow{quelnet::E_GROUP_CHAT_DELETE_RQT, groupDeletion},
    DecoderRow{quelnet::E_GROUP_CHAT_DELETE_RSP, groupDeletionAnswer},
};

}  // namespace

std::span<const DecoderRow> chatDecoders() {
    return kChatRows;
}

}  // namespace yx::dispatch
