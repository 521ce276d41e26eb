// The database holds phone numbers, names and message text: its file, its
// companions and the folder the store makes for it are the user's alone.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "store/StoreFixture.h"

namespace yx::store::test {
namespace {

// Permission bits of a file or folder in octal ("0600"); "none" when there is none.
std::string modeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "none";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

std::filesystem::path companion(const std::filesystem::path& db, const char* suffix) {
    return db.string() + suffix;
}

class PrivateFilesTest : public StoreFixture {
  protected:
    // The usual umask, which would leave a file made without care readable by all.
    void SetUp() override {
        StoreFixture::SetUp();
        oldMask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(oldMask_);
        StoreFixture::TearDown();
    }

  private:
    mode_t oldMask_ = 0;
};

TEST_F(PrivateFilesTest, NewDatabaseAndItsCompanionsAreTheUsersAlone) {
    const auto documents = dir.path() / "app" / "Documents";
    auto store = DataStoreFactory::make(documents, settings, clock, &center);
    ASSERT_TRUE(store->openDatabaseConnection());
    const auto db = store->databasePath();

    EXPECT_EQ("0700", modeOf(dir.path() / "app")) << "every folder the store made";
    EXPECT_EQ("0700", modeOf(documents));
    EXPECT_EQ("0600", modeOf(db));

    // The file is in WAL mode: its log and shared-memory index stay while the
    // store's connection is open.
    RawDb other(db);
    other.exec("INSERT INTO history (remoteNumber, messageID) VALUES ('+1', 'b')");
    EXPECT_EQ("0600", modeOf(companion(db, "-wal")));
    EXPECT_EQ("0600", modeOf(companion(db, "-shm")));
}

TEST_F(PrivateFilesTest, ExistingFilesAreTightenedAtOpenAndHostFoldersLeftAlone) {
    std::filesystem::create_directories(documents());
    ::chmod(documents().c_str(), 0755);
    // A file of an earlier run in WAL mode, still in use by another connection,
    // so that its companions are there too; all readable by everyone.
    RawDb other(dbPath());
    other.exec("CREATE TABLE t (x)");
    other.exec("PRAGMA journal_mode=WAL");
    other.exec("INSERT INTO t VALUES (1)");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        ASSERT_EQ(0, ::chmod(companion(dbPath(), suffix).c_str(), 0644)) << suffix;
    }

    auto store = openStore();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ("0600", modeOf(companion(dbPath(), suffix))) << suffix;
    }
    EXPECT_EQ("0755", modeOf(documents())) << "a folder the store did not make is the host's";
    EXPECT_EQ("1", other.value("SELECT x FROM t")) << "the file itself is untouched";
}

}  // namespace
}  // namespace yx::store::test
