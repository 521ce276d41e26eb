#include "platform/SntpClock.h"

#include "support/SntpResponder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace yx::platform {
namespace {

using namespace std::chrono_literals;
using test::kEventBound;
using test::SntpResponder;
using test::waitUntil;

// What the clock reported, for waiting on and for checking the schedule.
class Events {
  public:
    std::function<void(const SntpEvent&)> observer() {
        return [this](const SntpEvent& e) {
            std::lock_guard lock(mu_);
            events_.push_back(e);
        };
    }
    std::size_t count(SntpEvent::Kind kind) const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& e : events_) n += e.kind == kind;
        return n;
    }
    bool waitFor(SntpEvent::Kind kind, std::size_t n) const {
        return waitUntil([&] { return count(kind) >= n; }, kEventBound);
    }
    std::vector<SntpEvent> all() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<Duration> retries() const {
        std::vector<Duration> out;
        for (const auto& e : all())
            if (e.kind == SntpEvent::RoundFailed) out.push_back(e.nextRound);
        return out;
    }

  private:
    mutable std::mutex mu_;
    std::vector<SntpEvent> events_;
};

class SntpClockTest : public ::testing::Test {
  protected:
    std::unique_ptr<SntpClock> start(std::vector<std::string> servers) {
        SntpClock::Options o;
        o.servers = std::move(servers);
        o.timeSource = time_;
        o.observer = events_.observer();
        return std::make_unique<SntpClock>(std::move(o));
    }
    std::shared_ptr<ManualTimeSource> time_ = std::make_shared<ManualTimeSource>();
    Events events_;
};

TEST_F(SntpClockTest, MeasuresASkewedServerAndRemeasuresEveryQuarterHour) {
    // The first server never answers, so the offset is seen unknown while no
    // reply can have landed; its reply timeout moves each round on to the
    // second.
    SntpResponder silent, ntp;
    silent.setFault(SntpResponder::Fault::Silent);
    ntp.setSkew(2.5);
    auto clock = start({silent.address(), ntp.address()});
    ASSERT_TRUE(events_.waitFor(SntpEvent::Query, 1));
    EXPECT_TRUE(std::isinf(clock->offset()));
    time_->advance(SntpClock::kReplyTimeout);
    ASSERT_TRUE(events_.waitFor(SntpEvent::Measured, 1));
    // Device minus network: the server is 2.5 s ahead. Loopback round trips
    // are far below the tolerance.
    EXPECT_NEAR(clock->offset(), -2.5, 0.05);
    EXPECT_FALSE(clock->hasSocket());
    EXPECT_EQ(ntp.requests(), 1u);

    ntp.setSkew(-1.0);
    time_->advance(SntpClock::kPeriod - 1s);
    // Not early (a stray query would show up below).
    EXPECT_EQ(events_.count(SntpEvent::Query), 2u);
    time_->advance(1s);
    ASSERT_TRUE(events_.waitFor(SntpEvent::Query, 3));  // the silent server first again
    time_->advance(SntpClock::kReplyTimeout);
    ASSERT_TRUE(events_.waitFor(SntpEvent::Measured, 2));
    EXPECT_EQ(ntp.requests(), 2u);
    EXPECT_NEAR(clock->offset(), 1.0, 0.05);
}

// An offset beyond the bound (an hour either way) is taken only when the next
// measurement agrees with it; until then the previous offset stays (unknown at
// first), and the next round comes after the first retry wait. Each row is two
// measurements: the server's skew for each, and the offset after each.
TEST(SntpOffsetBoundTest, AnOffsetBeyondAnHourIsTakenOnlyWhenASecondAgrees) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kDays2 = 2 * 86400.0;
    const struct {
        const char* name;
        double skew1, skew2;      // the server's clock ahead of the device's, seconds
        double offset1, offset2;  // device minus network after each measurement
    } rows[] = {
        {"small, taken at once", 2.5, -1.0, -2.5, 1.0},
        {"just inside the bound", 3599.0, 3599.0, -3599.0, -3599.0},
        {"two days ahead, twice", kDays2, kDays2, kInf, -kDays2},
        {"two days behind, twice", -kDays2, -kDays2, kInf, kDays2},
        {"two days, then within the bound", kDays2, 2.0, kInf, -2.0},
        {"two days, then one day: no agreement", kDays2, 86400.0, kInf, kInf},
        {"ten years ahead, then a small one", 3653 * 86400.0, -1.0, kInf, 1.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Events events;
        auto time = std::make_shared<ManualTimeSource>();
        SntpResponder ntp;
        ntp.setSkew(row.skew1);
        SntpClock::Options o;
        o.servers = {ntp.address()};
        o.timeSource = time;
        o.observer = events.observer();
        SntpClock clock(std::move(o));
        const auto answered = [&] {
            return events.count(SntpEvent::Measured) + events.count(SntpEvent::Unconfirmed);
        };
        ASSERT_TRUE(waitUntil([&] { return answered() >= 1; }, kEventBound));
        const bool first = std::isinf(row.offset1);
        if (first)
            EXPECT_TRUE(std::isinf(clock.offset()));
        else
            EXPECT_NEAR(clock.offset(), row.offset1, 0.05);
        ntp.setSkew(row.skew2);
        // Measured: the next round after the quarter-hour; kept aside: sooner.
        time->advance(first ? SntpClock::kFirstRetry : SntpClock::kPeriod);
        ASSERT_TRUE(waitUntil([&] { return answered() >= 2; }, kEventBound));
        if (std::isinf(row.offset2))
            EXPECT_TRUE(std::isinf(clock.offset()));
        else
            EXPECT_NEAR(clock.offset(), row.offset2, 0.05);
    }
}

