// The contact list's index from number text to position.

#include "contacts/NumberIndex.h"

#include <algorithm>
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
    if (slots_.empty()) return nullptr;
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
    reserve(entries_.size() + numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) add(numbers[i], first + i);
    build();
}

void NumberIndex::add(std::string_view number, std::size_t position) {
    pendingHashes_.push_back(hashOf(number));
    entries_.push_back({std::string(number), position});
}

void NumberIndex::build() {
    const std::size_t first = entries_.size() - pendingHashes_.size();
    // Room for all at once: the table does not grow (and move) during the build.
    const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(16, entries_.size() * 2));
    if (wanted > slots_.size()) rehash(wanted);
    // A table of 100k numbers is some megabytes: nearly every first slot is a
    // cache miss, which costs more than the rest of the add.
    constexpr std::size_t kAhead = 16;
    const std::size_t mask = slots_.size() - 1;
    const std::size_t count = pendingHashes_.size();
    // A repeat moves the entry it repeats and is dropped; the entries after it
    // close up behind (`kept` is where the next one goes).
    std::size_t kept = first;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) __builtin_prefetch(&slots_[pendingHashes_[i + kAhead] & mask]);
        const std::size_t hash = pendingHashes_[i];
        Entry& added = entries_[first + i];
        Slot& s = slots_[probe(added.number, hash)];
        if (s.entry != 0) {
            entries_[s.entry - 1].position = added.position;
            continue;
        }
        if (kept != first + i) entries_[kept] = std::move(added);
        s = {static_cast<std::uint32_t>(kept + 1), tagOf(hash)};
        ++kept;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    pendingHashes_.clear();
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
    // Only the entries in the table: those added since the last build wait for it.
    const std::size_t inTable = entries_.size() - pendingHashes_.size();
    for (std::size_t e = 0; e < inTable; ++e) {
        const std::size_t hash = hashOf(entries_[e].number);
        std::size_t i = hash & mask;
        while (slots[i].entry != 0) i = (i + 1) & mask;
        slots[i] = {static_cast<std::uint32_t>(e + 1), tagOf(hash)};
    }
    slots_.swap(slots);
}

}  // namespace yx::contacts
