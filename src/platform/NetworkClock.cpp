// The network-time clock the client reads its offset from.

#include "platform/NetworkClock.h"

namespace yx::platform {

std::shared_ptr<NetworkClock> NetworkClock::unmeasured() {
    static const std::shared_ptr<NetworkClock> clock = std::make_shared<NetworkClock>();
    return clock;
}

}  // namespace yx::platform
