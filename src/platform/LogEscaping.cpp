// Finding and escaping what a log must not carry raw.

#include "platform/LogEscaping.h"

#include <cstdint>
#include <cstring>

namespace yx::log {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Nonzero when one of the 8 bytes of `w` is zero (exact as to whether; which
// byte is left to the caller).
std::uint64_t zeroByte(std::uint64_t w) {
    return (w - kOnes) & ~w & kHigh;
}

// Whether one of the 8 bytes of `w` needs a closer look: below 0x20, 0x7f,
// from 0x80 on, or one of `marks`. Most values are plain ASCII with none, so
// they are passed over 8 bytes at a time.
bool needsLook(std::uint64_t w, std::string_view marks) {
    std::uint64_t hit = (w | ((w - 0x20 * kOnes) & ~w)) & kHigh;
    hit |= zeroByte(w ^ (0x7f * kOnes));
    for (char m : marks) hit |= zeroByte(w ^ (static_cast<unsigned char>(m) * kOnes));
    return hit != 0;
}

unsigned char byteAt(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

bool isContinuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xbf) {
    return b >= low && b <= high;
}

// The length of the valid UTF-8 character that starts at s[i] (a byte from
// 0x80 on); 0 when none does (a stray continuation byte, an overlong or
// surrogate form, a cut-off character).
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const unsigned char b = byteAt(s, i);
    const std::size_t left = s.size() - i;
    if (b >= 0xc2 && b <= 0xdf) return left >= 2 && isContinuation(byteAt(s, i + 1)) ? 2 : 0;
    if (b >= 0xe0 && b <= 0xef) {
        const unsigned char low = b == 0xe0 ? 0xa0 : 0x80;
        const unsigned char high = b == 0xed ? 0x9f : 0xbf;
        return left >= 3 && isContinuation(byteAt(s, i + 1), low, high) &&
                       isContinuation(byteAt(s, i + 2))
                   ? 3
                   : 0;
    }
    if (b >= 0xf0 && b <= 0xf4) {
        const unsigned char low = b == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xf4 ? 0x8f : 0xbf;
        return left >= 4 && isContinuation(byteAt(s, i + 1), low, high) &&
                       isContinuation(byteAt(s, i + 2)) && isContinuation(byteAt(s, i + 3))
                   ? 4
                   : 0;
    }
    return 0;
}

// Whether the valid character of `length` bytes at s[i] is a C1 control or
// U+2028/U+2029.
bool isUnsafeCharacter(std::string_view s, std::size_t i, std::size_t length) {
    const unsigned char b = byteAt(s, i);
    if (length == 2) return b == 0xc2 && byteAt(s, i + 1) <= 0x9f;
    return length == 3 && b == 0xe2 && byteAt(s, i + 1) == 0x80 &&
           (byteAt(s, i + 2) == 0xa8 || byteAt(s, i + 2) == 0xa9);
}

constexpr char kHex[] = "0123456789abcdef";

char* copyHexBytes(char* out, const char* bytes, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        const auto b = static_cast<unsigned char>(bytes[k]);
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 0xf];
    }
    return out;
}

}  // namespace

Unsafe nextUnsafe(std::string_view s, std::size_t from, std::string_view marks) {
    const std::size_t n = s.size();
    std::size_t i = from;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (!needsLook(w, marks)) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = byteAt(s, i);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7f || marks.find(static_cast<char>(b)) != marks.npos)
                return {i, 1};
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(s, i);
        if (length == 0) {
            if (b <= 0x9f) return {i, 1};
            ++i;
            continue;
        }
        if (isUnsafeCharacter(s, i, length)) return {i, length};
        i += length;
    }
    return {n, 0};
}

std::size_t unsafeByteCount(std::string_view s) {
    std::size_t count = 0;
    for (Unsafe u = nextUnsafe(s, 0); u.length != 0; u = nextUnsafe(s, u.at + u.length))
        count += u.length;
    return count;
}

char* copyEscaped(char* out, std::string_view s) {
    std::size_t from = 0;
    for (Unsafe u = nextUnsafe(s, 0);; u = nextUnsafe(s, from)) {
        if (u.at > from) std::memcpy(out, s.data() + from, u.at - from);
        out += u.at - from;
        if (u.length == 0) return out;
        out = copyHexBytes(out, s.data() + u.at, u.length);
        from = u.at + u.length;
    }
}

void appendHexBytes(std::string& out, std::string_view s, std::size_t at, std::size_t length) {
    const std::size_t end = out.size();
    out.resize(end + 4 * length);
    copyHexBytes(out.data() + end, s.data() + at, length);
}

void appendEscaped(std::string& out, std::string_view s) {
    const std::size_t at = out.size();
    out.resize(at + s.size() + 3 * unsafeByteCount(s));
    copyEscaped(out.data() + at, s);
}

}  // namespace yx::log
