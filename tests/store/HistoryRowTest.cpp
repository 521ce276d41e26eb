// Record classes and the standard reading of a history row.

#include <YXCallHistoryData.h>
#include <YXCallHistoryIndex.h>
#include <YXHistoryIndex.h>
#include <YXNumber.h>

#include <fstream>

#include "store/StoreFixture.h"
#include "store/StoreTestUtil.h"

namespace yx::store::test {
namespace {

// Checks what record objects hold before and after data reaches them, first on bare objects and
// then on rows of a real store. The fixture tests insert rows as SQL through a raw connection and
// read them back through the store, so they can plant values such as NULLs, odd paths and
// out-of-range statuses. What they compare is therefore the store's reading rules alone, with none
// of its writing code involved. Each fixture test refers to its rows by `messageID`, the key the
// lookups take.
TEST(RecordClassTest, NewObjectsAreEmpty) {
    YXHistory h;
    EXPECT_EQ(
        "remoteNumber=nil memberNumber=nil recordType=0 direction=0 data=nil messageID=nil "
        "status=0 accessStatus=0 "
        "groupStatus=0 msgStatus=0 oldChatID=nil caption=nil captionContentType=nil latpos=0 "
        "lonpos=0 startTime=nil "
        "deliveredTime=nil endTime=nil transferStatus=0 fileName=nil fileSize=0 localPath=nil "
        "contentType=nil "
        "thumbnailPath=nil thumbnailStatus=0 replyRemoteNumber=nil replyData=nil "
        "replyThumbnail=nil "
        "replyRecordType=0 replyDirection=0 starChat=0 userMentionData=nil mobileNumber=nil "
        "email=nil",
        describeHistory(h, "/data"));

    // The four numbers are summed into a single zero check, so a failure shows the total and not
    // which field was set.
    YXHistoryIndex index;
    EXPECT_EQ(nullptr, index.contact());
    EXPECT_EQ(nullptr, index.details());
    EXPECT_EQ(0,
              index.unreadCount() + index.type() + index.isChatPinned() + index.isChatArchived());

    YXCallHistoryData call;
    EXPECT_FALSE(call.isMissedCallCountNeeded());
    EXPECT_EQ(std::nullopt, call.startTime());
    EXPECT_TRUE(YXCallHistoryIndex().details().empty());
}

// Every source field gets a non-default value, so a field that was copied can be told from one
// left at its default: `type` 1 must arrive as 1, while `favourite` 1 must read 0 in the copy.
TEST(RecordClassTest, NumberCopyLeavesFavouriteAndNamesOut) {
    YXNumber n;
    n.setNumber("+15550100");
    n.setType(1);
    n.setLabel("custom");
    n.setProfileName("Ann");
    n.setFavourite(1);
    n.setFavouriteName("Annie");
    n.setNativename("Ann Native");
    n.setBlockedStatus(1);
    n.setEmail("a@example.com");
    auto c = n.copy();
    EXPECT_EQ(n.number(), c->number());
    EXPECT_EQ(1, c->type());
    EXPECT_EQ(n.label(), c->label());
    EXPECT_EQ(n.profileName(), c->profileName());
    EXPECT_EQ(1, c->blockedStatus());
    EXPECT_EQ(n.email(), c->email());
    EXPECT_EQ(0, c->favourite());
    EXPECT_EQ(std::nullopt, c->favouriteName());
    EXPECT_EQ(std::nullopt, c->nativename());
}

class HistoryRowTest : public StoreFixture {
  protected:
    // The tests insert into `history` without creating it, so the table has to exist once this
    // returns. The data folder is created here because an `ofstream` makes no missing directories,
    // and a thumbnail is written there later.
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
        raw = std::make_unique<RawDb>(dbPath());
        std::filesystem::create_directories(store->dataFolder());
    }
    // A missing row is recorded as a failure naming the id, then replaced by an empty record, so
    // callers can dereference the result unchecked and the remaining cases still run.
    std::shared_ptr<YXHistory> read(const char* id) {
        auto h = store->getHistoryRecordByID(id);
        EXPECT_NE(nullptr, h) << id;
        return h ? h : std::make_shared<YXHistory>();
    }
    std::unique_ptr<YXDataStore> store;
    std::unique_ptr<RawDb> raw;
};

TEST_F(HistoryRowTest, FilePathsAreJoinedToTheDataFolderOnlyWhereTheyNameAFile) {
    // This is the only file created. `p.jpg` and `sub/d.pdf` are absent yet still expected as
    // joined paths, so `localPath` does not depend on the file existing, while a missing thumbnail
    // falls back to its stored text.
    std::ofstream(store->dataFolder() / "thumb-here.jpg") << "x";
    // The folder has to exist for the `sub/` thumbnail: something is found under that name, and
    // the path must still come back empty.
    std::filesystem::create_directories(store->dataFolder() / "sub");
    raw->exec(
        "INSERT INTO history (remoteNumber, recordType, messageID, localPath, thumbnail) VALUES "
        "('+1', 4, 'photo', 'p.jpg', 'thumb-here.jpg'), "
        "('+1', 6, 'doc', 'sub/d.pdf', 'thumb-missing.jpg'), "
        "('+1', 7, 'location', 'map.png', NULL), "
        "('+1', 5, 'video-empty', '', ''), "
        "('+1', 11, 'audio-escape', '../../etc/passwd', '../secret.jpg'), "
        "('+1', 4, 'thumb-absolute', 'p.jpg', '/x/abs.pdf'), "
        "('+1', 4, 'photo-absolute', '/p.jpg', NULL), "
        "('+1', 4, 'photo-dot', '.', '.'), "
        "('+1', 6, 'doc-dot-inside', 'sub/.', './'), "
        "('+1', 11, 'audio-slash', '/', 'sub/'), "
        "('+1', 3, 'text', NULL, NULL)");
    const auto data = store->dataFolder();
    // `localPath` is optional because NULL and empty text stay apart: `text` gives no value,
    // `video-empty` gives "". A thumbnail path always has a value here, with NULL read as "".
    struct Case {
        const char* id;
        std::optional<std::string> localPath;
        std::string thumbnailPath;
    };
    // A leading slash is treated differently per column: `/p.jpg` as `localPath` lands inside the
    // data folder, while `/x/abs.pdf` as a thumbnail gives "". Joining with `std::filesystem`
    // alone would not do the former, since an absolute right-hand side replaces the folder.
    const Case cases[] = {
        {"photo", (data / "p.jpg").string(), (data / "thumb-here.jpg").string()},
        {"doc", (data / "sub/d.pdf").string(), "thumb-missing.jpg"},  // no file: the stored text
        {"location", "map.png", ""},                                  // not a media row: as stored
        {"video-empty", "", ""},  // no thumbnail: no path, not the folder
        // Never a path out of the folder, nor its text: a peer's key is no
        // path the host is handed.
        {"audio-escape", std::nullopt, ""},
        {"thumb-absolute", (data / "p.jpg").string(), ""},
        {"photo-absolute", (data / "p.jpg").string(), ""},
        // Names of a folder (the data folder itself at worst) are no file names.
        {"photo-dot", std::nullopt, ""},
        {"doc-dot-inside", std::nullopt, ""},
        {"audio-slash", std::nullopt, ""},
        {"text", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto h = read(c.id);
        EXPECT_EQ(c.localPath, h->localPath());
        EXPECT_EQ(std::optional<std::string>(c.thumbnailPath), h->thumbnailPath());
    }
}

TEST_F(HistoryRowTest, NullRulesAndMessageStatus) {
    raw->exec(
        "INSERT INTO history (remoteNumber, recordType, messageID, msgStatus) VALUES "
        "('+1', 3, 'nulls', NULL), ('+1', 3, 'ms1', 1), ('+1', 3, 'ms3', 3), ('+1', 3, 'ms7', 7), "
        "('+1', 3, 'ms-1', -1)");
    auto h = read("nulls");
    EXPECT_EQ(YXMsgStatusNormal, h->msgStatus());
    // Taking these addresses works because the accessors return references; `h` must outlive the
    // loop.
    for (const auto* text :
         {&h->memberNumber(), &h->data(), &h->oldChatID(), &h->captionData(),
          &h->captionContentType(), &h->fileName(), &h->contentType(), &h->userMentionData()}) {
        EXPECT_EQ(std::optional<std::string>(""), *text);
    }
    // Unlike the columns above, these keep NULL as no value, so callers can tell an absent reply
    // from an empty one.
    EXPECT_EQ(std::nullopt, h->replyRemoteNumber());
    EXPECT_EQ(std::nullopt, h->replyData());
    EXPECT_EQ(std::nullopt, h->replyThumbnail());
    EXPECT_EQ(std::nullopt, h->localPath());
    EXPECT_EQ(std::nullopt, h->mobileNumber()) << "only the call readers fill it";

    EXPECT_EQ(YXMsgStatusReply, read("ms1")->msgStatus());
    EXPECT_EQ(YXMsgStatusForwarded, read("ms3")->msgStatus());
    // Values outside the known statuses, above or below, read as normal and are not passed through
    // as raw numbers.
    EXPECT_EQ(YXMsgStatusNormal, read("ms7")->msgStatus());
    EXPECT_EQ(YXMsgStatusNormal, read("ms-1")->msgStatus());
}

TEST_F(HistoryRowTest, IntegersAreReadWhole) {
    raw->exec(
        "INSERT INTO history (remoteNumber, recordType, messageID, fileSize, status, startTime) "
        "VALUES "
        "('+1', 4, 'big', 6442450944, 13, 'not a time')");
    auto h = read("big");
    // Cut to 32 bits, 6442450944 would leave 2147483648, or a negative size if signed.
    EXPECT_EQ(6442450944, h->fileSize()) << "6 GiB does not fit 32 bits";
    EXPECT_EQ(YXHistoryStatusDeletedByPeer, h->status());
    // Text that does not parse as a time yields no value, and the row's other columns are still
    // read.
    EXPECT_EQ(std::nullopt, h->startTime());
}

TEST_F(HistoryRowTest, LookupsOfMissingRows) {
    EXPECT_EQ(nullptr, store->getHistoryRecordByID("none"));
    EXPECT_FALSE(store->isHistoryRecordExists("none"));
    EXPECT_EQ(-1, store->chatStatusForMessageID("none"));
    // Leaving `status` out separates the two answers: -1 means no such row, 0 a row without a
    // status.
    raw->exec("INSERT INTO history (remoteNumber, messageID) VALUES ('+1', 'no-status')");
    EXPECT_TRUE(store->isHistoryRecordExists("no-status"));
    EXPECT_EQ(0, store->chatStatusForMessageID("no-status"));
}

}  // namespace
}  // namespace yx::store::test
