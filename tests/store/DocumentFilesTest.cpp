// The files below the documents folder: whole writes and copies that are the
// user's alone whatever the umask, partial files that belong to a live owner,
// the sweep of those whose owner is gone, and the names of received pictures.

#include <YXSettings.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <barrier>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/MemoryDefaults.h"
#include "store/DocumentFiles.h"
#include "support/TempDir.h"

namespace yx::store {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The files whose names hold ".part" below `folder`, relative to it.
std::vector<std::string> partials(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().find(".part") != std::string::npos)
            out.push_back(e.path().lexically_relative(folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

class DocumentFilesTest : public ::testing::Test {
  protected:
    void TearDown() override { ::umask(savedMask); }

    test::TempDir dir{"yx-document-files"};
    const fs::path documents = dir / "Documents";
    DocumentFiles& files = DocumentFiles::of(documents);
    mode_t savedMask = ::umask(0);  // nothing taken away: every mode below is the module's
};

// A write lands whole, in folders made for it, replacing what was there, with
// nothing left beside it; a copy too. Files are 0600 and every folder below the
// documents folder 0700, whatever the umask and the source's mode; the
// documents folder itself (possibly the host's) keeps its mode.
TEST_F(DocumentFilesTest, WritesAndCopiesAreWholeAndTheUsersAlone) {
    fs::create_directories(documents);
    fs::permissions(documents, fs::perms(0755), fs::perm_options::replace);
    const fs::path photo = files.data() / "thumbnails" / "deep" / "photo.jpg";
    const std::string binary("\0\xff\x01 bytes\0", 10);
    EXPECT_TRUE(writeFile(photo, binary).ok());
    EXPECT_EQ(contents(photo), binary);
    EXPECT_EQ(modeOf(photo), 0600u);
    for (const fs::path& folder : {files.data(), files.thumbnails(), photo.parent_path()})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_EQ(modeOf(documents), 0755u);

    put(files.data() / "old.txt", "a longer earlier content");
    fs::permissions(files.data() / "old.txt", fs::perms(0644), fs::perm_options::replace);
    EXPECT_TRUE(writeFile(files.data() / "old.txt", "new").ok());
    EXPECT_EQ(contents(files.data() / "old.txt"), "new");
    EXPECT_EQ(modeOf(files.data() / "old.txt"), 0600u);

    const fs::path source = dir / "shared.pdf";
    put(source, "%PDF " + std::string(100000, 'x'));
    fs::permissions(source, fs::perms(0666), fs::perm_options::replace);
    EXPECT_TRUE(copyFile(source, files.profile() / "copy.pdf").ok());
    EXPECT_EQ(contents(files.profile() / "copy.pdf"), contents(source));
    EXPECT_EQ(modeOf(files.profile() / "copy.pdf"), 0600u);
    EXPECT_EQ(modeOf(files.profile()), 0700u);

    // A folder made by someone else with the umask's mode is narrowed when written to.
    fs::create_directories(files.recordings());
    fs::permissions(files.recordings(), fs::perms(0777), fs::perm_options::replace);
    EXPECT_TRUE(makeFolder(files.recordings()));
    EXPECT_EQ(modeOf(files.recordings()), 0700u);
    EXPECT_EQ(partials(documents), std::vector<std::string>{});
}

// A write or copy that cannot land reports why, leaves the place as it was and
// nothing beside it.
TEST_F(DocumentFilesTest, AFailedWriteLeavesThePlaceAsItWas) {
    ASSERT_TRUE(files.makeFolder(files.data()));
    put(files.data() / "plain", "kept");
    EXPECT_FALSE(
        writeFile(files.data() / "plain" / "x.jpg", "bytes").ok());  // the parent is a file
    EXPECT_EQ(contents(files.data() / "plain"), "kept");
    fs::create_directory(files.data() / "folder");
    EXPECT_FALSE(writeFile(files.data() / "folder", "bytes").ok());  // the target is a folder
    EXPECT_TRUE(fs::is_directory(files.data() / "folder"));
    // The reason is the system's: its errno and its words.
    const Status missing = copyFile(dir / "no-such-file", files.data() / "copy");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), (Error{kPosixErrorDomain, ENOENT, std::strerror(ENOENT)}));
    const Status folder = copyFile(dir.path(), files.data() / "copy");  // no file to copy
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().code, EINVAL);
    EXPECT_FALSE(isBusy(folder));
    EXPECT_FALSE(fs::exists(files.data() / "copy"));
    EXPECT_FALSE(files.makeFolder(dir / "elsewhere"));
    EXPECT_EQ(partials(documents), std::vector<std::string>{});
}

