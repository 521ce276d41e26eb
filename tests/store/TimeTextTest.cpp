// The corrected clock and the time-stamp text, in time zones far from UTC.

#include "store/TimeText.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <optional>
#include <string>

#include "store/StoreFixture.h"

namespace yx::store::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Sets TZ for one test and puts the old value back afterwards.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

YXDate utc(int64_t epochMillis) {
    return YXDate(milliseconds(epochMillis));
}

TEST(TimeTextTest, RendersLocalWallClockAndParsesItBack) {
    struct Case {
        const char* zone;
        int64_t epochMillis;
        const char* text;
    };
    const Case cases[] = {
        // 2026-01-01T00:00:00.000Z
        {"Pacific/Kiritimati", 1767225600000, "2026-01-01 14:00:00.000"},  // UTC+14: a day ahead
        {"America/Adak", 1767225600000, "2025-12-31 14:00:00.000"},        // UTC-10 in winter
        // 2026-07-01T12:34:56.789Z: summer time in Adak (UTC-9)
        {"America/Adak", 1782909296789, "2026-07-01 03:34:56.789"},
        {"Pacific/Kiritimati", 1782909296789, "2026-07-02 02:34:56.789"},
        // Just after the spring-forward gap in Adak (2026-03-08 02:00 local -> 03:00).
        {"America/Adak", 1772971200001, "2026-03-08 03:00:00.001"},
        {"UTC", 0, "1970-01-01 00:00:00.000"},
        {"UTC", -1, "1969-12-31 23:59:59.999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        ScopedTimeZone tz(c.zone);
        EXPECT_EQ(c.text, yx::stringForTimestamp(utc(c.epochMillis)));
        EXPECT_EQ(std::optional<YXDate>(utc(c.epochMillis)), yx::dateFromTimestampString(c.text));
    }
}

TEST(TimeTextTest, RoundTripKeepsTheMillisecondAcrossAYear) {
    for (const char* zone : {"Pacific/Kiritimati", "America/Adak"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        // Every 7 days and 1 h 1 min 1.123 s through 2026, which crosses both
        // summer-time changes of Adak. The repeated hour of autumn is skipped:
        // its wall-clock text names two instants.
        const int64_t start = 1767225600000;
        const int64_t step = ((7 * 24 + 1) * 60 + 1) * 60 * 1000 + 1123;
        for (int i = 0; i < 53; ++i) {
            const YXDate d = utc(start + i * step);
            const std::string text = yx::stringForTimestamp(d);
            if (std::string(zone) == "America/Adak" && text.rfind("2026-11-01 01:", 0) == 0)
                continue;
            EXPECT_EQ(std::optional<YXDate>(d), yx::dateFromTimestampString(text)) << text;
        }
        // Texts of one zone sort in time order.
        EXPECT_LT(yx::stringForTimestamp(utc(start + 999)),
                  yx::stringForTimestamp(utc(start + 1000)));
        EXPECT_LT(yx::stringForTimestamp(utc(start + 9 * 3600000)),
                  yx::stringForTimestamp(utc(start + 10 * 3600000)));
    }
}

// A host (or the user) may change the zone while the process runs: text written
// after the change is in the new zone and reads back as the same instant.
TEST(TimeTextTest, WritingFollowsAChangeOfZoneLikeReading) {
    ScopedTimeZone before("UTC0");
    const YXDate instant = utc(1768478400000);  // 2026-01-15T12:00:00.000Z
    EXPECT_EQ("2026-01-15 12:00:00.000", yx::stringForTimestamp(instant));

    // NB: only the variable changes, as when a host sets it; nobody calls tzset().
    setenv("TZ", "JST-9", 1);
    const std::string text = yx::stringForTimestamp(instant);
    EXPECT_EQ("2026-01-15 21:00:00.000", text) << "written in the zone current now";
    EXPECT_EQ(std::optional<YXDate>(instant), yx::dateFromTimestampString(text));

    setenv("TZ", "EST5", 1);
    ManualStoreClock clock;
    clock.setNow(instant);
    clock.setOffset(2.5);
    const std::string now = yx::stringForCurrentTime(clock);
    EXPECT_EQ("2026-01-15 07:00:02.500", now);
    EXPECT_EQ(std::optional<YXDate>(instant), yx::adjustedDateFromString(now, clock))
        << "today's text, moved back by the offset";
}

// Text is converted by arithmetic on each day's offset, and by the C library on
// the days whose offset changes. Both must render every instant as the library
// does, and parse every text back to an instant that renders as that text (the
// instant itself where the text names only one).
TEST(TimeTextTest, MatchesTheCLibraryThroughEveryKindOfChange) {
    const char* zones[] = {
        "America/Adak",         // summer time at 02:00
        "Australia/Lord_Howe",  // a half-hour change
        "Pacific/Apia",         // skipped 2011-12-30 whole
        "America/Sao_Paulo",    // summer time began at midnight (no 00:00 that day)
        "Europe/London",        // a year-round offset 1968-71
        "Asia/Kolkata",         // no change at all
        "right/UTC",            // leap seconds: 2012-06-30 23:59:60
    };
    struct Range {
        int64_t fromMillis, toMillis;
    };
    const Range ranges[] = {
        {-31536000000, 63072000000},     // 1969-01-01 .. 1972-01-01
        {1306886400000, 1370044800000},  // 2011-06-01 .. 2013-06-01
    };
    // 3 h 7 min 13.457 s: no two steps land on the same time of day for long.
    const int64_t step = ((3 * 60 + 7) * 60 + 13) * 1000 + 457;
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        int mismatches = 0;
        for (const Range& r : ranges) {
            for (int64_t ms = r.fromMillis; ms < r.toMillis && mismatches < 5; ms += step) {
                const time_t t = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
                struct tm tm {};
                ASSERT_NE(nullptr, localtime_r(&t, &tm));
                char expected[40];
                std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec, static_cast<int>((ms % 1000 + 1000) % 1000));
                const std::string text = yx::stringForTimestamp(utc(ms));
                const auto back = yx::dateFromTimestampString(text);
                if (text != expected || !back || yx::stringForTimestamp(*back) != text) {
                    ++mismatches;
                    ADD_FAILURE() << ms << ": " << text << " (library " << expected << ") reads as "
                                  << (back ? yx::stringForTimestamp(*back) : "nothing");
                }
            }
        }
    }
    // The skipped day is no date there, as before.
    ScopedTimeZone apia("Pacific/Apia");
    EXPECT_EQ(std::nullopt, yx::dateFromTimestampString("2011-12-30 12:00:00.000"));
    EXPECT_EQ(std::optional<YXDate>(utc(1325239200000)),  // 2011-12-30T10:00:00Z
              yx::dateFromTimestampString("2011-12-31 00:00:00.000"));
}

