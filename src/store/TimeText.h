#pragma once
// The corrected clock and the time-stamp text, over a clock of the caller's
// choosing (the store's, a test's). The forms without a clock, for hosts, are
// in YXTimeText.h and use the system clock.

#include <YXTimeText.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/StoreSeams.h"

namespace yx {

// For a call that converts many rows: the zone is looked at once, when the
// scope is made, and every conversion on this thread until it ends uses what
// was seen then, instead of each one looking at the TZ variable and the zone
// file again. A change of zone is seen by the next scope or unscoped call.
// Scopes nest. Made on the stack of the call, never kept beyond it.
class LocalZoneScope {
  public:
    LocalZoneScope();
    ~LocalZoneScope();
    LocalZoneScope(const LocalZoneScope&) = delete;
    LocalZoneScope& operator=(const LocalZoneScope&) = delete;
};

// Device time plus the clock's offset.
[[nodiscard]] YXDate adjustedDate(const store::StoreClock& clock);

// adjustedDate(clock) as local time text.
[[nodiscard]] std::string stringForCurrentTime(const store::StoreClock& clock);

// As adjustedDateFromString(text), with "today" and the offset taken from `clock`.
[[nodiscard]] std::optional<YXDate> adjustedDateFromString(std::string_view text,
                                                           const store::StoreClock& clock);

// The local calendar day of a date, as days since 1970-01-01 of its wall clock
// in the current zone; nullopt where the platform cannot render the date.
[[nodiscard]] std::optional<std::int64_t> localCalendarDay(YXDate date);

// A time that a peer or the service sent, as milliseconds since 1970. The clock
// counts nanoseconds, so times beyond about 285 years either side of 1970 are
// held at that bound instead of overflowing it. Every time read off the wire
// becomes a date here.
[[nodiscard]] YXDate dateFromPeerMillis(std::int64_t ms);

// The same with the part below a whole second dropped (towards 1970), as the
// call rows and some chat dates keep them.
[[nodiscard]] YXDate wholeSecondsFromPeerMillis(std::int64_t ms);

// A number rounded to six decimals the way printf's %f writes it: stored times
// (seconds since 1970) and coordinates have always been kept so.
[[nodiscard]] double sixDecimals(double v);

}  // namespace yx
