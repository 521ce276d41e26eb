// Restarts from the main loop while other threads send and the old stream
// thread still reads: nothing crashes, and every stream carries whole frames.

#include "link/LinkHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace yx::test {
namespace {

using platform::RunLoop;

// True when `bytes` is a sequence of whole frames (nothing cut in the middle).
bool wholeFrames(const std::vector<std::uint8_t>& bytes, std::size_t* count) {
    FrameCutter cutter;
    cutter.append(bytes);
    cutter.append(std::vector<std::uint8_t>{0});  // lets a final empty frame through
    FrameCutter::Frame f;
    *count = 0;
    while (cutter.peek(f) == FrameCutter::Status::Frame) {
        ++*count;
        cutter.consume();
    }
    return cutter.buffered() == 1;
}

TEST(YXNetworkConcurrencyTest, RestartsWhileSendingAndReceiving) {
    LinkHarness h;
    h.link->start();
    FakePair first = h.waitForPair(1);
    first.input->fire(StreamEvent::OpenCompleted);
    first.output->fire(StreamEvent::OpenCompleted);

    std::atomic<bool> stop{false};
    std::jthread sender([&] {
        for (int i = 0; !stop && i < 100000; ++i) {
            h.link->sendFrame(9, bytesOf("frame " + std::to_string(i)));
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    std::jthread feeder([&] {
        for (int i = 0; !stop && i < 100000; ++i) {
            // Whatever pair is newest gets a frame; old ones may be closed already.
            const FakePair p = h.factory->last();
            p.input->deliverBytes(frameOf(10, "in"));
            if (i % 16 == 0) std::this_thread::yield();
        }
    });

    constexpr int kRestarts = 20;
    for (int r = 0; r < kRestarts; ++r) {
        RunLoop::main().post([&h] { h.link->restart(); });
        LinkHarness::settle(&RunLoop::main());
        FakePair p = h.waitForPair(static_cast<std::size_t>(r) + 2);
        p.output->fire(StreamEvent::OpenCompleted);  // status 2 keeps restarts immediate
        for (int i = 0; i < 5; ++i) RunLoop::main().runOnce(std::chrono::milliseconds(1));
    }
    stop = true;
    sender.join();
    feeder.join();
    h.settleNetwork();
    LinkHarness::settle(&RunLoop::main());

    ASSERT_EQ(h.factory->count(), static_cast<std::size_t>(kRestarts) + 1);
    std::size_t total = 0;
    for (std::size_t i = 0; i < h.factory->count(); ++i) {
        SCOPED_TRACE(i);
        std::size_t n = 0;
        EXPECT_TRUE(wholeFrames(h.factory->pair(i).output->written(), &n));
        total += n;
        if (i + 1 < h.factory->count()) {
            EXPECT_TRUE(h.factory->pair(i).input->isClosed());
            EXPECT_TRUE(h.factory->pair(i).output->isClosed());
        }
    }
    EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace yx::test
