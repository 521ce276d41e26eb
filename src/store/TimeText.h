#pragma once
// The corrected clock and the time-stamp text, over a clock of the caller's
// choosing (the store's, a test's). The forms without a clock, for hosts, are
// in YXTimeText.h and use the system clock.

#include <YXTimeText.h>

#include <optional>
#include <string>
#include <string_view>

#include "store/StoreSeams.h"

namespace yx {

// Device time plus the clock's offset.
[[nodiscard]] YXDate adjustedDate(const store::StoreClock& clock);

// adjustedDate(clock) as local time text.
[[nodiscard]] std::string stringForCurrentTime(const store::StoreClock& clock);

// As adjustedDateFromString(text), with "today" and the offset taken from `clock`.
[[nodiscard]] std::optional<YXDate> adjustedDateFromString(std::string_view text,
                                                           const store::StoreClock& clock);

}  // namespace yx
