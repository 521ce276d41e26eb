#pragma once
// Delivers a wire record (WireRecord.h) through the SDK's real inbound dispatch,
// as the link hands it a received frame: the kind's decoder builds the record,
// the answer door meets it with its request, and the receiver gets it. Only for
// test programs that link the dispatch.

#include "dispatch/YXInboundDispatch.h"
#include "support/WireRecord.h"

#include <cstdint>
#include <span>
#include <string>

namespace yx::test {

inline void deliverThroughDispatch(const yx::dispatch::Receivers& receivers,
                                   const WireRecord& record) {
    const std::string bytes = record.payload();
    yx::dispatch::handleAsyncResponse_ofMessageType(
        receivers, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        record.kind());
}

}  // namespace yx::test