TEST_F(SntpClockTest, RepliesThatDoNotCountAreIgnoredAndThePreviousOffsetStays) {
    struct Row {
        const char* name;
        SntpResponder::Fault fault;
        SntpEvent::Kind seen;  // what the clock makes of the reply
    };
    const Row rows[] = {
        {"wrong originate", SntpResponder::Fault::WrongOriginate, SntpEvent::Ignored},
        {"mode 3", SntpResponder::Fault::ClientMode, SntpEvent::Ignored},
        {"stratum 0", SntpResponder::Fault::Stratum0, SntpEvent::Skipped},
        {"leap 3", SntpResponder::Fault::Leap3, SntpEvent::Ignored},
        {"short packet", SntpResponder::Fault::Short, SntpEvent::Ignored},
        {"zero transmit", SntpResponder::Fault::ZeroTransmit, SntpEvent::Ignored},
    };
    SntpResponder ntp;
    ntp.setSkew(4.0);
    auto clock = start({ntp.address()});
    ASSERT_TRUE(events_.waitFor(SntpEvent::Measured, 1));
    const double measured = clock->offset();
    ASSERT_NEAR(measured, -4.0, 0.05);

    std::size_t rounds = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ntp.setFault(row.fault);
        ntp.setSkew(100.0);  // would move the offset a long way if taken
        const std::size_t seen = events_.count(row.seen);
        // The next round: the quarter-hour after a good reply, else the retry wait.
        time_->advance(rounds == 0 ? SntpClock::kPeriod : events_.retries().back());
        ASSERT_TRUE(events_.waitFor(row.seen, seen + 1));
        // An ignored reply leaves the query waiting until its timeout.
        if (row.seen == SntpEvent::Ignored) time_->advance(SntpClock::kReplyTimeout);
        ASSERT_TRUE(events_.waitFor(SntpEvent::RoundFailed, ++rounds));
        EXPECT_EQ(events_.count(SntpEvent::Measured), 1u);
        EXPECT_EQ(clock->offset(), measured);
    }
}

// An observer that steps the clock the moment an event is reported finds the
// event's timer already running: the reply timeout after a query, the next round
// after a failed one, the quarter-hour after a measurement.
TEST_F(SntpClockTest, TheTimerOfAReportedEventIsAlreadyRunning) {
    SntpResponder silent, good;
    silent.setFault(SntpResponder::Fault::Silent);
    good.setFault(SntpResponder::Fault::Silent);
    SntpClock::Options o;
    o.servers = {silent.address(), good.address()};
    o.timeSource = time_;
    // Steps on the clock's own thread, before it goes on: round 1 times out at
    // both servers, then the second one answers in rounds 2 and 3.
    bool failedOnce = false, measuredOnce = false;
    o.observer = [&, record = events_.observer()](const SntpEvent& e) {
        record(e);
        if (e.kind == SntpEvent::Query && (e.server == 0 || !failedOnce))
            time_->advance(SntpClock::kReplyTimeout);
        if (e.kind == SntpEvent::RoundFailed && !std::exchange(failedOnce, true)) {
            good.setFault(SntpResponder::Fault::None);
            time_->advance(e.nextRound);
        }
        if (e.kind == SntpEvent::Measured && !std::exchange(measuredOnce, true))
            time_->advance(SntpClock::kPeriod);
    };
    auto clock = std::make_unique<SntpClock>(std::move(o));
    ASSERT_TRUE(events_.waitFor(SntpEvent::Measured, 2));
    EXPECT_EQ(events_.count(SntpEvent::RoundFailed), 1u);
    EXPECT_EQ(events_.count(SntpEvent::TimedOut), 4u);  // the first server in every round
    EXPECT_EQ(good.requests(), 3u);
}

