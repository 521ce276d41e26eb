// A missed call's row keeps the caller's start time, as the start record
// carries it through the real decoder and dispatch, unless that time lies
// ahead of its arrival by more than a few minutes, or is zero, negative or
// out of range: then its arrival.

#include <YXTimeText.h>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "calls/CallTestFixture.h"

namespace call_start_time_test {

using namespace std::chrono;
using namespace std::chrono_literals;

class CallStartTimeTest : public yx::test::CallFixture {
  protected:
    // The start time of the call's row.
    std::string startTime(const std::string& callID) {
        yx::store::test::RawDb raw(dbPath());
        const auto r = raw.row("select startTime from history where messageID = ?", callID);
        return r.empty() ? "<no row>" : r[0].value_or("<null>");
    }
};

TEST_F(CallStartTimeTest, AMissedCallsStartFromAheadIsKeptAtItsArrival) {
    const auto ms = [](YXDate d) {
        return duration_cast<milliseconds>(d.time_since_epoch()).count();
    };
    const YXDate arrival = services.now();
    const struct {
        const char* name;
        yx::Value wire;
        std::optional<YXDate> kept;  // none: held at the arrival
    } cases[] = {
        {"an hour behind", yx::Value(ms(arrival - 1h)), arrival - 1h},
        {"a minute ahead", yx::Value(ms(arrival + 1min)), arrival + 1min},
        {"a day ahead", yx::Value(ms(arrival + 24h)), std::nullopt},
        {"ten years ahead", yx::Value(ms(arrival + 24h * 3653)), std::nullopt},
        {"zero", yx::Value(std::int64_t{0}), std::nullopt},
        {"negative, in the unsigned field", yx::Value(static_cast<std::uint64_t>(-5000)),
         std::nullopt},
        {"int64 max", yx::Value(std::numeric_limits<std::int64_t>::max()), std::nullopt},
        {"seconds, not milliseconds", yx::Value(ms(arrival) / 1000),
         YXDate(milliseconds(ms(arrival) / 1000))},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "missed-" + std::to_string(++n);
        // The caller gave up before it arrived: the start is stored as missed.
        YXResponse start = startMessage(id, 195, 1, false, std::nullopt);
        start[kQZTimestamp] = c.wire;
        (void)incomingCall(start);
        settle();
        EXPECT_EQ(startTime(id), yx::stringForTimestamp(floor<seconds>(c.kept.value_or(arrival))));
    }
}

}  // namespace call_start_time_test
