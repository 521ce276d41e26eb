#pragma once
// An acknowledgement of a pushed record, ready to go out. Only the inbound
// gate (store/InboundGate.h) makes one, once everything the record needed is
// stored; the link sends it with sendAcknowledgement, and its plain send of a
// request refuses every acknowledgement kind. So a handler that builds an
// acknowledgement frame beside the gate has nothing that sends it: the frame
// does not become an Acknowledgement outside the gate, and a raw send of it is
// refused (and logged) at the first test.
//
// The gate lives above the link; it is named here by declaration only, so
// that the link includes nothing of the store.

#include <yx/Value.h>

#include "proto/KindTable.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace yx {

namespace store {
template <class Target>
class InboundGate;
}  // namespace store

class Acknowledgement {
  public:
    Acknowledgement(Acknowledgement&&) = default;
    Acknowledgement& operator=(Acknowledgement&&) = default;
    Acknowledgement(const Acknowledgement&) = delete;
    Acknowledgement& operator=(const Acknowledgement&) = delete;

    // The frame's content, as the encoders read it (its kind, the echoed
    // transaction id, what it names).
    [[nodiscard]] const YXRequest& frame() const { return frame_; }

  private:
    template <class Target>
    friend class store::InboundGate;
    explicit Acknowledgement(YXRequest frame) : frame_(std::move(frame)) {}

    YXRequest frame_;
};

// Hands an acknowledgement to the link (its sendAcknowledgement).
using AcknowledgementSender = std::function<void(const Acknowledgement&)>;

// Where acknowledgements go: `acknowledge` (the link's sendAcknowledgement);
// without one, `send` takes the frame (a test's fake link, which takes every
// frame). Also the gate's target where only an acknowledgement goes out.
struct AcknowledgementRoute {
    AcknowledgementSender acknowledge;
    std::function<void(const YXRequest&)> send;

    void sendAcknowledgement(const Acknowledgement& acknowledgement) const {
        if (acknowledge)
            acknowledge(acknowledgement);
        else if (send)
            send(acknowledgement.frame());
    }
};

// Whether a frame of `kind` acknowledges (answers) a pushed record: every
// answer kind of the schema, which numbers each answer as its request plus
// one, so answers are its even kinds. The SDK sends these only as
// acknowledgements, through the gate.
[[nodiscard]] constexpr bool isAcknowledgementKind(std::int32_t kind) {
    return kind > 0 && kind < wire::kKindCount && kind % 2 == 0;
}

}  // namespace yx
