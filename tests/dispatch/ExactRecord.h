/*
 * Walks an actual and an expected record side by side and turns the first mismatch into a gtest
 * failure message. Records and values call each other down through nested dictionaries and lists,
 * handing on the path so far and one shared string for the mismatch text. That string is written
 * only where a comparison fails, and a failure ends the whole walk, so it describes a single
 * mismatch.
 */
#pragma once
// Record comparison that also holds each number's width and signedness (the
// Value's own == compares numbers by value only), and names the first key
// path that differs.

#include <YXKeys.h>
#include <yx/Value.h>

#include <gtest/gtest.h>

#include <string>

namespace yx::test {

inline std::string describeValue(const yx::Value& v) {
    // The same 64 bits print as 9223372036854775817 when unsigned and as -9223372036854775799 when
    // signed, so the cast has to follow isSigned.
    if (const yx::Value::Int* i = v.intPtr())
        return (i->isSigned ? std::to_string(static_cast<std::int64_t>(i->bits))
                            : std::to_string(i->bits)) +
               (i->isSigned ? " (int" : " (uint") + std::to_string(int{i->width}) + ")";
    return v.description();
}

inline bool sameValue(const yx::Value& a, const yx::Value& b, const std::string& path,
                      std::string& why);

inline bool sameRecord(const yx::Dictionary& a, const yx::Dictionary& b, const std::string& path,
                       std::string& why) {
    for (const auto& [k, v] : a)
        if (!b.count(k)) return why = "unexpected key " + path + k, false;
    // The loop above lets an actual record with too few keys pass; this one catches those before
    // it compares values.
    for (const auto& [k, v] : b) {
        const auto it = a.find(k);
        if (it == a.end()) return why = "missing key " + path + k, false;
        if (!sameValue(it->second, v, path + k + ".", why)) return false;
    }
    return true;
}

inline bool sameValue(const yx::Value& a, const yx::Value& b, const std::string& path,
                      std::string& why) {
    const auto differ = [&] {
        why = path + ": " + describeValue(a) + " is not " + describeValue(b);
        return false;
    };
    if (a.kind() != b.kind()) return differ();
    if (const auto* ai = a.intPtr()) return *ai == *b.intPtr() ? true : differ();
    if (const auto* al = a.listPtr()) {
        const auto* bl = b.listPtr();
        // Sizes are settled first so that indexing the second list stays in range.
        if (al->size() != bl->size()) return differ();
        for (std::size_t i = 0; i < al->size(); ++i)
            if (!sameValue((*al)[i], (*bl)[i], path + "[" + std::to_string(i) + "].", why))
                return false;
        return true;
    }
    if (const auto* ad = a.dictPtr()) return sameRecord(*ad, *b.dictPtr(), path, why);
    return a == b ? true : differ();
}

// `expected` with the kind every decoded record carries.
inline yx::Dictionary withKind(yx::Dictionary expected, int kind) {
    // Replaces the kind a row spells out, or adds it if absent, as a signed 32-bit number.
    expected[kQZMessageType] = yx::Value(static_cast<std::int32_t>(kind));
    return expected;
}

// EXPECT_TRUE(exactRecord(actual, expected))
inline ::testing::AssertionResult exactRecord(const yx::Dictionary& actual,
                                              const yx::Dictionary& expected) {
    std::string why;
    if (sameRecord(actual, expected, "", why)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why << "\n  actual: " << yx::describe(actual);
}

}  // namespace yx::test
