/*
 * Checks the link's frame format in both directions: encodeFrame's bytes against headers built by
 * hand, and FrameCutter's handling of whole, split, empty and oversized frames. A frame is a
 * ten-byte header (big-endian kind, big-endian length, two separator bytes) followed by the
 * payload. The cutter tests append bytes and then drain with cutAll, which alternates peek() and
 * consume() until no frame is ready. What stays behind is read through buffered(), so the tests
 * pin leftovers as well as the frames cut.
 */
#include "link/Frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace yx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the header independently of encodeFrame, so that the two can be compared. Each cast keeps
// the low eight bits of the shifted value: a length of 25 becomes 00 00 00 19. The separators are
// parameters so that a row can pass bytes other than CR LF.
Bytes header(std::uint32_t kind, std::uint32_t length, std::uint8_t sep1 = 0x0D,
             std::uint8_t sep2 = 0x0A) {
    return {static_cast<std::uint8_t>(kind >> 24),
            static_cast<std::uint8_t>(kind >> 16),
            static_cast<std::uint8_t>(kind >> 8),
            static_cast<std::uint8_t>(kind),
            static_cast<std::uint8_t>(length >> 24),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length),
            sep1,
            sep2};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Cut {
    std::int32_t kind;
    Bytes payload;
    // Compares kind and payload, which lets whole vectors of cuts be checked with one EXPECT_EQ.
    bool operator==(const Cut&) const = default;
};

// Cuts everything complete; stops at NeedMore. `oversized` tells whether the
// cutter refused a header.
std::vector<Cut> cutAll(FrameCutter& cutter, bool* oversized = nullptr) {
    std::vector<Cut> out;
    // The bound ends the loop even if consume() failed to advance the cutter; the test then fails
    // instead of hanging.
    for (int guard = 0; guard < 1000; ++guard) {
        FrameCutter::Frame f;
        const auto status = cutter.peek(f);
        // Overwritten on each peek, so the caller sees the status that ended the loop, not an
        // earlier one.
        if (oversized) *oversized = status == FrameCutter::Status::Oversized;
        if (status != FrameCutter::Status::Frame) break;
        // The payload is copied before consume(), so a Cut does not depend on the cutter's buffer.
        out.push_back({f.kind, Bytes(f.payload.begin(), f.payload.end())});
        cutter.consume();
    }
    return out;
}

TEST(FrameTest, ChatFrameWithTwentyFiveByteEnvelopeHasTheDocumentedBytes) {
    Bytes envelope(25);
    for (std::size_t i = 0; i < envelope.size(); ++i)
        envelope[i] = static_cast<std::uint8_t>(i + 1);
    const Bytes frame = encodeFrame(9, envelope);
    const Bytes expectedHeader = {0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x19, 0x0D, 0x0A};
    ASSERT_EQ(frame.size(), 35u);  // 10-byte header + 25
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10), expectedHeader);
    EXPECT_EQ(Bytes(frame.begin() + 10, frame.end()), envelope);
}

TEST(FrameTest, KindIsWrittenAsItsTwosComplementBigEndian) {
    EXPECT_EQ(encodeFrame(-1, {}), header(0xFFFFFFFFu, 0));
    EXPECT_EQ(encodeFrame(0x01020304, {}), header(0x01020304u, 0));
}

