#include "store/TimeText.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace yx {
namespace {

using Millis = std::chrono::milliseconds;

std::chrono::duration<double> seconds(double s) {
    return std::chrono::duration<double>(s);
}

YXDate shifted(YXDate date, double offsetSeconds) {
    return date + std::chrono::duration_cast<YXDate::duration>(seconds(offsetSeconds));
}

// Every conversion looks the zone up again and uses it under this lock. NB: the
// C library guards its zone state with a lock of its own, which thread checkers
// cannot see; ours makes the order of the SDK's conversions visible to them.
// Never destroyed: threads may still write times while the process exits.
std::mutex& zoneMutex() {
    static std::mutex& mutex = *std::make_unique<std::mutex>().release();
    return mutex;
}

// Local time in the zone that is current now. NB: localtime_r need not look at
// TZ again (glibc's reads it once per process) while mktime does, so without the
// tzset() a change of zone would make writing and reading disagree by hours.
bool toLocalTime(time_t t, struct tm* out) {
    std::lock_guard lock(zoneMutex());
    tzset();
    return localtime_r(&t, out) != nullptr;
}

// The instant of a local time in the zone that is current now.
time_t fromLocalTime(struct tm* tm) {
    std::lock_guard lock(zoneMutex());
    tzset();  // mktime looks at the zone again too; said here for the reader
    return mktime(tm);
}

bool localCalendarDay(YXDate date, int* year, int* yday) {
    const time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    struct tm tm {};
    if (!toLocalTime(t, &tm)) return false;
    *year = tm.tm_year;
    *yday = tm.tm_yday;
    return true;
}

// Reads exactly `n` decimal digits.
bool digits(std::string_view s, std::size_t at, std::size_t n, int* out) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

}  // namespace

YXDate adjustedDate(const store::StoreClock& clock) {
    return shifted(clock.deviceNow(), clock.timeOffset());
}

YXDate adjustedDate() {
    return adjustedDate(*store::systemStoreClock());
}

std::string stringForTimestamp(YXDate date) {
    const auto ms = std::chrono::floor<Millis>(date.time_since_epoch()).count();
    // Floor division, so that times before 1970 still get 0..999 milliseconds.
    auto secs = ms / 1000;
    auto frac = ms % 1000;
    if (frac < 0) {
        frac += 1000;
        secs -= 1;
    }
    const time_t t = static_cast<time_t>(secs);
    struct tm tm {};
    if (!toLocalTime(t, &tm)) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(frac));
    return buf;
}

std::string stringForCurrentTime(const store::StoreClock& clock) {
    return stringForTimestamp(adjustedDate(clock));
}

std::string stringForCurrentTime() {
    return stringForCurrentTime(*store::systemStoreClock());
}

std::optional<YXDate> dateFromTimestampString(std::string_view s) {
    // "yyyy-MM-dd HH:mm:ss.SSS", nothing more and nothing less.
    if (s.size() != 23 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':' || s[19] != '.') {
        return std::nullopt;
    }
    int year, month, day, hour, minute, second, millis;
    if (!digits(s, 0, 4, &year) || !digits(s, 5, 2, &month) || !digits(s, 8, 2, &day) ||
        !digits(s, 11, 2, &hour) || !digits(s, 14, 2, &minute) || !digits(s, 17, 2, &second) ||
        !digits(s, 20, 3, &millis)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // let the zone rules decide
    const time_t t = fromLocalTime(&tm);
    // mktime normalises out-of-range days (31 February); such text is not a date.
    if (tm.tm_year != year - 1900 || tm.tm_mon != month - 1 || tm.tm_mday != day)
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(t) + Millis(millis);
}

std::optional<YXDate> adjustedDateFromString(std::string_view text,
                                             const store::StoreClock& clock) {
    auto date = dateFromTimestampString(text);
    if (!date) return std::nullopt;
    int y1 = 0, d1 = 0, y2 = 0, d2 = 0;
    if (localCalendarDay(*date, &y1, &d1) && localCalendarDay(clock.deviceNow(), &y2, &d2) &&
        y1 == y2 && d1 == d2) {
        return shifted(*date, -clock.timeOffset());
    }
    return date;
}

std::optional<YXDate> adjustedDateFromString(std::string_view text) {
    return adjustedDateFromString(text, *store::systemStoreClock());
}

namespace {
// Well inside the nanosecond clock's range (about 292 years), so that adding an
// offset or a period to a held date cannot overflow either.
constexpr std::int64_t kPeerMillisBound = 9'000'000'000'000;

std::int64_t heldPeerMillis(std::int64_t ms) {
    return std::clamp(ms, -kPeerMillisBound, kPeerMillisBound);
}
}  // namespace

YXDate dateFromPeerMillis(std::int64_t ms) {
    return YXDate(Millis(heldPeerMillis(ms)));
}

YXDate wholeSecondsFromPeerMillis(std::int64_t ms) {
    return YXDate(std::chrono::seconds(heldPeerMillis(ms) / 1000));
}

}  // namespace yx
