#pragma once
// The frame of the service protocol, written here a second time on purpose: the
// loopback peer must not share code with the link it tests, or a fault in the
// link's framing would cancel itself out.
//
// Layout: kind (uint32 big-endian), payload length (uint32 big-endian), the two
// bytes CR LF, then the payload (an encoded envelope).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yx::test {

inline constexpr std::size_t kWireHeaderSize = 10;
// Received frames announcing more than this are refused (the connection closes).
inline constexpr std::uint32_t kWireMaxPayload = 64u * 1024u * 1024u;

struct WireFrame {
    std::int32_t kind = 0;
    std::string payload;
    bool crlf = true;  // the received header had CR LF in bytes 8-9
};

// Header and payload in one block, with CR LF as separator.
std::string encodeWireFrame(std::int32_t kind, std::string_view payload);
// Only the 10-byte header, announcing `length` payload bytes.
std::string encodeWireHeader(std::int32_t kind, std::uint32_t length);

// Collects received bytes and cuts whole frames from the front.
class WireFrameReader {
  public:
    void append(std::string_view bytes) { buffer_.append(bytes); }
    // The next complete frame, or nothing while it is incomplete or after a
    // header announced more than kWireMaxPayload (see failed()).
    std::optional<WireFrame> next();
    bool failed() const { return failed_; }
    std::size_t buffered() const { return buffer_.size() - consumed_; }

  private:
    std::string buffer_;
    std::size_t consumed_ = 0;
    bool failed_ = false;
};

}  // namespace yx::test