TEST(FrameTest, CuttingTable) {
    const Bytes a = concat({header(9, 3), Bytes{'a', 'b', 'c'}});
    const Bytes b = concat({header(10, 1), Bytes{'z'}});
    const Bytes empty = header(62, 0);
    struct Row {
        const char* name;
        Bytes input;
        std::vector<Cut> expected;
        std::size_t leftOver;
    };
    // Sizes behind the leftovers: a is 13 bytes (10 + 3), b is 11 and empty is 10. Dropping the
    // last byte of a therefore leaves 12 waiting.
    const std::vector<Row> rows = {
        {"one frame", a, {{9, {'a', 'b', 'c'}}}, 0},
        {"two frames in one read", concat({a, b}), {{9, {'a', 'b', 'c'}}, {10, {'z'}}}, 0},
        {"incomplete payload waits", Bytes(a.begin(), a.end() - 1), {}, a.size() - 1},
        {"header alone waits", header(9, 3), {}, 10},
        // An empty frame is cut only once one more byte is buffered behind it.
        {"zero-length frame alone waits", empty, {}, 10},
        {"zero-length frame then one byte", concat({empty, Bytes{0x00}}), {{62, {}}}, 1},
        {"zero-length frame before another frame", concat({empty, b}), {{62, {}}, {10, {'z'}}}, 0},
        {"separator bytes are not checked",
         concat({header(9, 1, 0xAA, 0xBB), Bytes{'q'}}),
         {{9, {'q'}}},
         0},
        {"frame then the start of the next",
         concat({b, Bytes(a.begin(), a.begin() + 4)}),
         {{10, {'z'}}},
         4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FrameCutter cutter;
        cutter.append(row.input);
        // Starts as true so that the check below passes only if cutAll really stored a status.
        bool oversized = true;
        EXPECT_EQ(cutAll(cutter, &oversized), row.expected);
        EXPECT_FALSE(oversized);
        EXPECT_EQ(cutter.buffered(), row.leftOver);
    }
}

TEST(FrameTest, FramesFedOneByteAtATimeAreCutOnceEachWhenComplete) {
    const Bytes stream =
        concat({header(9, 3), Bytes{'a', 'b', 'c'}, header(10, 0), header(11, 2), Bytes{'x', 'y'}});
    FrameCutter cutter;
    std::vector<Cut> got;
    std::vector<std::size_t> cutAfterByte;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // Draining after each single byte records the earliest point at which a frame can be cut;
        // i + 1 is the number of bytes fed so far.
        cutter.append(std::span<const std::uint8_t>(&stream[i], 1));
        for (auto& c : cutAll(cutter)) {
            got.push_back(std::move(c));
            cutAfterByte.push_back(i + 1);
        }
    }
    const std::vector<Cut> expected = {{9, {'a', 'b', 'c'}}, {10, {}}, {11, {'x', 'y'}}};
    EXPECT_EQ(got, expected);
    // 13 = first frame; the empty one waits for byte 24 (its 10 bytes + 1 more); the last at 35.
    EXPECT_EQ(cutAfterByte, (std::vector<std::size_t>{13, 24, 35}));
    EXPECT_EQ(cutter.buffered(), 0u);
}

TEST(FrameTest, LengthLimitTable) {
    struct Row {
        const char* name;
        std::uint32_t length;
        bool oversized;
    };
    const std::vector<Row> rows = {
        {"exactly the limit", kMaxFramePayload, false},
        {"one past the limit", kMaxFramePayload + 1, true},
        {"top bit set (negative as signed)", 0x80000000u, true},
        {"all ones", 0xFFFFFFFFu, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FrameCutter cutter;
        // One payload byte follows the header, so a length at the limit is still waiting for the
        // rest, while a larger one must be refused from the header alone. Lengths are treated as
        // unsigned: 0x80000000 is too large, not negative.
        cutter.append(concat({header(9, row.length), Bytes{1}}));
        FrameCutter::Frame f;
        EXPECT_EQ(cutter.peek(f),
                  row.oversized ? FrameCutter::Status::Oversized : FrameCutter::Status::NeedMore);
    }
}

TEST(FrameTest, ConsumedBytesAreReclaimedWhileStreaming) {
    // Many frames pass through; the buffer never holds more than the tail.
    FrameCutter cutter;
    // Each frame is 110 bytes, so 55,000 bytes pass through in all while at most 110 may remain
    // buffered after a round.
    const Bytes frame = concat({header(9, 100), Bytes(100, 7)});
    std::size_t cut = 0;
    for (int i = 0; i < 500; ++i) {
        cutter.append(frame);
        cut += cutAll(cutter).size();
        EXPECT_LE(cutter.buffered(), frame.size());
    }
    EXPECT_EQ(cut, 500u);
}

}  // namespace
}  // namespace yx
