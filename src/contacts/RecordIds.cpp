// Record ids for contacts that have none of their own.

#include "contacts/RecordIds.h"

#include <cstdint>
#include <random>

namespace yx::contacts {

std::string newRecordID() {
    thread_local std::mt19937_64 rng{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uint64_t hi = rng();
    std::uint64_t lo = rng();
    hi = (hi & ~0xF000ull) | 0x4000ull;              // version 4
    lo = (lo & ~(0xC0ull << 56)) | (0x80ull << 56);  // variant 10
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Written in runs between the dashes: a branch and a shift per character
    // cost a large list's build more than the generator did.
    std::string out(36, '-');
    char* p = out.data();
    // The nibbles [from, from + count) of `word`, 0 being the top one.
    auto digits = [&p](std::uint64_t word, int from, int count) {
        for (int i = from; i < from + count; ++i) *p++ = kHex[(word >> (60 - 4 * i)) & 0xF];
    };
    digits(hi, 0, 8);
    ++p;
    digits(hi, 8, 4);
    ++p;
    digits(hi, 12, 4);
    ++p;
    digits(lo, 0, 4);
    ++p;
    digits(lo, 4, 12);
    return out;
}

}  // namespace yx::contacts
