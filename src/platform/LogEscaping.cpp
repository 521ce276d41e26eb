// Finding and escaping what a log must not carry raw.

#include "platform/LogEscaping.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yx::log {
namespace {

unsigned char byteAt(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// Per byte: kLook for a C0 control, DEL or a byte from 0x80 on, else the mark
// bit of a quote or a backslash (0 for every other byte).
constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        if (b < 0x20 || b >= 0x7f) table[b] = kLook;
    }
    table['"'] = kQuote;
    table['\\'] = kBackslash;
    return table;
}();

// Nonzero when one of the 8 bytes of `w` is zero (exact as to whether).
std::uint64_t zeroByte(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    return (w - kOnes) & ~w & kHigh;
}

// Whether one of the 8 bytes of `w` needs a closer look.
bool wordLooks(std::uint64_t w, unsigned marks) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::uint64_t hit = (w | ((w - 0x20 * kOnes) & ~w)) & kHigh;  // below 0x20, from 0x80 on
    hit |= zeroByte(w ^ (0x7f * kOnes));
    if (marks & kQuote) hit |= zeroByte(w ^ ('"' * kOnes));
    if (marks & kBackslash) hit |= zeroByte(w ^ ('\\' * kOnes));
    return hit != 0;
}

// The position of the first byte in s[from, size) that needs a closer look (a
// control, DEL, a byte from 0x80 on or one of `marks`), or size. Most values
// are plain ASCII with none, so sixteen bytes are tested at a time, and a
// short one (a key, a number) eight at a time.
std::size_t nextLook(std::string_view s, std::size_t from, unsigned marks) {
    const std::size_t size = s.size();
    const unsigned wanted = kLook | marks;
#if defined(__SSE2__)
    if (size - from >= 16) {
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i del = _mm_set1_epi8(0x7f);
        const __m128i quote = _mm_set1_epi8((marks & kQuote) ? '"' : 0x7f);
        const __m128i backslash = _mm_set1_epi8((marks & kBackslash) ? '\\' : 0x7f);
        // Bytes below 0x20 and from 0x80 on are both below 0x20 as signed bytes.
        const auto looks = [&](const char* at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i hits = _mm_or_si128(
                _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
            return static_cast<unsigned>(_mm_movemask_epi8(hits));
        };
        std::size_t at = from;
        for (; at + 16 <= size; at += 16) {
            if (const unsigned hits = looks(s.data() + at))
                return at + static_cast<std::size_t>(__builtin_ctz(hits));
        }
        if (at == size) return size;
        // The last sixteen bytes, those before `at` already looked at.
        const std::size_t start = size - 16;
        const unsigned hits = looks(s.data() + start) & (0xffffu << (at - start));
        return hits ? start + static_cast<std::size_t>(__builtin_ctz(hits)) : size;
    }
#endif
    if (size - from >= 8) {
        // Eight to fifteen bytes: two words that overlap cover them all.
        std::uint64_t first;
        std::uint64_t last;
        std::memcpy(&first, s.data() + from, 8);
        std::memcpy(&last, s.data() + size - 8, 8);
        if (!wordLooks(first, marks) && !wordLooks(last, marks)) return size;
    }
    while (from < size && (kClass[byteAt(s, from)] & wanted) == 0) ++from;
    return from;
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

Unsafe nextUnsafe(std::string_view s, std::size_t from, unsigned marks) {
    for (std::size_t i = nextLook(s, from, marks); i < s.size(); i = nextLook(s, i, marks)) {
        const unsigned char b = byteAt(s, i);
        if (b < 0x80) return {i, 1};  // a C0 control, DEL or a mark
        const std::size_t length = utf8Length(s, i);
        if (length == 0) {
            if (b <= 0x9f) return {i, 1};
            ++i;
            continue;
        }
        if (isUnsafeCharacter(s, i, length)) return {i, length};
        i += length;
    }
    return {s.size(), 0};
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