TEST_F(SntpClockTest, AReplyFromAnotherPortDoesNotCount) {
    SntpResponder ntp;
    ntp.setFault(SntpResponder::Fault::OtherPort);
    auto clock = start({ntp.address()});
    ASSERT_TRUE(waitUntil([&] { return ntp.replies() == 1; }));
    ASSERT_TRUE(events_.waitFor(SntpEvent::Query, 1));
    time_->advance(SntpClock::kReplyTimeout);
    ASSERT_TRUE(events_.waitFor(SntpEvent::RoundFailed, 1));
    EXPECT_EQ(events_.count(SntpEvent::Measured), 0u);
    EXPECT_TRUE(std::isinf(clock->offset()));
}

TEST_F(SntpClockTest, SilenceMovesToTheNextServerThenBacksOffToAQuarterHour) {
    SntpResponder first, second;
    first.setFault(SntpResponder::Fault::Silent);
    second.setFault(SntpResponder::Fault::Silent);
    auto clock = start({first.address(), second.address()});

    ASSERT_TRUE(waitUntil([&] { return first.requests() == 1; }));
    EXPECT_EQ(second.requests(), 0u);
    ASSERT_TRUE(events_.waitFor(SntpEvent::Query, 1));
    time_->advance(SntpClock::kReplyTimeout);
    ASSERT_TRUE(waitUntil([&] { return second.requests() == 1; }));
    ASSERT_TRUE(events_.waitFor(SntpEvent::Query, 2));
    time_->advance(SntpClock::kReplyTimeout);
    ASSERT_TRUE(events_.waitFor(SntpEvent::RoundFailed, 1));

    // 8 s, doubling, capped at 15 min: 8, 16, ..., 512, then 900 s.
    const std::vector<Duration> expected = {8s, 16s, 32s, 64s, 128s, 256s, 512s, 900s, 900s};
    for (std::size_t round = 1; round < expected.size(); ++round) {
        SCOPED_TRACE(round);
        time_->advance(events_.retries().back());
        ASSERT_TRUE(events_.waitFor(SntpEvent::Query, 2 * round + 1));
        time_->advance(SntpClock::kReplyTimeout);
        ASSERT_TRUE(events_.waitFor(SntpEvent::Query, 2 * round + 2));
        time_->advance(SntpClock::kReplyTimeout);
        ASSERT_TRUE(events_.waitFor(SntpEvent::RoundFailed, round + 1));
    }
    EXPECT_EQ(events_.retries(), expected);
    // The responder counts a request once its own thread has read it, which can
    // be after the clock has reported the query and gone on.
    EXPECT_TRUE(waitUntil([&] { return first.requests() == expected.size(); })) << first.requests();
    EXPECT_TRUE(std::isinf(clock->offset()));

    // A good reply resets the wait.
    first.setFault(SntpResponder::Fault::None);
    time_->advance(events_.retries().back());
    ASSERT_TRUE(events_.waitFor(SntpEvent::Measured, 1));
    EXPECT_TRUE(std::isfinite(clock->offset()));
}

TEST_F(SntpClockTest, NoServersMeansNoSocketAndNoOffset) {
    auto clock = start({});
    time_->advance(1h);
    EXPECT_FALSE(clock->hasSocket());
    EXPECT_TRUE(std::isinf(clock->offset()));
    EXPECT_TRUE(events_.all().empty());

    // Entries that name no server are left out the same way.
    auto bad = start({"", ":123", "host:0", "host:65536", "host:x"});
    EXPECT_FALSE(bad->hasSocket());
    EXPECT_TRUE(events_.all().empty());
}

TEST(SntpServerTest, ParsesHostAndPort) {
    struct Row {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    const Row rows[] = {
        {"time.example", "time.example", 123}, {"127.0.0.1:1123", "127.0.0.1", 1123},
        {"[::1]:5123", "::1", 5123},           {"::1", "::1", 123},
        {"host:65535", "host", 65535},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto s = SntpClock::parseServer(row.text);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->host, row.host);
        EXPECT_EQ(s->port, row.port);
    }
    for (const char* bad : {"", ":1", "host:", "host:0", "host:65536", "[::1", "[::1]x"})
        EXPECT_FALSE(SntpClock::parseServer(bad)) << bad;
}

