// The strict form of storage keys from a peer or the service.

#include <gtest/gtest.h>

#include <string>

#include "store/FileDownloads.h"

namespace yx::store {
namespace {

TEST(StorageKeyTest, AcceptsOnlyTheStrictForm) {
    const std::string stem64(64, 'a');
    struct Case {
        std::string key;
        bool safe;
    } cases[] = {
        {"A1b2-C3_d4", true},
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301.jpg", true},
        {stem64, true},            // the longest stem
        {stem64 + "a", false},     // 65 characters
        {stem64 + ".mp4", true},   // the extension does not count against the stem
        {"x.0123456789", true},    // a 10-character extension
        {"x.01234567890", false},  // 11
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {".jpg", false},      // no stem
        {"x.", false},        // empty extension
        {"x.tar.gz", false},  // a second dot
        {"x.j-g", false},     // extension: letters and digits only
        {"a/b", false},
        {"a\\b", false},
        {"a b", false},
        {std::string("a\0b", 3), false},
        {"caf\xc3\xa9", false},  // non-ASCII letters
        {"~x", false},
        {"%2e%2e", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(isSafeStorageKey(c.key), c.safe);
    }
}

}  // namespace
}  // namespace yx::store
