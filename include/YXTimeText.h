#pragma once
// The corrected clock and the time-stamp text of the local store.
//
// Every time the SDK sends or stores comes from one corrected clock: the device
// clock plus the network-time offset the client keeps (0 until it knows one).
// The database keeps times as local wall-clock text "yyyy-MM-dd HH:mm:ss.SSS"
// (no zone), so that ordering by a time column is ordering text.
//
// Text is always written and read in the time zone current at the call (the TZ
// variable is looked at again on every call), so a text written after a change
// of zone reads back as the same instant. Text written before the change keeps
// its old wall-clock value.
//
// All functions may be called from any thread; they keep no state.

#include <YXExport.h>
#include <YXStoreTypes.h>

#include <optional>
#include <string>
#include <string_view>

namespace yx {

// Device time plus the network-time offset.
[[nodiscard]] YX_EXPORT YXDate adjustedDate();

// The date as local time text; no correction applied. Empty for a date the
// platform cannot render as local time.
[[nodiscard]] YX_EXPORT std::string stringForTimestamp(YXDate date);

// adjustedDate() as local time text.
[[nodiscard]] YX_EXPORT std::string stringForCurrentTime();

// Parses local time text. A date within the device's current calendar day is
// moved back by the offset (the text was written from corrected time); a date of
// any other day is returned as parsed. Text of any other form gives nullopt.
[[nodiscard]] YX_EXPORT std::optional<YXDate> adjustedDateFromString(std::string_view text);

// Parses local time text without any correction; nullopt for text of any other form.
[[nodiscard]] YX_EXPORT std::optional<YXDate> dateFromTimestampString(std::string_view text);

}  // namespace yx