// A read of many rows looks at the zone once, when it begins: what it reads is
// in one zone, and a change of zone is seen by the next read.
TEST(TimeTextTest, AScopeKeepsTheZoneItBeganWith) {
    ScopedTimeZone before("UTC0");
    const YXDate instant = utc(1768478400000);  // 2026-01-15T12:00:00.000Z
    {
        LocalZoneScope read;
        EXPECT_EQ("2026-01-15 12:00:00.000", yx::stringForTimestamp(instant));
        setenv("TZ", "JST-9", 1);
        EXPECT_EQ("2026-01-15 12:00:00.000", yx::stringForTimestamp(instant));
        EXPECT_EQ(std::optional<YXDate>(instant),
                  yx::dateFromTimestampString("2026-01-15 12:00:00.000"));
        {
            LocalZoneScope nested;
            EXPECT_EQ("2026-01-15 12:00:00.000", yx::stringForTimestamp(instant));
        }
        EXPECT_EQ("2026-01-15 12:00:00.000", yx::stringForTimestamp(instant));
    }
    EXPECT_EQ("2026-01-15 21:00:00.000", yx::stringForTimestamp(instant));
    LocalZoneScope next;
    EXPECT_EQ(std::optional<YXDate>(instant),
              yx::dateFromTimestampString("2026-01-15 21:00:00.000"));
}

class TimeTextStoreTest : public StoreFixture {};

