#pragma once
// The frame that carries every message on the link, in both directions:
//
//   offset 0  4 bytes  kind (msgType), big-endian
//   offset 4  4 bytes  payload length, big-endian
//   offset 8  2 bytes  CR LF (always written, never checked when read)
//   offset 10 length   the serialised envelope
//
// Frames follow each other directly; there is nothing else on the stream.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace yx {

inline constexpr std::size_t kFrameHeaderSize = 10;
// A received frame announcing more than this closes the connection, so a
// corrupt or hostile length cannot make us buffer without limit.
inline constexpr std::uint32_t kMaxFramePayload = 64u * 1024u * 1024u;

// Appends one whole frame (header and payload) to `out`. The length field is
// the payload size truncated to 32 bits, as the peer expects.
void appendFrame(std::vector<std::uint8_t>& out, std::int32_t kind,
                 std::span<const std::uint8_t> payload);
[[nodiscard]] std::vector<std::uint8_t> encodeFrame(std::int32_t kind,
                                                    std::span<const std::uint8_t> payload);
// Writes the header of a frame whose payload has `payloadSize` bytes at `at`
// (kFrameHeaderSize bytes), so that the payload can be serialised straight
// behind it.
void putFrameHeader(std::uint8_t* at, std::int32_t kind, std::size_t payloadSize);

// Collects received bytes and cuts complete frames from the front.
//
// NB: a frame is only looked at once more than a header's worth of bytes is
// buffered, so a zero-length frame at the very end of the input waits for one
// more byte. The peer relies on nothing else, and we keep this as it always was.
class FrameCutter {
  public:
    enum class Status {
        NeedMore,   // no complete frame buffered yet
        Frame,      // `frame` holds the next frame
        Oversized,  // the next header announces more than kMaxFramePayload (or a negative length)
    };
    struct Frame {
        std::int32_t kind = 0;
        std::span<const std::uint8_t>
            payload;  // valid until the next append(), consume() or clear()
    };

    void append(std::span<const std::uint8_t> bytes);
    // Looks at the front of the buffer without consuming it.
    [[nodiscard]] Status peek(Frame& frame);
    // Drops the frame that peek() returned.
    void consume();
    void clear();
    [[nodiscard]] std::size_t buffered() const { return data_.size() - start_; }

  private:
    std::vector<std::uint8_t> data_;
    std::size_t start_ = 0;           // bytes before this were consumed
    std::size_t frontFrameSize_ = 0;  // set by peek() when it found a frame
};

}  // namespace yx
