// The contact list's number index, checked against std::unordered_map.

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "contacts/NumberIndex.h"

namespace yx::contacts {
namespace {

std::optional<std::size_t> positionOf(const NumberIndex& index, std::string_view number) {
    const std::size_t* p = index.find(number);
    return p ? std::optional<std::size_t>(*p) : std::nullopt;
}

// Keys that share prefixes, differ only by "+", are empty, or are too long for
// the string's inline buffer (their entries move when the table grows).
std::vector<std::string> keyPool() {
    std::vector<std::string> keys{"", "+", "1", "+1"};
    for (int i = 0; i < 1500; ++i) {
        const std::string n = std::to_string(6500000000LL + i * 37);
        keys.push_back(n);
        keys.push_back("+1" + n);
        if (i % 10 == 0) keys.push_back("user." + n + "@a-rather-long-domain.example");
    }
    return keys;
}

// Thousands of adds of both kinds, repeated numbers among them, with and
// without room reserved up front: every number maps where the reference map
// says, and a number never added is not found.
TEST(NumberIndexTest, AgreesWithAReferenceMapThroughGrowth) {
    const auto keys = keyPool();
    for (const std::size_t reserved : {std::size_t{0}, std::size_t{100}, keys.size()}) {
        SCOPED_TRACE(reserved);
        NumberIndex index;
        index.reserve(reserved);
        std::unordered_map<std::string, std::size_t> reference;
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < 3 * keys.size(); ++i) {
            const std::string& key = keys[rng() % keys.size()];
            if (rng() % 2 == 0) {
                index.assign(key, i);
                reference[key] = i;
            } else {
                EXPECT_EQ(index.emplace(key, i), reference.emplace(key, i).second) << key;
            }
            ASSERT_EQ(index.size(), reference.size());
        }
        for (const auto& key : keys) {
            auto it = reference.find(key);
            EXPECT_EQ(positionOf(index, key),
                      it == reference.end() ? std::nullopt : std::optional(it->second))
                << key;
            EXPECT_EQ(index.contains(key), it != reference.end()) << key;
        }
        for (const char* absent : {"+16500000001", "65000000000", "1+", "++1", " "})
            EXPECT_FALSE(index.contains(absent)) << absent;
    }
}

// A build in one go gives what adding the same numbers one at a time gives:
// a repeat takes its later position, also one of a number added before the
// build, and the table grows past what it held.
TEST(NumberIndexTest, BuildInOneGoAgreesWithOneAtATime) {
    const auto keys = keyPool();
    std::mt19937 rng(11);
    std::vector<std::string_view> numbers;
    for (std::size_t i = 0; i < 2 * keys.size(); ++i) numbers.push_back(keys[rng() % keys.size()]);
    for (const std::size_t before : {std::size_t{0}, std::size_t{3}, std::size_t{400}}) {
        SCOPED_TRACE(before);
        NumberIndex built;
        NumberIndex oneByOne;
        for (std::size_t i = 0; i < before; ++i) {
            built.assign(keys[i], 100000 + i);
            oneByOne.assign(keys[i], 100000 + i);
        }
        built.assignAll(numbers, 7);
        for (std::size_t i = 0; i < numbers.size(); ++i) oneByOne.assign(numbers[i], 7 + i);
        ASSERT_EQ(built.size(), oneByOne.size());
        for (const auto& key : keys)
            EXPECT_EQ(positionOf(built, key), positionOf(oneByOne, key)) << key;
        EXPECT_FALSE(built.contains("+16500000001"));
    }
    NumberIndex empty;
    empty.assignAll({});
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.contains(""));
}

TEST(NumberIndexTest, EmptyAndSwappedIndexes) {
    NumberIndex empty;
    EXPECT_FALSE(empty.contains(""));
    EXPECT_EQ(empty.find("+1"), nullptr);

    NumberIndex a;
    a.assign("+1", 3);
    a.assign("+1", 4);  // moved, not added twice
    EXPECT_FALSE(a.emplace("+1", 9));
    EXPECT_EQ(positionOf(a, "+1"), 4u);
    EXPECT_EQ(a.size(), 1u);

    a.swap(empty);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_FALSE(a.contains("+1"));
    EXPECT_EQ(positionOf(empty, "+1"), 4u);
}

}  // namespace
}  // namespace yx::contacts
