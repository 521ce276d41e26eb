// The contact list's index from number text to position.

#include "contacts/NumberIndex.h"

#include <bit>
#include <functional>

namespace yx::contacts {
namespace {

std::size_t hashOf(std::string_view number) {
    return std::hash<std::string_view>{}(number);
}

std::uint32_t tagOf(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
}

}  // namespace

void NumberIndex::reserve(std::size_t count) {
    entries_.reserve(count);
    const std::size_t wanted = std::bit_ceil(count * 2 < 16 ? std::size_t{16} : count * 2);
    if (wanted > slots_.size()) rehash(wanted);
}

std::size_t NumberIndex::probe(std::string_view number, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.entry == 0) return i;
        if (s.tag == tag && entries_[s.entry - 1].number == number) return i;
    }
}

const std::size_t* NumberIndex::find(std::string_view number) const {
    if (entries_.empty()) return nullptr;
    const Slot& s = slots_[probe(number, hashOf(number))];
    return s.entry == 0 ? nullptr : &entries_[s.entry - 1].position;
}

bool NumberIndex::emplace(std::string_view number, std::size_t position) {
    bool added = false;
    (void)insert(number, position, &added);
    return added;
}

void NumberIndex::assign(std::string_view number, std::size_t position) {
    bool added = false;
    *insert(number, position, &added) = position;
}

void NumberIndex::assignAll(std::span<const std::string_view> numbers, std::size_t first) {
    // Room for all at once: the table does not grow (and move) during the build.
    reserve(entries_.size() + numbers.size());
    std::vector<std::size_t> hashes(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) hashes[i] = hashOf(numbers[i]);
    // A table of 100k numbers is some megabytes: nearly every first slot is a
    // cache miss, which costs more than the rest of the add.
    constexpr std::size_t kAhead = 16;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i + kAhead < numbers.size()) __builtin_prefetch(&slots_[hashes[i + kAhead] & mask]);
        Slot& s = slots_[probe(numbers[i], hashes[i])];
        if (s.entry != 0) {
            entries_[s.entry - 1].position = first + i;
            continue;
        }
        entries_.push_back({std::string(numbers[i]), first + i});
        s = {static_cast<std::uint32_t>(entries_.size()), tagOf(hashes[i])};
    }
}

std::size_t* NumberIndex::insert(std::string_view number, std::size_t position, bool* added) {
    makeRoom();
    const std::size_t hash = hashOf(number);
    Slot& s = slots_[probe(number, hash)];
    if (s.entry != 0) {
        *added = false;
        return &entries_[s.entry - 1].position;
    }
    entries_.push_back({std::string(number), position});
    s = {static_cast<std::uint32_t>(entries_.size()), tagOf(hash)};
    *added = true;
    return &entries_.back().position;
}

void NumberIndex::makeRoom() {
    if ((entries_.size() + 1) * 2 > slots_.size())
        rehash(slots_.empty() ? std::size_t{16} : slots_.size() * 2);
}

void NumberIndex::rehash(std::size_t slotCount) {
    std::vector<Slot> slots(slotCount);
    const std::size_t mask = slotCount - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        const std::size_t hash = hashOf(entries_[e].number);
        std::size_t i = hash & mask;
        while (slots[i].entry != 0) i = (i + 1) & mask;
        slots[i] = {static_cast<std::uint32_t>(e + 1), tagOf(hash)};
    }
    slots_.swap(slots);
}

}  // namespace yx::contacts
