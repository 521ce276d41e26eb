// A call's media on/off exchange, which the dispatch answers itself.

#include "dispatch/MediaOnOff.h"

#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>
#include <YXNotifications.h>
#include <yx/Log.h>

#include "quelnet_client_message.pb.h"

#include <string>

namespace yx::dispatch {
namespace {

// Every reply built by replyTo carries this value; no path here answers with another code.
constexpr std::int32_t kReturnCodeOk = 1;

// 349 and 351 share one layout.
template <typename Message>
YXRequest replyTo(const Message& m, std::int32_t replyKind) {
    // The unsigned wire id is stored as std::int64_t. The bits are kept, so an id above 2^63 - 1
    // shows as negative in the request.
    return RecordBuilder()
        .put(kQZMessageType, replyKind)
        .put(kQZTransactionId, static_cast<std::int64_t>(m.sthdrs().ulltransid()))
        .text(kQZCallID, m.scallid())
        .put(kQZReturnCode, kReturnCodeOk)
        .take();
}

// Both handlers use this, so kQZIsRemoteNumber is true for either notification. The switch goes in
// as the integer 1 or 0, not as a bool.
template <typename Message>
Dictionary muteUserInfo(const Message& m) {
    return RecordBuilder()
        .text(kQZDestNumber, m.sthdrs().smobnu())
        .put(kQZIsRemoteNumber, true)
        .text(kQZMuteCallId, m.scallid())
        .put(kQZMute, static_cast<std::int32_t>(m.boption() ? 1 : 0))
        .put(kQZMediaType, static_cast<std::int32_t>(m.emediatype()))
        .take();
}

void send(const Receivers& receivers, const YXRequest& request) {
    // With no send callback the request is dropped silently.
    if (receivers.send) receivers.send(request);
}

// Through the inbound gate, the one maker of acknowledgements.
void acknowledge(const Receivers& receivers, const YXRequest& reply) {
    // Without a gate the reply still goes out through the plain send path.
    if (receivers.acknowledge)
        receivers.acknowledge(reply);
    else
        send(receivers, reply);
}

// Falls back to the default center, so callers get a usable reference even when the receivers name
// none.
platform::NotificationCenter& centerOf(const Receivers& receivers) {
    return receivers.notificationCenter ? *receivers.notificationCenter
                                        : platform::NotificationCenter::defaultCenter();
}

}  // namespace

void mediaOnOffRequest(const Receivers& receivers, const quelnet::msg& envelope, std::int32_t) {
    YX_LOG("::VUDEVE:: Remote E_DIRECT_AV_CALL_MEDIA_ON_OFF_RQT");
    const auto& request = envelope.stdirectavcallmediaonoffreq();
    YX_LOG("::VUDEVE:: Mute Bool option %d", request.boption() ? 1 : 0);

    // The reply is handed over first, before the notification is queued and the 351 is built.
    acknowledge(receivers, replyTo(request, quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_RSP));
    YX_LOG("::VUDEVE:: Remote mute received");

    // Posted from the main queue, so it may come before or after the sends below.
    platform::Notification note{kYXMuteNotification, receivers.link, muteUserInfo(request)};
    centerOf(receivers).postOnMain(std::move(note));

    // Built by hand because replyTo would add a transaction id and a return code. It hands the
    // peer's own switch back: with boption true, kQZBoolType is true here while the notification's
    // kQZMute is 1.
    const YXRequest acknowledgement =
        RecordBuilder()
            .put(kQZMessageType,
                 static_cast<std::int32_t>(quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_ACK_RQT))
            .text(kQZRemoteNumber, request.sthdrs().smobnu())
            .put(kQZMediaType, static_cast<std::int32_t>(request.emediatype()))
            .text(kQZCallID, request.scallid())
            .put(kQZBoolType, request.boption())
            .take();
    YX_LOG("::VUDEVE:: Mute Request %s", describe(acknowledgement, isSecretRequestKey).c_str());
    send(receivers, acknowledgement);
}

// Uses neither receivers nor envelope, so its parameters are unnamed.
void mediaOnOffResponse(const Receivers&, const quelnet::msg&, std::int32_t) {
    YX_LOG("::VUDEVE:: Received MUTE Response ::VUDEVE::");
}

void mediaOnOffAcknowledgement(const Receivers& receivers, const quelnet::msg& envelope,
                               std::int32_t) {
    YX_LOG("::VUDEVE:: Received MUTE Acknowledgement Response ::VUDEVE::");
    const auto& acknowledgement = envelope.stdirectavcallmediaonoffackreq();
    // Replies before posting. The post below runs on this thread, so in the other order the reply
    // would wait for the observers to finish.
    acknowledge(receivers,
                replyTo(acknowledgement, quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_ACK_RSP));
    centerOf(receivers).post(kYXMuteAcknowledgementNotification, receivers.link,
                             muteUserInfo(acknowledgement));
}

}  // namespace yx::dispatch