// Two owners on one documents folder, as two processes are: while one writes a
// destination the other can begin no write of it (nor can the writer itself
// begin a second), and neither one's sweep takes the other's partial file. Once
// the write ends, the destination is free again.
TEST_F(DocumentFilesTest, APartialFileBelongsToItsLiveOwner) {
    auto other = DocumentFiles::separateOwner(documents);
    ASSERT_NE(other->ownerId(), files.ownerId());
    const fs::path file = files.data() / "movie.mp4";
    auto begun = files.beginWrite(file);
    ASSERT_TRUE(begun.ok()) << begun.message();
    std::unique_ptr<PartialFile> mine = std::move(*begun);
    EXPECT_EQ(mine->path().filename().string(), "movie.mp4.part-" + files.ownerId());
    EXPECT_EQ(modeOf(mine->path()), 0600u);

    for (DocumentFiles* owner : {&files, other.get()}) {
        EXPECT_TRUE(owner->isBeingWritten(file));
        const auto busy = owner->beginWrite(file);
        EXPECT_FALSE(busy.ok());
        EXPECT_TRUE(isBusy(busy.status())) << busy.message();
        owner->sweep();
    }
    EXPECT_TRUE(fs::exists(mine->path()));

    // Each writes a file of its own meanwhile.
    auto theirsBegun = other->beginWrite(files.data() / "song.aac");
    ASSERT_TRUE(theirsBegun.ok()) << theirsBegun.message();
    std::unique_ptr<PartialFile> theirs = std::move(*theirsBegun);
    files.sweep();
    EXPECT_TRUE(fs::exists(theirs->path()));

    const int fd = mine->openForWriting();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "frames", 6), 6);
    ::close(fd);
    EXPECT_TRUE(mine->commit().ok());
    mine.reset();
    EXPECT_EQ(contents(file), "frames");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_FALSE(other->isBeingWritten(file));
    {
        auto again = other->beginWrite(file);
        EXPECT_TRUE(again.ok()) << again.message();
    }  // given up: the partial file goes, the file stays
    theirs.reset();
    EXPECT_EQ(contents(file), "frames");
    EXPECT_EQ(partials(documents), std::vector<std::string>{});
}

// The partial files of owners that are gone (a process killed mid-download,
// whatever its pid; an earlier version's, named by a pid, this process's pid
// included) go at the next sweep, with their owners' locks; their destinations
// are reported cut, once. A live owner's and names that are not partial files
// of ours stay. A write of a destination whose owner is gone begins at once.
TEST_F(DocumentFilesTest, TheSweepRemovesOnlyThePartialFilesOfGoneOwners) {
    auto live = DocumentFiles::separateOwner(documents);
    auto running = live->beginWrite(files.data() / "running.pdf");
    ASSERT_TRUE(running.ok()) << running.message();

    // An owner killed mid-write: its lock file is there, held by no one.
    const std::string gone = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(files.makeFolder(documents / ".owners"));
    put(documents / ".owners" / gone, "");
    const std::string pid = std::to_string(::getpid());
    ASSERT_TRUE(files.makeFolder(files.thumbnails()));
    ASSERT_TRUE(files.makeFolder(files.profile()));
    for (const fs::path& p :
         {files.data() / ("cut.pdf.part-" + gone), files.thumbnails() / ("t.part-" + gone),
          files.profile() / ("pic.png.part-" + pid + "-3"), files.data() / ("old.jpg.part-1-7"),
          files.data() / "notes.part-a-1", files.data() / ("taken.pdf.part-" + gone)})
        put(p, "partial");

    // A write of a destination its gone owner left cut.
    auto taken = files.beginWrite(files.data() / "taken.pdf");
    ASSERT_TRUE(taken.ok()) << taken.message();
    EXPECT_EQ(files.sweep(), 4u);
    EXPECT_EQ(
        partials(documents),
        (std::vector<std::string>{"data/notes.part-a-1", "data/running.pdf.part-" + live->ownerId(),
                                  "data/taken.pdf.part-" + files.ownerId()}));
    EXPECT_FALSE(fs::exists(documents / ".owners" / gone));
    EXPECT_TRUE(fs::exists(documents / ".owners" / live->ownerId()));
    for (const fs::path& cut : {files.data() / "cut.pdf", files.thumbnails() / "t",
                                files.profile() / "pic.png", files.data() / "old.jpg"}) {
        EXPECT_TRUE(files.takeCut(cut)) << cut;
        EXPECT_FALSE(files.takeCut(cut)) << cut;
    }
    EXPECT_FALSE(files.takeCut(files.data() / "running.pdf"));

    // The live owner goes (its process ended): its partial file goes at the next sweep.
    const std::string liveId = live->ownerId();
    // Left behind, as by a killed process: the write is never ended (held to
    // the end of the run, so that no leak is reported).
    static std::unique_ptr<PartialFile> leftBehind;
    leftBehind = std::move(*running);
    live.reset();
    EXPECT_EQ(files.sweep(), 1u);
    EXPECT_TRUE(files.takeCut(files.data() / "running.pdf"));
    EXPECT_FALSE(fs::exists(files.data() / ("running.pdf.part-" + liveId)));
}

