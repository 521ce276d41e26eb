// The vendor identifier the login reports as its device id.

#include "platform/DeviceInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

namespace yx::test {
namespace {

// Upper-case hex only. The third group must open with the version digit 4 and the fourth with 8,
// 9, A or B, whose top two bits are the variant 10.
const std::regex kUuidV4("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");

TEST(DeviceIdentityTest, VendorIdIsAStableVersion4UuidPerApplication) {
    const std::string machine = "0123456789abcdef0123456789abcdef";
    const std::string a = platform::vendorIdentifierFor(machine, "com.example.one");
    EXPECT_TRUE(std::regex_match(a, kUuidV4)) << a;
    EXPECT_EQ(a, platform::vendorIdentifierFor(machine, "com.example.one"));
    // From here one input changes at a time, first the application and then the machine, so each
    // must affect the result by itself.
    EXPECT_NE(a, platform::vendorIdentifierFor(machine, "com.example.two"));
    EXPECT_NE(a,
              platform::vendorIdentifierFor("fedcba9876543210fedcba9876543210", "com.example.one"));
}

TEST(DeviceIdentityTest, WithoutMachineIdARandomIdIsKeptPrivately) {
    TempDir dir("yx-device");
    const auto first =
        platform::DeviceInfo::current("app", dir.path(), dir.path() / "no-machine-id");
    EXPECT_TRUE(std::regex_match(first.vendorIdentifier, kUuidV4)) << first.vendorIdentifier;
    // The machine id file is still absent, so an equal identifier must come from what the first
    // call kept in the directory.
    const auto again =
        platform::DeviceInfo::current("app", dir.path(), dir.path() / "no-machine-id");
    EXPECT_EQ(again.vendorIdentifier, first.vendorIdentifier);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "vendor-id").c_str(), &st), 0);
    // The mask drops the file type bits, leaving owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The temporary stream closes at the semicolon, so the text is on disk before it is read. The
    // kept vendor-id file is still there, yet the machine id must win, with its trailing newline
    // not counted.
    std::ofstream(dir.path() / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    const auto keyed = platform::DeviceInfo::current("app", dir.path(), dir.path() / "machine-id");
    EXPECT_EQ(keyed.vendorIdentifier,
              platform::vendorIdentifierFor("0123456789abcdef0123456789abcdef", "app"));
    EXPECT_FALSE(keyed.osVersion.empty());
}

}  // namespace
}  // namespace yx::test
