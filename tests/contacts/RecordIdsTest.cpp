// Record ids of contacts made from the table or added by id.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "contacts/RecordIds.h"

namespace yx::contacts {
namespace {

TEST(RecordIdsTest, UpperCaseVersion4UuidsThatDoNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = newRecordID();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[p], '-') << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

}  // namespace
}  // namespace yx::contacts
