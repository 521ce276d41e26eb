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
    std::uint32_t n = 0;
    for (unsigned char ch : utf8) {
        if ((ch & 0xC0) == 0x80) continue;  // continuation byte
        n += ch >= 0xF0 ? 2 : 1;            // four-byte sequences need a surrogate pair
    }
    return n;
}

bool chat(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    yx::platform::console("sendAsyncRequest   E_CHAT_RQT starting point");
    auto* m = envelope.mutable_stchatreq();
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    m->set_uchatid(str(r, kQZMessageID));
    m->set_useqnum(u64(r, kQZSequenceNumber));
    m->set_usendtime(u64(r, kQZTimestamp));
    if (auto t = yx::wire::checkedEnum<quelnet::chatType>(quelnet::chatType_IsValid,
                                                          i32(r, kQZChatType), kQZChatType))
        m->set_stchattype(*t);
    m->set_reports_req(static_cast<std::uint32_t>(i32(r, kQZReportFlags)));
    if (flag(r, kQZisReply)) {
        yx::platform::console("I am in KQZReply");
        m->set_soldchatid(str(r, kQZOldChatId));
        m->set_bisreply(true);
    }
    if (flag(r, kQZisForwarded)) {
        yx::platform::console("I am in KQZForward");
        m->set_bisforward(true);
    }
    if (flag(r, kQZisEdit)) {
        yx::platform::console("I am in KQZEdit");
        m->set_bisedit(true);
    }
    yx::platform::console("sendAsyncRequest   E_CHAT_RQT starting updateion point end");
    const std::string body = str(r, kQZChatMessage);
    m->set_datalen(utf16Length(body));
    m->set_data(body);
    if (has(r, kQZThumbnailUrl)) m->set_sthumbnailurl(str(r, kQZThumbnailUrl));
    if (has(r, kQZContentType)) m->set_scontenttype(str(r, kQZContentType));
    if (has(r, kQZFileName)) m->set_sfilename(str(r, kQZFileName));
    if (has(r, kQZFileSize)) m->set_ufilesize(static_cast<std::uint32_t>(i32(r, kQZFileSize)));
    if (has(r, kQZCaptionMessage)) {
        m->set_scaption(str(r, kQZCaptionMessage));
        m->set_scaptioncontenttype(str(r, kQZCaptionContentType));
    }
    *m->mutable_sthdrs() = c.header;
    // Announcements never disappear; every other message starts its clock.
    if (i32(r, kQZChatType) != quelnet::E_ANNOUNCEMENTS && c.hooks.stampDisappearTime)
        c.hooks.stampDisappearTime(str(r, kQZRemoteNumber), str(r, kQZMessageID),
                                   yx::getInt64(r, kQZTimestamp).value_or(0));
    yx::platform::console("sendAsyncRequest   E_CHAT_RQT end");
    return true;
}

constexpr std::array kRows = {
    EncoderRow{quelnet::E_CHAT_RQT, chat},
};

}  // namespace

std::span<const EncoderRow> chatEncoders() {
    return kRows;
}

}  // namespace yx::encoder
