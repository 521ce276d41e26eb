// History pages and SMS records.
//
// Text fields go into the records byte for byte: an SMS or a history entry
// with a bad byte is still stored and acknowledged rather than cut short.

#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

// History pages hold their transaction id signed.
constexpr unsigned kPage = key::kind | key::signedId | key::eReturnCode;

YXResponse chatEntry(const quelnet::chatHistory& e) {
    YXResponse r;
    r[kQZMessageID] = e.schatid();
    r[kQZSourceNumber] = e.ssrcmobnu();
    r[kQZRemoteNumber] = e.sdstmobnu();
    r[kQZSequenceNumber] = i64(e.ullseqnum());
    r[kQZTimestamp] = i64(e.ullmessagetime());
    r[kQZChatType] = static_cast<std::int32_t>(e.echattype());
    r[kQZReportFlags] = i32(e.ureportsreq());
    r[kQZChatMessage] = e.sdata();
    r[kQZDirection] = static_cast<std::int32_t>(e.edirection());
    r[kQZDeliveryStatus] = static_cast<std::int32_t>(e.estatus());
    r[kQZDeliveryTime] = i64(e.ulldeliverytime());
    r[kQZDisplayedTime] = i64(e.ullreadtime());
    if (e.has_scontenttype()) r[kQZContentType] = e.scontenttype();
    if (e.has_sthumbnailurl()) r[kQZThumbnailUrl] = e.sthumbnailurl();
    if (e.has_sgroupid()) r[kQZGroupID] = e.sgroupid();
    if (e.has_sfilename()) r[kQZFileName] = e.sfilename();
    if (e.has_ufilesize()) r[kQZFileSize] = i32(e.ufilesize());
    return r;
}

YXResponse callEntry(const quelnet::callHistory& e) {
    YXResponse r;
    r[kQZCallID] = e.scallid();
    r[kQZSourceNumber] = e.ssrcmobnu();
    r[kQZRemoteNumber] = e.sdstmobnu();
    r[kQZCallType] = static_cast<std::int64_t>(e.ecalltype());  // the one 64-bit enum key
    r[kQZDirection] = static_cast<std::int32_t>(e.edirection());
    r[kQZCallStatus] = static_cast<std::int32_t>(e.estatus());
    r[kQZStartTime] = i64(e.ullstarttime());
    r[kQZEndTime] = i64(e.ullendtime());
    if (e.has_ullanswertime()) r[kQZAnswerTime] = i64(e.ullanswertime());
    return r;
}

// An SMS-history entry has no send time.
YXResponse smsEntry(const quelnet::smsHistory& e) {
    YXResponse r;
    r[kSMSID] = e.ssmsid();
    r[kQZSourceNumber] = e.ssrcmobnu();
    r[kQZRemoteNumber] = e.sdstmobnu();
    r[kQZSMSMessage] = e.smessage();
    r[kQZDirection] = static_cast<std::int32_t>(e.edirection());
    r[kQZDeliveryStatus] = std::int32_t{e.bmessagestatus() ? 1 : 0};
    r[kQZDeliveryTime] = i64(e.ulldeliverytime());
    return r;
}

// A page: the shared keys, its size, its total and its entries in order.
template <typename Page, typename Entries, typename Entry>
YXResponse page(const Page& m, std::int32_t kind, std::uint32_t pageSize, std::uint32_t total,
                const Entries& entries, Entry entry) {
    YXResponse record;
    putCommonKeys(m, kPage, kind, record);
    record[kQZPageSize] = i32(pageSize);
    record[kQZCount] = i32(total);
    yx::List list;
    list.reserve(static_cast<std::size_t>(entries.size()));
    for (const auto& e : entries) list.emplace_back(entry(e));
    record[kQZList] = std::move(list);
    return record;
}

YXResponse chatHistoryPage(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stgetchathistorylistres();
    return page(m, kind, m.spagesize(), m.stotalnumberofentries(), m.stchathistorylist(),
                chatEntry);
}

YXResponse callHistoryPage(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stgetcallhistorylistres();
    return page(m, kind, m.spagesize(), m.stotalnumberofentries(), m.stcallhistorylist(),
                callEntry);
}

YXResponse smsHistoryPage(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stgetsmshistorylistres();
    return page(m, kind, m.upagesize(), m.utotalnumberofentries(), m.stsmshistorylist(), smsEntry);
}

// An SMS for the user: the header names its sender. The old id and the number
// it was sent from are always put, empty when the frame lacks them.
YXResponse incomingSms(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsmsreq();
    YXResponse r;
    putCommonKeys(m, key::kind | key::signedHeaderId, kind, r);
    r[kQZSourceNumber] = m.sthdrs().smobnu();
    r[kSMSID] = m.ssmsid();
    r[kQZTimestamp] = i64(m.ullsenttime());
    r[kQZRemoteNumber] = m.sdstmobnu();
    r[kOldSMSID] = m.soldsmsid();
    r[kQZDirection] = static_cast<std::int32_t>(m.edirection());
    r[kQZSMSMessage] = m.smessage();
    r[kSMSFromNumber] = m.sfromnumber();
    return r;
}

// The answer to an SMS the user sent names the answering number.
YXResponse smsAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsmsres();
    YXResponse r;
    putCommonKeys(m, key::kind | key::id | key::eReturnCode, kind, r);
    r[kQZRemoteNumber] = m.smobnu();
    r[kSMSID] = m.ssmsid();
    return r;
}

// A status names its sender, from the header.
YXResponse smsStatus(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsmsstatusreq();
    YXResponse r;
    putCommonKeys(m, key::kind | key::headerId, kind, r);
    r[kQZRemoteNumber] = m.sthdrs().smobnu();
    r[kQZDirection] = static_cast<std::int32_t>(m.edirection());
    r[kSMSID] = m.ssmsid();
    return r;
}

constexpr std::array kHistorySmsRows = {
    DecoderRow{quelnet::E_GET_CHAT_HISTORY_LIST_RSP, chatHistoryPage},
    DecoderRow{quelnet::E_GET_CALL_HISTORY_LIST_RSP, callHistoryPage},
    DecoderRow{quelnet::E_GET_SMS_HISTORY_LIST_RSP, smsHistoryPage},
    DecoderRow{quelnet::E_SMS_RQT, incomingSms},
    DecoderRow{quelnet::E_SMS_RSP, smsAnswer},
    DecoderRow{quelnet::E_SMS_STATUS_RQT, smsStatus},
};

}  // namespace

std::span<const DecoderRow> historySmsDecoders() {
    return kHistorySmsRows;
}

}  // namespace yx::dispatch
