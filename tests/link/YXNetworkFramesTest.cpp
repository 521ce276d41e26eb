// Frames through the link: reading and cutting on the stream thread, writing
// on the loop that holds the streams, and what a broken frame does to the
// connection.

#include "link/LinkHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace yx::test {
namespace {

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::string kOpened = "status 2 @main";

TEST(YXNetworkFramesTest, FrameSplitOverOneByteReadsIsDispatchedOnceWhenComplete) {
    LinkHarness h;
    FakePair p = h.openOnTestLoop();
    const auto frame = frameOf(9, "hello");
    for (std::size_t i = 0; i < frame.size(); ++i) {
        p.input->deliverBytes({frame[i]});
        h.pump();
        const bool complete = i + 1 == frame.size();
        EXPECT_EQ(h.journal.size(), complete ? 2u : 1u) << "after byte " << i + 1;
    }
    EXPECT_EQ(h.journal.lines(), (std::vector<std::string>{kOpened, "frame 9 'hello' @main"}));
}

TEST(YXNetworkFramesTest, BurstIsCollectedAcrossReadsThenCutInStreamOrder) {
    LinkHarness h;
    FakePair p = h.openOnTestLoop();
    // Three frames in one burst, read 4 bytes per event: nothing is cut while
    // bytes remain available, then all three go out in order.
    const auto bytes = join({frameOf(9, "a"), frameOf(10, ""), frameOf(11, "xyz")});
    p.input->setMaxPerRead(4);
    p.input->feed(bytes);
    for (int i = 0; i < 100 && p.input->unread() > 0; ++i) {
        EXPECT_EQ(h.journal.size(), 1u);
        p.input->fire(StreamEvent::HasBytesAvailable);
        h.pump();
    }
    EXPECT_EQ(h.journal.lines(),
              (std::vector<std::string>{kOpened, "frame 9 'a' @main", "frame 10 '' @main",
                                        "frame 11 'xyz' @main"}));
}

TEST(YXNetworkFramesTest, EmptyFrameAtTheEndWaitsForOneMoreByte) {
    LinkHarness h;
    FakePair p = h.openOnTestLoop();
    p.input->deliverBytes(frameOf(62, ""));
    h.pump();
    EXPECT_EQ(h.journal.lines(), std::vector<std::string>{kOpened});
    const auto next = frameOf(9, "n");
    p.input->deliverBytes({next[0]});
    h.pump();
    EXPECT_EQ(h.journal.lines(), (std::vector<std::string>{kOpened, "frame 62 '' @main"}));
    p.input->deliverBytes(std::vector<std::uint8_t>(next.begin() + 1, next.end()));
    h.pump();
    EXPECT_EQ(h.journal.lines().back(), "frame 9 'n' @main");
}

// A header announcing 64 MiB + 1 (and a byte, since a bare header is never cut).
std::vector<std::uint8_t> oversizedHeader() {
    std::vector<std::uint8_t> huge = frameOf(9, "x");
    const std::uint32_t length = kMaxFramePayload + 1;
    huge[4] = static_cast<std::uint8_t>(length >> 24);
    huge[5] = static_cast<std::uint8_t>(length >> 16);
    huge[6] = static_cast<std::uint8_t>(length >> 8);
    huge[7] = static_cast<std::uint8_t>(length);
    return huge;
}

TEST(YXNetworkFramesTest, OversizedFrameClosesTheConnectionAsAStreamError) {
    LogCapture log;
    LinkHarness h;
    FakePair p = h.openOnTestLoop();
    // A good frame, then the oversized header, then what would be a frame.
    p.input->deliverBytes(join({frameOf(8, "ok"), oversizedHeader(), frameOf(9, "never")}));
    h.pump();
    EXPECT_EQ(h.journal.lines(),
              (std::vector<std::string>{kOpened, "frame 8 'ok' @main", "reconnect input @main",
                                        "status 1 @main"}));
    EXPECT_TRUE(p.input->isClosed());
    EXPECT_TRUE(log.contains("NSStreamEventErrorOccurred with ErrorCode"));
}

// However the connection is lost, and in whichever direction, both streams
// close and nothing more is written on it.
TEST(YXNetworkFramesTest, LostConnectionClosesBothStreamsAndWritesNothingMore) {
    const StreamError reset{"posix", 104, "Connection reset by peer", "", ""};
    struct Row {
        const char* name;
        std::function<void(const FakePair&)> lose;
        const char* report;  // what the link tells the client
    };
    const std::vector<Row> rows = {
        {"oversized frame received",
         [](const FakePair& p) { p.input->deliverBytes(oversizedHeader()); },
         "reconnect input @main"},
        {"input error", [&](const FakePair& p) { p.input->fail(reset); }, "reconnect input @main"},
        {"output error", [&](const FakePair& p) { p.output->fail(reset); },
         "reconnect output @main"},
        {"end of input", [](const FakePair& p) { p.input->fire(StreamEvent::EndEncountered); },
         "status 1 @main"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LinkHarness h;
        FakePair p = h.openOnTestLoop();
        row.lose(p);
        h.pump();
        EXPECT_TRUE(p.input->isClosed());
        EXPECT_TRUE(p.output->isClosed());
        EXPECT_EQ(h.journal.lines().at(1), row.report);
        EXPECT_EQ(h.journal.lines().back(), "status 1 @main");
        h.link->sendFrame(10, bytesOf("later"));
        h.pump();
        EXPECT_EQ(p.output->writeCalls(), 0u);
    }
}

TEST(YXNetworkFramesTest, FrameWrittenOnlyInPartOrFindingNoRoomBreaksTheConnection) {
    struct Row {
        const char* name;
        std::size_t budget;  // bytes the output takes before it stops taking any
        bool room;           // whether the output says it has space
    };
    const std::vector<Row> rows = {
        {"no room in the output buffer", 0, false},
        {"nothing taken", 0, true},
        {"header only in part", 5, true},
        {"all but the last byte", 15, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LinkHarness h;
        FakePair p = h.openOnTestLoop();
        p.output->limitTotal(row.budget);
        p.output->setSpaceAvailable(row.room);
        h.link->sendFrame(9, bytesOf("0123456"));  // 10 + 7 = 17 bytes
        h.pump();
        EXPECT_EQ(p.output->written().size(), row.budget);
        EXPECT_EQ(h.journal.lines(),
                  (std::vector<std::string>{kOpened, "reconnect output @main", "status 1 @main"}));
        EXPECT_TRUE(p.output->isClosed());
        // Nothing more is written on the misaligned stream, not even once room comes.
        p.output->limitTotal(1000);
        p.output->setSpaceAvailable(true);
        const std::size_t calls = p.output->writeCalls();
        h.link->sendFrame(10, bytesOf("later"));
        h.pump();
        EXPECT_EQ(p.output->writeCalls(), calls);
        EXPECT_EQ(p.output->written().size(), row.budget);
    }
}

// Frames queued before the loop runs go out together, in order; one that
// breaks the connection is reported once and nothing after it is written.
TEST(YXNetworkFramesTest, BurstQueuedBeforeTheLoopRunsStopsAtTheFrameThatBreaks) {
    LinkHarness h;
    FakePair p = h.openOnTestLoop();
    p.output->limitTotal(17 + 5);  // the first frame whole, the second's header in part
    h.link->sendFrame(9, bytesOf("0123456"));
    h.link->sendFrame(10, bytesOf("abcdefg"));
    h.link->sendFrame(11, bytesOf("later"));
    h.pump();
    const auto first = encodeFrame(9, bytesOf("0123456"));
    const auto second = encodeFrame(10, bytesOf("abcdefg"));
    std::vector<std::uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.begin() + 5);
    EXPECT_EQ(p.output->written(), expected);
    EXPECT_EQ(h.journal.lines(),
              (std::vector<std::string>{kOpened, "reconnect output @main", "status 1 @main"}));
    EXPECT_TRUE(p.output->isClosed());

    // A burst on a sound connection: every frame, in the order queued.
    LinkHarness h2;
    FakePair p2 = h2.openOnTestLoop();
    std::vector<std::uint8_t> all;
    for (int kind = 1; kind <= 5; ++kind) {
        const auto payload = bytesOf(std::string(static_cast<std::size_t>(kind), 'x'));
        h2.link->sendFrame(kind, payload);
        appendFrame(all, kind, payload);
    }
    h2.pump();
    EXPECT_EQ(p2.output->written(), all);
}

TEST(YXNetworkFramesTest, FramesWithoutAnInboundHandlerAreDroppedWithALogLine) {
    LogCapture log;
    LinkHarness h;
    h.link->setInboundHandler(nullptr);
    FakePair p = h.openOnTestLoop();
    p.input->deliverBytes(frameOf(9, "x"));
    h.pump();
    EXPECT_TRUE(log.contains("frame of kind 9 (1 bytes) dropped"));
}

// Several threads queue frames at once while the link runs on its network
// thread: every frame arrives whole, and each thread's frames in its order.
TEST(YXNetworkFramesConcurrencyTest, FramesFromManyThreadsAreWrittenWholeAndInOrder) {
    LinkHarness h;
    h.link->start();
    FakePair p = h.waitForPair(1);
    p.input->fire(StreamEvent::OpenCompleted);
    p.output->fire(StreamEvent::OpenCompleted);
    constexpr int kThreads = 4;
    constexpr int kFrames = 200;
    {
        std::vector<std::jthread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&h, t] {
                for (int i = 0; i < kFrames; ++i) {
                    const std::string payload = std::to_string(t) + ":" + std::to_string(i);
                    h.link->sendFrame(100 + t, bytesOf(payload));
                }
            });
        }
    }
    h.settleNetwork();
    FrameCutter cutter;
    cutter.append(p.output->written());
    cutter.append(std::vector<std::uint8_t>{0});
    std::vector<int> next(kThreads, 0);
    int total = 0;
    FrameCutter::Frame f;
    while (cutter.peek(f) == FrameCutter::Status::Frame) {
        const int t = f.kind - 100;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(std::string(f.payload.begin(), f.payload.end()),
                  std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
        ++total;
        cutter.consume();
    }
    EXPECT_EQ(total, kThreads * kFrames);
    const auto writers = p.output->writerThreads();
    for (auto id : writers) EXPECT_EQ(id, p.output->scheduledOn());
}

}  // namespace
}  // namespace yx::test