// The store's reads follow a change of zone at the next call: a stored text
// reads as the instant it names in the zone current at the read.
TEST_F(TimeTextStoreTest, ReadsFollowAChangeOfZone) {
    ScopedTimeZone before("UTC0");
    clock->setNow(utc(1768478400000));  // another day than the row's: no offset applies
    auto store = openStore();
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "m1", "+15550100", "hi", "", "2026-01-10 08:00:00.000", 0, 0, 0);
    auto startOf = [&] {
        std::vector<std::shared_ptr<YXHistory>> page;
        store->getChatHistoryRecords_forNumber_withRecordLimit(page, "+15550100", 10);
        return page.size() == 1 ? page[0]->startTime() : std::nullopt;
    };
    EXPECT_EQ(std::optional<YXDate>(utc(1768032000000)), startOf());  // 08:00Z
    setenv("TZ", "JST-9", 1);                                         // nobody calls tzset()
    EXPECT_EQ(std::optional<YXDate>(utc(1768032000000 - 9 * 3600000)), startOf());
    setenv("TZ", "EST5", 1);
    EXPECT_EQ(std::optional<YXDate>(utc(1768032000000 + 5 * 3600000)), startOf());
}

TEST(TimeTextTest, OnlyTheExactPatternParses) {
    const char* rejected[] = {
        "",
        "2026-01-02 03:04:05",  // a datetime('now','localtime') default: no milliseconds
        "2026-01-02 03:04:05.6",
        "2026-01-02 03:04:05.6789",
        "2026-01-02T03:04:05.678",
        "2026-1-02 03:04:05.678",
        "2026-13-02 03:04:05.678",
        "2026-02-31 03:04:05.678",  // no such day
        "2026-01-02 24:00:00.000",
        "2026-01-02 03:60:00.000",
        "2026-01-02 03:04:05.67x",
        "+026-01-02 03:04:05.678",
    };
    ScopedTimeZone tz("America/Adak");
    for (const char* text : rejected) {
        EXPECT_EQ(std::nullopt, yx::dateFromTimestampString(text)) << text;
        EXPECT_EQ(std::nullopt, yx::adjustedDateFromString(text)) << text;
    }
}

TEST(TimeTextTest, CorrectedClockAndTodaysOffset) {
    ScopedTimeZone tz("Pacific/Kiritimati");
    ManualStoreClock clock;
    const YXDate now = utc(1782909296789);  // 2026-07-02 02:34:56.789 local
    clock.setNow(now);

    // Without an offset the text is the device time and reads back exactly.
    EXPECT_EQ("2026-07-02 02:34:56.789", yx::stringForCurrentTime(clock));
    EXPECT_EQ(std::optional<YXDate>(now),
              yx::adjustedDateFromString(yx::stringForCurrentTime(clock), clock));

    clock.setOffset(2.5);
    EXPECT_EQ(now + milliseconds(2500), yx::adjustedDate(clock));
    EXPECT_EQ("2026-07-02 02:34:59.289", yx::stringForCurrentTime(clock));
    // Today's text is moved back by the offset; another day's is left as parsed.
    EXPECT_EQ(std::optional<YXDate>(now),
              yx::adjustedDateFromString("2026-07-02 02:34:59.289", clock));
    EXPECT_EQ(std::optional<YXDate>(now - std::chrono::hours(24) + milliseconds(2500)),
              yx::adjustedDateFromString("2026-07-01 02:34:59.289", clock));
    // "Today" is the local calendar day: 00:00:00.000 local belongs to it.
    EXPECT_EQ(yx::dateFromTimestampString("2026-07-02 00:00:00.000").value() - milliseconds(2500),
              yx::adjustedDateFromString("2026-07-02 00:00:00.000", clock));
}

TEST(TimeTextTest, SystemClockTakesTheInstalledOffset) {
    SystemStoreClock clock;
    EXPECT_EQ(0.0, clock.timeOffset());
    setTimeOffsetSource([] { return -1.5; });
    EXPECT_EQ(-1.5, clock.timeOffset());
    setTimeOffsetSource([] { return std::numeric_limits<double>::quiet_NaN(); });
    EXPECT_EQ(0.0, clock.timeOffset()) << "an offset that is not finite counts as none";
    setTimeOffsetSource(nullptr);
    EXPECT_EQ(0.0, clock.timeOffset());
}

}  // namespace
}  // namespace yx::store::test
