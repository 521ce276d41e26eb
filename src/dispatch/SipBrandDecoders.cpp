// SIP registration and brand records.

#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <array>
#include <cstdint>

namespace yx::dispatch {
namespace {

YXResponse registerSipUser(const quelnet::msg& envelope, std::int32_t) {
    const auto& m = envelope.stregistersipuserres();
    return RecordBuilder()
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .put(kQZTransactionId, m.ulltransid())
        .text(kANBalanceUrl, m.sbalanceurl())
        .take();
}

// The dispatch routes the record by the same register flag: register events to
// the client, the others to the call sessions, which find their call by
// kQZStreamID.
YXResponse sipUserEvent(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsipusereventreq();
    YXResponse record =
        RecordBuilder()
            .put(kQZMessageType, kind)
            .put(kQZTransactionId, static_cast<std::int64_t>(m.sthdrs().ulltransid()))
            .text(kQZSIPEvent, m.seventname())
            .put(kQZSIPEventCode, static_cast<std::int32_t>(m.seventcode()))
            .put(kQZIsRegisterEvent, m.sregisterevent())
            .take();
    if (m.has_scallid() && isValidUtf8(m.scallid())) record[kQZStreamID] = m.scallid();
    return record;
}

YXResponse brandName(const quelnet::msg& envelope, std::int32_t) {
    const auto& m = envelope.stgetbrandnameres();
    return RecordBuilder()
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .put(kQZTransactionId, m.ulltransid())
        .text(kQZBrandPin, m.sbrandpin())
        .text(kANBrandName, m.sbrandname())
        .take();
}

// A later entry of the same name replaces the earlier one; an unreadable value
// removes its name altogether, and an unreadable name leaves its entry out.
YXResponse brandUrls(const quelnet::msg& envelope, std::int32_t) {
    const auto& m = envelope.stgetbrandpinurlsres();
    yx::Dictionary urls;
    for (const auto& entry : m.sbrandpinurls()) {
        if (!isValidUtf8(entry.sname())) continue;
        if (isValidUtf8(entry.svalue()))
            urls[entry.sname()] = entry.svalue();
        else
            urls.erase(entry.sname());
    }
    return RecordBuilder()
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .put(kQZTransactionId, m.ulltransid())
        .text(kQZBrandPin, m.sbrandpin())
        .put(kANBrandUrls, std::move(urls))
        .take();
}

constexpr std::array kSipBrandRows = {
    DecoderRow{quelnet::E_REGISTER_SIP_USER_RSP, registerSipUser},
    DecoderRow{quelnet::E_SIP_USER_EVENT_RQT, sipUserEvent},
    DecoderRow{quelnet::E_GET_BRAND_NAME_RSP, brandName},
    DecoderRow{quelnet::E_GET_BRAND_PIN_URLS_RSP, brandUrls},
};

}  // namespace

std::span<const DecoderRow> sipBrandDecoders() {
    return kSipBrandRows;
}

}  // namespace yx::dispatch
