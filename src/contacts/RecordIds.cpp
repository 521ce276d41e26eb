// Record ids for contacts that have none of their own.

#include "contacts/RecordIds.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

namespace yx::contacts {

namespace {

// splitmix64: two steps give an id's 128 bits. A stream this simple serves
// ids that only need to differ within one run, and costs a few instructions
// where the Mersenne twister's state walk was a sixth of building a list.
class IdBits {
  public:
    IdBits() {
        std::random_device device;
        state_ = (std::uint64_t{device()} << 32) ^ device();
    }
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t state_ = 0;
};

// Each byte's two hex digits, upper case.
constexpr std::array<char, 512> kHexPairs = [] {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::array<char, 512> t{};
    for (int b = 0; b < 256; ++b) {
        t[static_cast<std::size_t>(2 * b)] = kHex[b >> 4];
        t[static_cast<std::size_t>(2 * b + 1)] = kHex[b & 0xF];
    }
    return t;
}();

// The 16 hex digits of `word`, most significant first.
void writeHex(std::uint64_t word, char* out) {
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<std::size_t>((word >> (56 - 8 * i)) & 0xFF);
        std::memcpy(out + 2 * i, &kHexPairs[2 * byte], 2);
    }
}

}  // namespace

std::string newRecordID() {
    thread_local IdBits bits;
    std::uint64_t hi = bits.next();
    std::uint64_t lo = bits.next();
    hi = (hi & ~0xF000ull) | 0x4000ull;              // version 4
    lo = (lo & ~(0xC0ull << 56)) | (0x80ull << 56);  // variant 10
    char digits[32];
    writeHex(hi, digits);
    writeHex(lo, digits + 16);
    // 8-4-4-4-12, written in runs between the dashes.
    std::string out(36, '-');
    char* p = out.data();
    std::memcpy(p, digits, 8);
    std::memcpy(p + 9, digits + 8, 4);
    std::memcpy(p + 14, digits + 12, 4);
    std::memcpy(p + 19, digits + 16, 4);
    std::memcpy(p + 24, digits + 20, 12);
    return out;
}

}  // namespace yx::contacts
