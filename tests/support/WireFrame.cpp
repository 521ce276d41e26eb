/*
 * Builds frames for sending and cuts received bytes back into frames. The reader only advances an
 * offset when it returns a frame, and drops the used bytes later, so the buffer may hold old data
 * in front of the unread part.
 */
#include "support/WireFrame.h"

namespace yx::test {
namespace {

void putBigEndian32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>((v >> 24) & 0xff));
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
}

std::uint32_t getBigEndian32(const char* p) {
    // Unsigned bytes keep a value such as 0x80 from being sign-extended where char is signed.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
           std::uint32_t{u[3]};
}

}  // namespace

std::string encodeWireHeader(std::int32_t kind, std::uint32_t length) {
    std::string out;
    out.reserve(kWireHeaderSize);
    putBigEndian32(out, static_cast<std::uint32_t>(kind));
    putBigEndian32(out, length);
    out.push_back('\r');
    out.push_back('\n');
    return out;
}

std::string encodeWireFrame(std::int32_t kind, std::string_view payload) {
    std::string out = encodeWireHeader(kind, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::optional<WireFrame> WireFrameReader::next() {
    if (failed_ || buffered() < kWireHeaderSize) return std::nullopt;
    const char* head = buffer_.data() + consumed_;
    const std::uint32_t length = getBigEndian32(head + 4);
    // Checked before waiting for the payload, so an oversized frame is never collected. The
    // failure is permanent: later calls return nothing.
    if (length > kWireMaxPayload) {
        failed_ = true;
        return std::nullopt;
    }
    // Cannot underflow, as a full header is known to be buffered. With 14 bytes buffered, a length
    // of 5 waits and 4 passes.
    if (buffered() - kWireHeaderSize < length) return std::nullopt;

    WireFrame frame;
    frame.kind = static_cast<std::int32_t>(getBigEndian32(head));
    frame.crlf = head[8] == '\r' && head[9] == '\n';
    frame.payload.assign(head + kWireHeaderSize, length);
    consumed_ += kWireHeaderSize + length;
    // Compact once the consumed prefix dominates, so a long session stays small.
    if (consumed_ > 4096 && consumed_ * 2 > buffer_.size()) {
        // Invalidates `head`, so the payload has to be copied out first.
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    return frame;
}

}  // namespace yx::test
