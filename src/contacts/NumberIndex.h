#pragma once
// The contact list's index: number text -> position in the list.
//
// A flat table (open addressing, linear probing) over one array of entries:
// a build of 100k numbers makes no allocation per number (numbers fit the
// string's inline buffer), and a look-up touches one slot and one entry instead
// of a bucket and a chain of separately allocated nodes. Entries are never
// removed: the list is built anew instead.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yx::contacts {

class NumberIndex {
  public:
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    // Room for `count` numbers without growing.
    void reserve(std::size_t count);

    // The position of `number`, or null.
    [[nodiscard]] const std::size_t* find(std::string_view number) const;
    [[nodiscard]] bool contains(std::string_view number) const { return find(number) != nullptr; }
    // Adds `number` at `position` unless it is there already (its position then
    // stays). True when added.
    bool emplace(std::string_view number, std::size_t position);
    // Adds `number`, or moves it to `position`.
    void assign(std::string_view number, std::size_t position);
    // assign(numbers[i], first + i) for each number in order (a later repeat
    // moves it), as one build (add() each, then build()).
    void assignAll(std::span<const std::string_view> numbers, std::size_t first = 0);

    // A build in one go, for a caller that has each number at hand only once
    // (a list of 100k contacts is far bigger than the cache): add() copies and
    // hashes the text while it is hot; build() then does what assign() would
    // have done for each, in order, fetching the slots a few numbers ahead so
    // that it does not wait on memory at each one. Between the two, only add()
    // and build() may be called.
    void add(std::string_view number, std::size_t position);
    void build();

    void swap(NumberIndex& other) noexcept {
        slots_.swap(other.slots_);
        entries_.swap(other.entries_);
        pendingHashes_.swap(other.pendingHashes_);
    }

  private:
    struct Entry {
        std::string number;
        std::size_t position;
    };
    // 0: empty; otherwise the entry's index + 1 (32 bits: a list of 4 billion
    // contacts would not fit in memory). The upper half of the hash is kept
    // beside it, so that a probe compares text only on a likely match.
    struct Slot {
        std::uint32_t entry = 0;
        std::uint32_t tag = 0;
    };

    // The entry of `number` (hashed to `hash`), or its empty slot.
    [[nodiscard]] std::size_t probe(std::string_view number, std::size_t hash) const;
    // Grows the table for one more entry when it would pass half full.
    void makeRoom();
    void rehash(std::size_t slotCount);
    std::size_t* insert(std::string_view number, std::size_t position, bool* added);

    std::vector<Slot> slots_;     // a power of two in size, at most half full
    std::vector<Entry> entries_;  // those in the table, then those added since the last build
    std::vector<std::size_t> pendingHashes_;  // of the entries added since the last build
};

}  // namespace yx::contacts
