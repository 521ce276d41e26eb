// The frame that carries every message on the link.

#include "link/Frame.h"

#include <cstring>

namespace yx {
namespace {

// Builds outgoing frames and cuts received bytes back into them. A receiver calls append(), then
// repeats peek() and consume() until peek() stops returning Frame. The two share frontFrameSize_:
// peek() records how far consume() may advance, and zero means there is nothing to drop.
void putBigEndian32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Each byte is widened to unsigned before shifting, so a high first byte never lands in a signed
// int's sign bit; 00 00 01 2C reads as 300.
std::uint32_t getBigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace

void appendFrame(std::vector<std::uint8_t>& out, std::int32_t kind,
                 std::span<const std::uint8_t> payload) {
    // Kept as an offset because resize() may move the buffer; the pointer is taken only
    // afterwards.
    const std::size_t at = out.size();
    out.resize(at + kFrameHeaderSize + payload.size());
    std::uint8_t* p = out.data() + at;
    putFrameHeader(p, kind, payload.size());
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!payload.empty()) std::memcpy(p + kFrameHeaderSize, payload.data(), payload.size());
}

void putFrameHeader(std::uint8_t* p, std::int32_t kind, std::size_t payloadSize) {
    putBigEndian32(p, static_cast<std::uint32_t>(kind));
    putBigEndian32(p + 4, static_cast<std::uint32_t>(payloadSize));
    p[8] = 0x0D;
    p[9] = 0x0A;
}

std::vector<std::uint8_t> encodeFrame(std::int32_t kind, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(kFrameHeaderSize + payload.size());
    appendFrame(out, kind, payload);
    return out;
}

void FrameCutter::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    // Reclaim the consumed front before growing, so the buffer holds at most
    // the unconsumed tail plus one read.
    if (start_ > 0 && (start_ == data_.size() || start_ >= data_.size() / 2)) {
        // With 100 bytes held, a start_ of 60 moves the last 40 to the front, while a start_ of 40
        // stays put, so small frames don't each cost a move.
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    frontFrameSize_ = 0;
}

FrameCutter::Status FrameCutter::peek(Frame& frame) {
    const std::size_t have = buffered();
    if (have <= kFrameHeaderSize) return Status::NeedMore;
    const std::uint8_t* p = data_.data() + start_;
    // Read as signed, so a length with its top bit set is negative and is refused before any size
    // is computed from it.
    const auto length = static_cast<std::int32_t>(getBigEndian32(p + 4));
    if (length < 0 || static_cast<std::uint32_t>(length) > kMaxFramePayload)
        return Status::Oversized;
    const std::size_t total = kFrameHeaderSize + static_cast<std::size_t>(length);
    if (have < total) return Status::NeedMore;
    frame.kind = static_cast<std::int32_t>(getBigEndian32(p));
    frame.payload =
        std::span<const std::uint8_t>(p + kFrameHeaderSize, static_cast<std::size_t>(length));
    frontFrameSize_ = total;
    return Status::Frame;
}

void FrameCutter::consume() {
    start_ += frontFrameSize_;
    frontFrameSize_ = 0;
    // Emptying here keeps the capacity and spares the next append() an erase.
    if (start_ == data_.size()) {
        data_.clear();
        start_ = 0;
    }
}

void FrameCutter::clear() {
    data_.clear();
    data_.shrink_to_fit();
    start_ = 0;
    frontFrameSize_ = 0;
}

}  // namespace yx
