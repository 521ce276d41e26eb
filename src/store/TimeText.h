#pragma once
// The corrected clock and the time-stamp text of the database.
//
// Every time the SDK sends or stores comes from one corrected clock: the device
// clock plus the network-time offset. The database keeps times as local
// wall-clock text "yyyy-MM-dd HH:mm:ss.SSS" (no zone), so that ordering by a time
// column is ordering text. All functions are thread-safe and keep no state.

#include <YXStoreTypes.h>

#include <optional>
#include <string>
#include <string_view>

#include "store/StoreSeams.h"

namespace yx {

// Device time plus the clock's offset.
YXDate adjustedDate(const store::StoreClock& clock);
YXDate adjustedDate();  // with the system clock

// The date as local time text; no correction applied.
std::string stringForTimestamp(YXDate date);

// adjustedDate() as local time text.
std::string stringForCurrentTime(const store::StoreClock& clock);
std::string stringForCurrentTime();

// Parses local time text. A date within the device's current calendar day is
// moved back by the offset (the text was written from corrected time); a date of
// any other day is returned as parsed. Text of any other form gives nullopt.
std::optional<YXDate> adjustedDateFromString(std::string_view text, const store::StoreClock& clock);
std::optional<YXDate> adjustedDateFromString(std::string_view text);

// Parses local time text without any correction.
std::optional<YXDate> dateFromTimestampString(std::string_view text);

}  // namespace yx