TEST(SntpTimeTest, ConvertsEitherSideOfTheEraRollover) {
    // 2036-02-07 06:28:16 UTC is NTP second 2^32, i.e. second 0 of era 1.
    const double rollover = 4294967296.0 - static_cast<double>(kNtpUnixDelta);  // 2085978496
    struct Row {
        const char* name;
        double unix;
    };
    const Row rows[] = {
        {"2024 (era 0)", 1704067200.5}, {"just before the rollover", rollover - 1},
        {"the rollover", rollover},     {"just after the rollover", rollover + 1.25},
        {"2050 (era 1)", 2524608000.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint64_t stamp = unixToNtp(row.unix);
        // The device clock a few minutes either way picks the same era.
        EXPECT_NEAR(ntpToUnix(stamp, row.unix + 300), row.unix, 1e-6);
        EXPECT_NEAR(ntpToUnix(stamp, row.unix - 300), row.unix, 1e-6);
    }
    // Era 1 stamps are small: second 5 after the rollover.
    EXPECT_EQ(unixToNtp(rollover + 5) >> 32, 5u);
    EXPECT_NEAR(ntpToUnix(std::uint64_t{5} << 32, rollover), rollover + 5, 1e-6);
    // Near 2024 that stamp is still 2036's, which is nearer than 1900's.
    EXPECT_NEAR(ntpToUnix(std::uint64_t{5} << 32, 1704067200.0), rollover + 5, 1e-6);
    // Near 1930 it is 1900's.
    EXPECT_NEAR(ntpToUnix(std::uint64_t{5} << 32, -1262304000.0),
                5 - static_cast<double>(kNtpUnixDelta), 1e-6);
}

TEST(SntpTimeTest, OffsetFromTheFourTimes) {
    // Server 2.5 s ahead, 0.2 s each way, 0.1 s in the server.
    const double t1 = 1000.0, t2 = 1002.7, t3 = 1002.8, t4 = 1000.5;
    EXPECT_NEAR(sntpOffset(t1, t2, t3, t4), -2.5, 1e-9);
}

TEST(SntpReplyTest, ChecksEveryField) {
    const std::uint64_t sent = 0x0123456789abcdefull;
    auto good = [&] {
        std::vector<std::uint8_t> p(48, 0);
        p[0] = (0 << 6) | (4 << 3) | 4;
        p[1] = 2;
        for (int i = 0; i < 8; ++i) p[24 + i] = static_cast<std::uint8_t>(sent >> (56 - 8 * i));
        p[32] = 0xe9;  // receive
        p[40] = 0xe9;  // transmit
        p[47] = 1;
        return p;
    };
    struct Row {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        SntpVerdict verdict;
    };
    const Row rows[] = {
        {"good", [](auto&) {}, SntpVerdict::Good},
        {"version 3", [](auto& p) { p[0] = (3 << 3) | 4; }, SntpVerdict::Good},
        {"stratum 15", [](auto& p) { p[1] = 15; }, SntpVerdict::Good},
        {"leap 2", [](auto& p) { p[0] |= 2 << 6; }, SntpVerdict::Good},
        {"longer than 48", [](auto& p) { p.resize(68); }, SntpVerdict::Good},
        {"version 2", [](auto& p) { p[0] = (2 << 3) | 4; }, SntpVerdict::Ignore},
        {"version 5", [](auto& p) { p[0] = (5 << 3) | 4; }, SntpVerdict::Ignore},
        {"mode 3", [](auto& p) { p[0] = (4 << 3) | 3; }, SntpVerdict::Ignore},
        {"mode 5", [](auto& p) { p[0] = (4 << 3) | 5; }, SntpVerdict::Ignore},
        {"stratum 0", [](auto& p) { p[1] = 0; }, SntpVerdict::SkipServer},
        {"stratum 16", [](auto& p) { p[1] = 16; }, SntpVerdict::Ignore},
        {"leap 3", [](auto& p) { p[0] |= 3 << 6; }, SntpVerdict::Ignore},
        {"wrong originate", [](auto& p) { p[31] ^= 1; }, SntpVerdict::Ignore},
        {"stratum 0, wrong originate", [](auto& p) { p[1] = 0, p[31] ^= 1; }, SntpVerdict::Ignore},
        {"zero transmit", [](auto& p) { std::fill(p.begin() + 40, p.end(), 0); },
         SntpVerdict::Ignore},
        {"47 bytes", [](auto& p) { p.resize(47); }, SntpVerdict::Ignore},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto p = good();
        row.change(p);
        SntpTimes times;
        EXPECT_EQ(checkSntpReply(p.data(), p.size(), sent, &times), row.verdict);
        if (row.verdict == SntpVerdict::Good) {
            EXPECT_EQ(times.transmit >> 56, 0xe9u);
        }
    }
    EXPECT_EQ(checkSntpReply(nullptr, 0, sent, nullptr), SntpVerdict::Ignore);
}

}  // namespace
}  // namespace yx::platform
