#pragma once
// The media on/off exchange of a call, which the dispatch answers itself
// without any call object:
//   349 the peer switched a medium: reply 350, post "MuteNotification" from
//       the main queue, send the peer the acknowledgement request 351;
//   350 the peer's reply to our own change: logged only;
//   351 the peer reports back our change: reply 352, post
//       "MuteAcknowledgementNotification" at once on this thread.
// Replies echo the received transaction id; the 351 goes out with none.

#include "dispatch/YXInboundDispatch.h"

#include <cstdint>

namespace quelnet {
class msg;
}

namespace yx::dispatch {

void mediaOnOffRequest(const Receivers& receivers, const quelnet::msg& envelope, std::int32_t kind);
void mediaOnOffResponse(const Receivers& receivers, const quelnet::msg& envelope,
                        std::int32_t kind);
void mediaOnOffAcknowledgement(const Receivers& receivers, const quelnet::msg& envelope,
                               std::int32_t kind);

}  // namespace yx::dispatch
