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
    std::string out(36, '-');
    int bit = 124;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        const std::uint64_t word = bit >= 64 ? hi : lo;
        out[i] = kHex[(word >> (bit % 64)) & 0xF];
        bit -= 4;
    }
    return out;
}

}  // namespace yx::contacts
