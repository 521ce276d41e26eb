/*
 * Stresses the SNTP clock across threads against a loopback responder: four readers poll the
 * offset while rounds complete, then twenty clocks are destroyed at varying points of their first
 * round.
 */
#include "platform/SntpClock.h"

#include "support/SntpResponder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace yx::platform {
namespace {

using namespace std::chrono_literals;
using test::SntpResponder;
using test::waitUntil;

TEST(SntpClockConcurrencyTest, OffsetIsReadFromManyThreadsWhileTheClockMeasures) {
    SntpResponder ntp;
    ntp.setSkew(3.0);
    auto time = std::make_shared<ManualTimeSource>();
    // Declared before the clock, so it outlives the observer that increments it.
    std::atomic<int> measured{0};
    SntpClock::Options o;
    o.servers = {ntp.address()};
    o.timeSource = time;
    o.observer = [&](const SntpEvent& e) { measured += e.kind == SntpEvent::Measured; };
    SntpClock clock(std::move(o));

    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The server runs 3 s ahead and the offset is device minus network, so a measured
                // value is near -3.0 and v + 3.0 near 0.
                const double v = clock.offset();
                // Only "unknown" or a measured value, never a torn one.
                if (!std::isinf(v) && std::fabs(v + 3.0) > 0.5) ++badReads;
            }
        });
    for (int round = 1; round <= 5; ++round) {
        // The next round's timer is already running once a measurement is reported, so the advance
        // below cannot come too early.
        ASSERT_TRUE(waitUntil([&] { return measured.load() >= round; }));
        time->advance(SntpClock::kPeriod);
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(badReads.load(), 0);
}

TEST(SntpClockConcurrencyTest, DestroyingTheClockMidQueryOrMidLookupIsSafe) {
    SntpResponder ntp;
    ntp.setFault(SntpResponder::Fault::Silent);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        SntpClock::Options o;
        // A name goes through the lookup queue; the numeric one gets a query out.
        o.servers = {"localhost:" + std::to_string(ntp.port()), ntp.address()};
        auto clock = std::make_unique<SntpClock>(std::move(o));
        // Odd passes wait up to a second for an open socket; even ones destroy the clock at once.
        if (i % 2) waitUntil([&] { return clock->hasSocket(); }, 1000ms);
        clock.reset();
    }
    EXPECT_GE(ntp.requests(), 1u);
}

}  // namespace
}  // namespace yx::platform
