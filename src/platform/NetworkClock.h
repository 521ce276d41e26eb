#pragma once
// The network-time clock the client reads its offset from.

#include <limits>
#include <memory>

namespace yx::platform {

class NetworkClock {
  public:
    virtual ~NetworkClock() = default;
    // Device time minus network time, in seconds; +inf until measured.
    [[nodiscard]] virtual double offset() const { return std::numeric_limits<double>::infinity(); }

    // A clock that never measures: the system clock is trusted as it is.
    static std::shared_ptr<NetworkClock> unmeasured();
};

}  // namespace yx::platform
