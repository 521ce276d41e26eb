// The corrected clock and the store's time-stamp text, with the time zone's day cache.

#include "store/TimeText.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace yx {
namespace {

using Millis = std::chrono::milliseconds;
constexpr std::int64_t kDay = 86400;

std::chrono::duration<double> seconds(double s) {
    return std::chrono::duration<double>(s);
}

YXDate shifted(YXDate date, double offsetSeconds) {
    return date + std::chrono::duration_cast<YXDate::duration>(seconds(offsetSeconds));
}

// The C library's zone state is used under this lock. NB: the C library guards
// it with a lock of its own, which thread checkers cannot see; ours makes the
// order of the SDK's conversions visible to them. Never destroyed: threads may
// still write times while the process exits.
std::mutex& zoneMutex() {
    static std::mutex& mutex = *std::make_unique<std::mutex>().release();
    return mutex;
}

// ---- Which zone is current
//
// The C library reads the zone (the TZ variable, else the zone file) when
// asked to, and converting through it costs a look at both each time. Here
// they are looked at once per call (or per scope): when either changed, the
// library reads the zone again and every offset remembered below is dropped.
// The variable is looked at on every call; the file (a path lookup and a stat,
// about a tenth of a short read of the store) at most once a second, so a
// change of the system's zone is seen within a second.

constexpr const char* kZoneFile = "/etc/localtime";

constexpr std::int64_t kZoneFileLookNanos = 1'000'000'000;

// The coarse monotonic clock: read without a system call, good to a few
// milliseconds, which is all the file's look needs.
std::int64_t coarseNanos() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct ZoneSeen {
    bool checked = false;
    std::int64_t nextFileLook = 0;  // coarseNanos() before which the file is taken as seen
    bool hasVariable = false;
    std::string variable;
    bool fileFound = false;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
};

// Bumped whenever the zone was read again; 0 until the first look.
std::atomic<std::uint64_t> zoneGeneration{0};

void checkZone() {
    // NB: getenv races with a host's setenv as the C library's own look does.
    const char* variable = ::getenv("TZ");
    std::lock_guard lock(zoneMutex());
    static ZoneSeen& seen = *std::make_unique<ZoneSeen>().release();  // like the mutex
    struct stat st {};
    bool fileFound = false;
    if (variable) {
        if (seen.checked && seen.hasVariable && seen.variable == variable) return;
    } else {
        const std::int64_t now = coarseNanos();
        if (seen.checked && !seen.hasVariable && now < seen.nextFileLook) return;
        // The file counts only without the variable. stat() follows a link, so
        // a link turned to another zone shows as another file.
        fileFound = ::stat(kZoneFile, &st) == 0;
        seen.nextFileLook = now + kZoneFileLookNanos;
        if (seen.checked && !seen.hasVariable && seen.fileFound == fileFound &&
            (!fileFound || (seen.device == st.st_dev && seen.inode == st.st_ino &&
                            seen.modified.tv_sec == st.st_mtim.tv_sec &&
                            seen.modified.tv_nsec == st.st_mtim.tv_nsec)))
            return;
    }
    tzset();
    seen.checked = true;
    seen.hasVariable = variable != nullptr;
    seen.variable = variable ? variable : "";
    seen.fileFound = fileFound;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.modified = st.st_mtim;
    zoneGeneration.fetch_add(1, std::memory_order_release);
}

thread_local int scopeDepth = 0;

void checkZoneUnlessScoped() {
    if (scopeDepth == 0) checkZone();
}

// ---- Calendar arithmetic (proleptic Gregorian, as the C library counts)

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of year-month-day (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeapYear(std::int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// A wall-clock reading of the local zone.
struct Wall {
    std::int64_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Wall-clock time counted in seconds as if it were UTC (every day 86,400 of them).
std::int64_t wallSeconds(const Wall& w) {
    return daysFromCivil(w.year, static_cast<unsigned>(w.month), static_cast<unsigned>(w.day)) *
               kDay +
           w.hour * 3600 + w.minute * 60 + w.second;
}

Wall wallFromSeconds(std::int64_t s) {
    std::int64_t z = floorDiv(s, kDay);
    const std::int64_t sod = s - z * kDay;
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    Wall w;
    w.year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    w.month = static_cast<int>(month);
    w.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    w.hour = static_cast<int>(sod / 3600);
    w.minute = static_cast<int>(sod / 60 % 60);
    w.second = static_cast<int>(sod % 60);
    return w;
}

Wall wallFromTm(const struct tm& tm) {
    Wall w;
    w.year = tm.tm_year + std::int64_t{1900};
    w.month = tm.tm_mon + 1;
    w.day = tm.tm_mday;
    w.hour = tm.tm_hour;
    w.minute = tm.tm_min;
    w.second = tm.tm_sec;  // 60 in a leap second of a zone that counts them
    return w;
}

struct tm tmFromWall(const Wall& w) {
    struct tm tm {};
    tm.tm_year = static_cast<int>(w.year - 1900);
    tm.tm_mon = w.month - 1;
    tm.tm_mday = w.day;
    tm.tm_hour = w.hour;
    tm.tm_min = w.minute;
    tm.tm_sec = w.second;
    tm.tm_isdst = -1;  // let the zone rules decide
    return tm;
}

// ---- Offsets remembered per day
//
// Most days have one offset from UTC from start to end; a day whose offset is
// the same at its first and last second is taken to be one of them, and its
// times are converted by adding or taking away that offset. The few days with
// a change of offset (and times the library cannot render) go to the library
// each time, which decides as it always did.

enum class DayKind : std::uint8_t { kUnknown, kOneOffset, kAskLibrary };

struct DaySlot {
    std::int64_t day;
    std::int64_t offset;  // wall seconds minus UTC seconds
    DayKind kind;
};

constexpr std::size_t kSlots = 512;  // direct-mapped by day: well over a year apart

// Per thread, so that reading needs no lock; zero-initialised, never destroyed.
struct DayCache {
    std::uint64_t generation;
    DaySlot utcDays[kSlots];   // by UTC day: wall clock from an instant
    DaySlot wallDays[kSlots];  // by local calendar day: an instant from a wall clock
};
thread_local DayCache dayCache;

DayCache& currentCache() {
    DayCache& c = dayCache;
    const std::uint64_t generation = zoneGeneration.load(std::memory_order_acquire);
    if (c.generation != generation) {
        for (auto& slot : c.utcDays) slot.kind = DayKind::kUnknown;
        for (auto& slot : c.wallDays) slot.kind = DayKind::kUnknown;
        c.generation = generation;
    }
    return c;
}

DaySlot& slotFor(DaySlot (&slots)[kSlots], std::int64_t day) {
    return slots[static_cast<std::uint64_t>(day) % kSlots];
}

bool libraryWallAt(time_t t, Wall* out) {
    struct tm tm {};
    {
        std::lock_guard lock(zoneMutex());
        if (!localtime_r(&t, &tm)) return false;
    }
    *out = wallFromTm(tm);
    return true;
}

// The local wall clock at `t` (seconds since 1970); false where the library
// cannot render it.
bool wallAt(std::int64_t t, Wall* out) {
    const std::int64_t day = floorDiv(t, kDay);
    DaySlot& slot = slotFor(currentCache().utcDays, day);
    if (slot.kind == DayKind::kUnknown || slot.day != day) {
        Wall first, last;
        const std::int64_t t0 = day * kDay, t1 = t0 + kDay - 1;
        slot.day = day;
        slot.kind = DayKind::kAskLibrary;
        if (libraryWallAt(static_cast<time_t>(t0), &first) &&
            libraryWallAt(static_cast<time_t>(t1), &last) && first.second < 60 &&
            last.second < 60 && wallSeconds(first) - t0 == wallSeconds(last) - t1) {
            slot.offset = wallSeconds(first) - t0;
            slot.kind = DayKind::kOneOffset;
        }
    }
    if (slot.kind == DayKind::kOneOffset) {
        *out = wallFromSeconds(t + slot.offset);
        return true;
    }
    return libraryWallAt(static_cast<time_t>(t), out);
}

// The instant of a wall-clock reading in the library's own terms: nullopt when
// it normalises the reading into another one (a day that does not exist).
std::optional<std::int64_t> libraryInstantOf(const Wall& w) {
    struct tm tm = tmFromWall(w);
    time_t t;
    {
        std::lock_guard lock(zoneMutex());
        t = mktime(&tm);  // NB: mktime looks at the zone again by itself
    }
    if (tm.tm_year != w.year - 1900 || tm.tm_mon != w.month - 1 || tm.tm_mday != w.day)
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

// The instant whose wall clock reads `wall` (seconds as wallSeconds counts
// them), found from the offsets around it; nullopt when none is found.
std::optional<std::int64_t> instantByOffsets(std::int64_t wall) {
    std::int64_t t = wall;
    for (int i = 0; i < 3; ++i) {
        Wall w;
        if (!wallAt(t, &w) || w.second >= 60) return std::nullopt;
        const std::int64_t next = wall - (wallSeconds(w) - t);
        if (next == t) return t;
        t = next;
    }
    return std::nullopt;
}

// The instant of a wall-clock reading of a valid date; `day` is its calendar
// day (daysFromCivil of its date), which the caller has at hand.
std::optional<std::int64_t> instantOf(const Wall& w, std::int64_t day) {
    DaySlot& slot = slotFor(currentCache().wallDays, day);
    if (slot.kind == DayKind::kUnknown || slot.day != day) {
        // Both ends of the day exist (no gap at either) at one offset. NB: from
        // the rendering direction only: mktime would look at the zone again.
        slot.day = day;
        slot.kind = DayKind::kAskLibrary;
        const std::int64_t first = day * kDay, last = first + kDay - 1;
        const auto t0 = instantByOffsets(first), t1 = instantByOffsets(last);
        if (t0 && t1 && first - *t0 == last - *t1) {
            slot.offset = first - *t0;
            slot.kind = DayKind::kOneOffset;
        }
    }
    if (slot.kind == DayKind::kOneOffset)
        return day * kDay + w.hour * 3600 + w.minute * 60 + w.second - slot.offset;
    return libraryInstantOf(w);
}

// The local calendar day of `date` as days since 1970; nullopt where the
// library cannot render it.
std::optional<std::int64_t> localDay(YXDate date) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    Wall w;
    if (!wallAt(secs, &w)) return std::nullopt;
    return daysFromCivil(w.year, static_cast<unsigned>(w.month), static_cast<unsigned>(w.day));
}

// localDay(now), remembered: every row of a read compares its day with the
// same device time.
std::optional<std::int64_t> today(YXDate now) {
    thread_local struct {
        std::uint64_t generation;
        YXDate now;
        std::optional<std::int64_t> day;
    } last{};
    const std::uint64_t generation = zoneGeneration.load(std::memory_order_acquire);
    if (last.generation != generation || last.now != now) {
        last.day = localDay(now);
        last.now = now;
        last.generation = generation;
    }
    return last.day;
}

// Reads exactly `N` decimal digits at `at`. A length known here lets each
// reading unroll: every row a read hands out converts up to three times.
template <std::size_t N>
bool digits(std::string_view s, std::size_t at, int* out) {
    int v = 0;
    for (std::size_t i = at; i < at + N; ++i) {
        const unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
        if (d > 9) return false;
        v = v * 10 + static_cast<int>(d);
    }
    *out = v;
    return true;
}

void putDigits(char* at, int value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

std::string format(YXDate date) {
    const auto ms = std::chrono::floor<Millis>(date.time_since_epoch()).count();
    // Floor division, so that times before 1970 still get 0..999 milliseconds.
    const std::int64_t secs = floorDiv(ms, 1000);
    const int frac = static_cast<int>(ms - secs * 1000);
    Wall w;
    if (!wallAt(secs, &w)) return {};
    if (w.year < 0 || w.year > 9999) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d.%03d",
                      static_cast<long long>(w.year), w.month, w.day, w.hour, w.minute, w.second,
                      frac);
        return buf;
    }
    std::string out(23, ' ');
    char* p = out.data();
    putDigits(p, static_cast<int>(w.year), 4);
    p[4] = '-';
    putDigits(p + 5, w.month, 2);
    p[7] = '-';
    putDigits(p + 8, w.day, 2);
    putDigits(p + 11, w.hour, 2);
    p[13] = ':';
    putDigits(p + 14, w.minute, 2);
    p[16] = ':';
    putDigits(p + 17, w.second, 2);
    p[19] = '.';
    putDigits(p + 20, frac, 3);
    return out;
}

// A time text read: the instant, and the local calendar day it reads (days
// since 1970). The day is the text's own: an instant that renders on another
// day is no reading of it (see libraryInstantOf), so no rendering back is needed.
struct Reading {
    YXDate date;
    std::int64_t day;
};

std::optional<Reading> read(std::string_view s) {
    // "yyyy-MM-dd HH:mm:ss.SSS", nothing more and nothing less.
    if (s.size() != 23 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':' || s[19] != '.') {
        return std::nullopt;
    }
    int year, month, day, hour, minute, second, millis;
    if (!digits<4>(s, 0, &year) || !digits<2>(s, 5, &month) || !digits<2>(s, 8, &day) ||
        !digits<2>(s, 11, &hour) || !digits<2>(s, 14, &minute) || !digits<2>(s, 17, &second) ||
        !digits<3>(s, 20, &millis)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 ||
        day > static_cast<int>(daysInMonth(year, static_cast<unsigned>(month))) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;  // 31 February is no date
    }
    const Wall wall{year, month, day, hour, minute, second};
    const std::int64_t calendarDay = daysFromCivil(wall.year, static_cast<unsigned>(wall.month),
                                                   static_cast<unsigned>(wall.day));
    const auto t = instantOf(wall, calendarDay);
    if (!t) return std::nullopt;
    return Reading{std::chrono::system_clock::from_time_t(static_cast<time_t>(*t)) + Millis(millis),
                   calendarDay};
}

std::optional<YXDate> parse(std::string_view s) {
    const auto r = read(s);
    return r ? std::optional<YXDate>(r->date) : std::nullopt;
}

}  // namespace

LocalZoneScope::LocalZoneScope() {
    if (scopeDepth++ == 0) checkZone();
}

LocalZoneScope::~LocalZoneScope() {
    --scopeDepth;
}

YXDate adjustedDate(const store::StoreClock& clock) {
    return shifted(clock.deviceNow(), clock.timeOffset());
}

YXDate adjustedDate() {
    return adjustedDate(*store::systemStoreClock());
}

std::string stringForTimestamp(YXDate date) {
    checkZoneUnlessScoped();
    return format(date);
}

std::string stringForCurrentTime(const store::StoreClock& clock) {
    return stringForTimestamp(adjustedDate(clock));
}

std::string stringForCurrentTime() {
    return stringForCurrentTime(*store::systemStoreClock());
}

std::optional<YXDate> dateFromTimestampString(std::string_view s) {
    checkZoneUnlessScoped();
    return parse(s);
}

std::optional<YXDate> adjustedDateFromString(std::string_view text,
                                             const store::StoreClock& clock) {
    checkZoneUnlessScoped();
    const auto r = read(text);
    if (!r) return std::nullopt;
    if (r->day == today(clock.deviceNow())) return shifted(r->date, -clock.timeOffset());
    return r->date;
}

std::optional<YXDate> adjustedDateFromString(std::string_view text) {
    return adjustedDateFromString(text, *store::systemStoreClock());
}

std::optional<std::int64_t> localCalendarDay(YXDate date) {
    checkZoneUnlessScoped();
    return localDay(date);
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

double sixDecimals(double v) {
    char text[512];  // %f of the largest double needs 317 characters
    std::snprintf(text, sizeof text, "%f", v);
    return std::strtod(text, nullptr);
}

}  // namespace yx
