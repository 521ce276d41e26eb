#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/TempDir.h"

namespace fs = std::filesystem;
using yx::platform::writeFileAtomically;

namespace {

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

// The file appears whole, in folders made for it, with nothing left beside it;
// an existing file is replaced, bytes that are no text included.
TEST(AtomicFileTest, WritesOrReplacesTheWholeFile) {
    yx::test::TempDir dir;
    const fs::path fresh = dir / "a" / "b" / "photo.jpg";
    const std::string binary("\0\xff\x01 bytes\0", 10);
    EXPECT_FALSE(writeFileAtomically(fresh, binary));
    EXPECT_EQ(contents(fresh), binary);

    const fs::path existing = dir / "old.txt";
    put(existing, "a longer earlier content");
    EXPECT_FALSE(writeFileAtomically(existing, "new"));
    EXPECT_EQ(contents(existing), "new");
    EXPECT_FALSE(writeFileAtomically(existing, ""));
    EXPECT_EQ(contents(existing), "");

    EXPECT_FALSE(fs::exists(fresh.string() + ".part"));
    EXPECT_FALSE(fs::exists(existing.string() + ".part"));
}

// A write that cannot land reports why, leaves what was there, and leaves no
// temporary file behind.
TEST(AtomicFileTest, AFailedWriteLeavesThePlaceAsItWas) {
    yx::test::TempDir dir;
    put(dir / "plain", "kept");
    // The parent is a file: no folder can be made.
    EXPECT_TRUE(writeFileAtomically(dir / "plain" / "x.jpg", "bytes"));
    EXPECT_EQ(contents(dir / "plain"), "kept");
    // The target is a folder: the rename is refused after the bytes were written.
    fs::create_directory(dir / "folder");
    EXPECT_TRUE(writeFileAtomically(dir / "folder", "bytes"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_FALSE(fs::exists(dir / "folder.part"));
}

TEST(AtomicFileTest, ANewFileGetsTheModeAsked) {
    yx::test::TempDir dir;
    const fs::path p = dir / "private.png";
    ASSERT_FALSE(writeFileAtomically(p, "x", 0600));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
