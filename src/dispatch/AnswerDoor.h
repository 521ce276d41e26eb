#pragma once
// The one door where an answer meets its request.
//
// For each record of an answer kind (AnswerKinds.h) the inbound dispatch asks
// the registry for the request under the record's transaction id; the request
// is taken out only when the record's kind answers its kind and the record
// names the same group, message or call where both name one. The request goes
// to the receiver inside the record (answeredRequest below), without its
// completion handler, which goes beside the record (Answer.h): move-only, the
// receiver calls it once (one it leaves uncalled gets the registry's timeout
// error). A record that meets no request is a push; of a kind that is only
// ever an answer, it answers nothing of ours and the dispatch drops it.
//
// Only the inbound dispatch passes through the door: its functions need a Key,
// which only the dispatch's frame handler can make. Receivers never ask the
// registry: its id look-up and removal are private to it and to this door.

#include "dispatch/Answer.h"
#include "link/YXIDGenerator.h"

#include <yx/Value.h>

#include <cstdint>
#include <optional>
#include <span>

struct AnswerDoorTestPeer;

namespace yx::dispatch {

struct Receivers;
void handleAsyncResponse_ofMessageType(const Receivers& receivers,
                                       std::span<const std::uint8_t> payload, std::int32_t kind);

// The record key under which the door hands a receiver the request its answer
// met. Only the door puts it; decoders never read it from the wire.
inline constexpr char kAnsweredRequestKey[] = "yx.AnsweredRequest";
// The record key under which the door hands a receiver the request of ours
// that a pushed record echoes (the service's notice of our own deletion of a
// group); the request stays registered for its answer.
inline constexpr char kEchoedRequestKey[] = "yx.EchoedRequest";

// The request `record` answers, as the door took it out of the registry
// (without its completion handler: that goes beside the record, in the
// Answer); null for a pushed record and for an answer that met no request of ours.
const YXRequest* answeredRequest(const YXResponse& record);

// The request of ours that a pushed record echoes (kEchoedRequestKey), without
// its completion handler, or null.
const YXRequest* echoedRequest(const YXResponse& record);

// The record as the host may see it: the request it carries (its secrets
// among them) left out. What leaves the SDK (a handler's response, a
// notification) goes through here.
YXResponse withoutRequest(YXResponse record);

class AnswerDoor {
  public:
    // What passing the door takes: made only by the dispatch's frame handler
    // (and the door's test peer), never copied, so no receiver can meet an
    // answer with a request by itself.
    class Key {
      public:
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;

      private:
        Key() = default;
        friend void handleAsyncResponse_ofMessageType(const Receivers&,
                                                      std::span<const std::uint8_t>, std::int32_t);
        friend struct ::AnswerDoorTestPeer;
    };

    // Takes the request `record` (of `kind`) answers out of `registry`, with
    // its completion beside it; nothing when it answers none. Nothing changes
    // for a pushed kind.
    static std::optional<YXIDGenerator::Answered> take(const Key&, YXIDGenerator* registry,
                                                       const YXResponse& record, std::int32_t kind);
    // Puts the request into the record, for its receiver.
    static void attach(const Key&, YXResponse& record, const YXRequest& request);
    // take(), attach() and the completion beside the record (for an echo
    // kind, the echoed request instead): true when the record met its request.
    static bool meet(const Key&, YXIDGenerator* registry, Answer& answer, std::int32_t kind);
};

}  // namespace yx::dispatch
