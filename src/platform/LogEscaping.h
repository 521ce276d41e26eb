#pragma once
// What of a value a log line or a terminal must never get raw: the C0 controls
// and DEL, the C1 controls (U+0080..U+009F, among them U+0085 and the 8-bit
// CSI U+009B), the line and paragraph separators U+2028 and U+2029, and a byte
// 0x80..0x9F outside a valid UTF-8 character (a terminal that reads bytes
// takes it as a C1 control). Such a character is written byte by byte as
// \xHH; everything else, other UTF-8 text included, stays as it is.

#include <cstddef>
#include <string>
#include <string_view>

namespace yx::log {

struct Unsafe {
    std::size_t at;      // where it starts; the text's size when there is none
    std::size_t length;  // its bytes: 1, 2 (a C1 control) or 3 (U+2028, U+2029)
};

// Bytes a caller writes its own way, found by nextUnsafe as well (kLook is the
// scanner's own).
enum : unsigned { kLook = 1u << 0, kQuote = 1u << 1, kBackslash = 1u << 2 };

// The first character of `s` at or after `from` that must be escaped, or one
// of `marks` (kQuote, kBackslash, as characters of one byte).
Unsafe nextUnsafe(std::string_view s, std::size_t from, unsigned marks = 0);

// How many bytes of `s` are written as \xHH (each adds 3 to the length).
std::size_t unsafeByteCount(std::string_view s);

// Copies `s` to `out` with every unsafe byte as \xHH; returns the end. `out`
// has room for s.size() + 3 * unsafeByteCount(s) bytes.
char* copyEscaped(char* out, std::string_view s);

// Writes the bytes s[at, at + length) as \xHH each.
void appendHexBytes(std::string& out, std::string_view s, std::size_t at, std::size_t length);

// `s` appended with every unsafe byte as \xHH.
void appendEscaped(std::string& out, std::string_view s);

}  // namespace yx::log
