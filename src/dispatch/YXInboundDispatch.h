#pragma once
// The inbound dispatch: turns each received frame into one record for one
// receiver.
//
// The link's frame cutter hands every payload with the kind from its frame
// header to the installed handler, on the thread that holds the streams, one
// frame at a time. The handler parses the envelope (a payload that does not
// parse still reaches its kind's case, which then reads empty and zero
// values), logs it with credentials redacted, and by the header's kind builds
// a record and calls one receiver operation synchronously. A receiver that is
// not set, or has gone away, drops the record. No lock is held while a
// receiver runs; a receiver may send requests or restart the link.
//
// Answers meet their requests here, at one door (AnswerDoor.h): before its
// receiver runs, a record of an answer kind takes the request it answers out
// of the registry and carries it to the receiver; no receiver looks a request
// up by its id.

#include <yx/NotificationCenter.h>
#include <yx/Value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class SystemDelegate;
class ContactResponseDelegate;
class NetworkChatDelegate;
class NetworkCallDelegate;
class NetworkSMSDelegate;
class YXNetwork;
class YXIDGenerator;

namespace yx::dispatch {

// Where the records of one frame go, taken from the link for each frame.
struct Receivers {
    std::weak_ptr<SystemDelegate> system;
    std::weak_ptr<ContactResponseDelegate> contact;
    std::weak_ptr<NetworkChatDelegate> chat;
    std::weak_ptr<NetworkCallDelegate> call;
    std::weak_ptr<NetworkSMSDelegate> sms;
    // The link's sendAsyncRequest, for the requests the dispatch sends itself.
    std::function<void(const YXRequest&)> send;
    // Hands the frame of an acknowledgement the dispatch answers itself (the
    // media on/off exchange) to the inbound gate, which alone makes
    // acknowledgements: the layer above installs it. Empty: `send` takes the
    // frame (a test's fake link; the real link refuses it).
    std::function<void(const YXRequest&)> acknowledge;
    // The object of the notifications the dispatch posts (the link), and where
    // they go (null: the default centre).
    const void* link = nullptr;
    yx::platform::NotificationCenter* notificationCenter = nullptr;
    // The registry whose requests the answers end (null: none is ended here).
    YXIDGenerator* registry = nullptr;
};

// Makes the dispatch the link's inbound handler: from then on every received
// frame goes to handleInboundFrame, with `registry` for the answers and
// `acknowledge` (Receivers::acknowledge) for the acknowledgements it sends.
void installInboundDispatch(YXNetwork& network, YXIDGenerator* registry = nullptr,
                            std::function<void(const YXRequest&)> acknowledge = {});

// The installed handler: takes the receivers from the link's delegate
// properties (at each frame) and dispatches.
void handleInboundFrame(YXNetwork& network, std::span<const std::uint8_t> payload,
                        std::int32_t kind, YXIDGenerator* registry = nullptr,
                        const std::function<void(const YXRequest&)>& acknowledge = {});

// Dispatches one frame's payload by its header kind.
void handleAsyncResponse_ofMessageType(const Receivers& receivers,
                                       std::span<const std::uint8_t> payload, std::int32_t kind);

// Whether the dispatch has a case for the kind (receiver, own handling, or
// accepted and ignored); every other kind is logged as unhandled.
bool isHandledKind(std::int32_t kind);

}  // namespace yx::dispatch