// The user's own photo lies among the copies of contacts' and groups' pictures:
// a picture key may not name it (but the user's own number's may). Keys outside
// the strict form name nothing.
TEST_F(DocumentFilesTest, AReceivedPictureNeverNamesTheUsersOwnPhoto) {
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    YXSettings::setProfileImagePath("B0D1.jpg");
    EXPECT_EQ(files.receivedPicture("A5E2.png", false), files.profile() / "A5E2.png");
    EXPECT_FALSE(files.receivedPicture("B0D1.jpg", false));
    EXPECT_EQ(files.receivedPicture("B0D1.jpg", true), files.profile() / "B0D1.jpg");
    for (const char* key : {"", "../x", ".owners", "a/b", "x.part-1-2"})
        EXPECT_FALSE(files.receivedPicture(key, true)) << key;
    EXPECT_FALSE(files.receivedPicture("../B0D1.jpg", false));
}

// A path below a documents folder this process uses is written by its owner;
// any other path gets a private write of its own.
TEST_F(DocumentFilesTest, APathIsWrittenByTheOwnerOfTheFolderHoldingIt) {
    EXPECT_EQ(DocumentFiles::holding(files.data() / "x" / "y.jpg"), &files);
    EXPECT_EQ(DocumentFiles::holding(documents), &files);
    EXPECT_EQ(DocumentFiles::holding(dir / "Documents-other" / "y.jpg"), nullptr);
    EXPECT_EQ(DocumentFiles::holding(dir / "elsewhere"), nullptr);

    const fs::path outside = dir / "host" / "folder" / "image.png";
    EXPECT_TRUE(writeFile(outside, "png").ok());
    EXPECT_EQ(contents(outside), "png");
    EXPECT_EQ(modeOf(outside), 0600u);
    EXPECT_EQ(modeOf(outside.parent_path()), 0700u);
    EXPECT_EQ(partials(dir / "host"), std::vector<std::string>{});
}

// Two owners (two processes, each with threads of its own) that begin writes of
// the same destinations at the same moments: each destination is begun by
// exactly one, whatever the interleaving.
TEST(DocumentFilesConcurrencyTest, TwoOwnersNeverBothBeginOneDestination) {
    test::TempDir dir{"yx-document-files"};
    DocumentFiles& first = DocumentFiles::of(dir / "Documents");
    auto second = DocumentFiles::separateOwner(dir / "Documents");
    constexpr int kRounds = 200;
    std::vector<std::atomic<int>> begun(kRounds);
    std::barrier sync(2);
    const auto run = [&](DocumentFiles& owner) {
        for (int r = 0; r < kRounds; ++r) {
            const fs::path file = first.data() / ("file-" + std::to_string(r % 7));
            sync.arrive_and_wait();
            auto partial = owner.beginWrite(file);
            if (partial.ok()) ++begun[r];
            sync.arrive_and_wait();  // both have tried; the one that began lets go
        }
    };
    std::thread other([&] { run(*second); });
    run(first);
    other.join();
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(begun[r].load(), 1) << "round " << r;
}

}  // namespace
}  // namespace yx::store
