// Message inserts: every member writes its columns, and any text comes back
// byte for byte without touching another row.

#include <yx/RunLoop.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "store/StoreFixture.h"
#include "store/StoreTestUtil.h"
#include "support/StoreFaults.h"

namespace yx::store::test {
namespace {

using Row = std::map<std::string, std::optional<std::string>>;
using Insert = std::function<void(YXDataStore&, const std::string& id, const std::string& text)>;

// The order here must be the order of the columns in kSelect: expected() builds its vector by
// walking this list and the test compares it with the selected row position by position. A column
// added to one has to be added at the same place in the other.
const char* const kColumns[] = {
    "remoteNumber",  "memberNumber",   "recordType",      "direction", "status",
    "data",          "startTime",      "oldChatID",       "msgStatus", "caption",
    "groupStatus",   "transferStatus", "localPath",       "fileName",  "fileSize",
    "contentType",   "thumbnail",      "thumbnailStatus", "latpos",    "lonpos",
    "deliveredTime", "endTime"};
constexpr const char* kSelect =
    "SELECT remoteNumber, memberNumber, recordType, direction, status, data, startTime, oldChatID, "
    "msgStatus, "
    "caption, groupStatus, transferStatus, localPath, fileName, fileSize, contentType, thumbnail, "
    "thumbnailStatus, "
    "latpos, lonpos, deliveredTime, endTime FROM history WHERE messageID = ?";
constexpr const char* kTs = "2026-02-03 04:05:06.007";
// 5 << 33 is 42949672960, past the range of 32 bits. Its low 32 bits are zero, so a size cut to 32
// bits on the way to the column would read back as 0.
constexpr std::int64_t kBigSize = std::int64_t{5} << 33;

struct Member {
    const char* name;
    Insert insert;
    // The columns it writes (text columns hold the test's text as "T").
    Row writes;
};

// The hex escape ends at "T", which is no hex digit, so the marker is the two bytes 0x01 and 'T'.
// The control byte keeps it apart from the literal values in the tables, such as "1" or "NOW".
const std::string T = "\x01T";  // stands for the text under test in the tables below

// Each entry pairs a call with the columns it should leave behind. The shared rows below hold what
// several calls have in common and an entry adds its recordType. A column missing from an entry is
// expected to be NULL, apart from the ones expected() fills in itself.
std::vector<Member> members() {
    const Row text = {{"remoteNumber", T}, {"memberNumber", T}, {"direction", "1"},
                      {"status", "4"},     {"data", T},         {"startTime", kTs},
                      {"groupStatus", "0"}};
    // Takes the base by value, so the shared rows stay as they are. A key in "more" replaces the
    // one in the base: "info" turns direction "1" and status "4" of the text row into "0" and "6".
    // Keys can't be removed this way.
    auto with = [](Row base, const Row& more) {
        for (const auto& [k, v] : more) base[k] = v;
        return base;
    };
    const Row reply = with(text, {{"oldChatID", T}, {"msgStatus", "1"}});
    const Row media = with(text, {{"transferStatus", "1"},
                                  {"localPath", T},
                                  {"fileName", T},
                                  {"fileSize", std::to_string(kBigSize)},
                                  {"contentType", T},
                                  {"thumbnail", T},
                                  {"thumbnailStatus", "3"}});
    // Built on media, not on reply, so the two reply columns are listed again next to the caption.
    const Row mediaEx = with(media, {{"oldChatID", T}, {"msgStatus", "1"}, {"caption", T}});
    const Row location = with(text, {{"latpos", "1.5"}, {"lonpos", "-2.25"}});

    std::vector<Member> m;
    m.push_back(
        {"text",
         [](auto& s, auto& id, auto& t) {
             // The text under test goes in as number, message and member alike, so one call puts
             // it through three columns besides the id. The numbers after the time are direction
             // 1, status 4 and group status 0, as in the text row.
             s.addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 0);
         },
         with(text, {{"recordType", "3"}})});
    m.push_back(
        {"text reply",
         [](auto& s, auto& id, auto& t) {
             // In the reply form the old chat id and msgStatus come between the status and the
             // group status, so the last three arguments are t, 1, 0.
             s.addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType(
                 id, t, t, t, kTs, 1, 4, t, 1, 0);
         },
         with(reply, {{"recordType", "3"}})});
    m.push_back(
        {"sms",
         [](auto& s, auto& id, auto& t) {
             s.addHistoryRecord_sentToNumber_forSMS_memberNumber_timestamp_direction_status_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 0);
         },
         with(text, {{"recordType", "12"}})});
    m.push_back(
        {"typed",
         [](auto& s, auto& id, auto& t) {
             // The trailing 16 is the record type itself. The other forms take no type, and their
             // entries expect the one that belongs to the kind of message.
             s.addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType_messageType(
                 id, t, t, t, kTs, 1, 4, 0, 16);
         },
         with(text, {{"recordType", "16"}})});
    m.push_back(
        {"typed reply",
         [](auto& s, auto& id, auto& t) {
             s.addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType_messageType(
                 id, t, t, t, kTs, 1, 4, t, 1, 0, 16);
         },
         with(reply, {{"recordType", "16"}})});
    m.push_back(
        {"photo",
         [](auto& s, auto& id, auto& t) {
             // The first text is the photo and is expected in the data column. The thumbnail key
             // is expected in the column named thumbnail, and the 3 after it in thumbnailStatus.
             s.addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 1, t, t, kBigSize, t, t, 3, 0);
         },
         with(media, {{"recordType", "4"}})});
    m.push_back(
        {"photo ex",
         [](auto& s, auto& id, auto& t) {
             // The reply fields and the caption follow the thumbnail status, and the group status
             // stays last: 3, then t, 1, t, then 0.
             s.addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldchatID_msgStatus_caption_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 1, t, t, kBigSize, t, t, 3, t, 1, t, 0);
         },
         with(mediaEx, {{"recordType", "4"}})});
    m.push_back(
        {"document",
         [](auto& s, auto& id, auto& t) {
             s.addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 1, t, t, kBigSize, t, t, 3, 0);
         },
         with(media, {{"recordType", "6"}})});
    m.push_back(
        {"document ex",
         [](auto& s, auto& id, auto& t) {
             s.addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 1, t, t, kBigSize, t, t, 3, t, 1, t, 0);
         },
         with(mediaEx, {{"recordType", "6"}})});
    m.push_back(
        {"audio",
         [](auto& s, auto& id, auto& t) {
             s.addHistoryRecord_sentAudio_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 1, t, t, kBigSize, t, t, 3, 0);
         },
         with(media, {{"recordType", "11"}})});
    m.push_back(
        {"audio ex",
         [](auto& s, auto& id, auto& t) {
             s.addHistoryRecord_sentAudio_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 1, t, t, kBigSize, t, t, 3, t, 1, t, 0);
         },
         with(mediaEx, {{"recordType", "11"}})});
    m.push_back(
        {"video",
         [](auto& s, auto& id, auto& t) {
             s.addHistoryRecord_sentVideo_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 1, t, t, kBigSize, t, t, 3, 0);
         },
         with(media, {{"recordType", "5"}})});
    m.push_back(
        {"video ex",
         [](auto& s, auto& id, auto& t) {
             s.addHistoryRecord_sentVideo_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 1, t, t, kBigSize, t, t, 3, t, 1, t, 0);
         },
         with(mediaEx, {{"recordType", "5"}})});
    // No member, no status; its time is now.
    m.push_back({"bare video",
                 [](auto& s, auto& id, auto& t) {
                     // The expected row is written out in full because with() can't take
                     // memberNumber and status out of the text row. "NOW" is a marker that
                     // expected() replaces with the fixture's time.
                     s.addHistoryRecord_sentToNumber_forVideo_direction_groupStatusType(id, t, t, 1,
                                                                                        0);
                 },
                 {{"remoteNumber", T},
                  {"recordType", "5"},
                  {"direction", "1"},
                  {"data", T},
                  {"groupStatus", "0"},
                  {"startTime", "NOW"}}});
    m.push_back(
        {"location",
         [](auto& s, auto& id, auto& t) {
             // 1.5 and -2.25 are exact in binary and have fewer than six decimals, so they read
             // back as the same short text. Rounding is left to CoordinatesAreKeptToSixDecimals.
             s.addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_groupStatusType(
                 id, t, t, 1.5, -2.25, t, kTs, 1, 4, 0);
         },
         with(location, {{"recordType", "7"}})});
    m.push_back(
        {"location ex",
         [](auto& s, auto& id, auto& t) {
             s.addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_oldChatID_msgStatus_caption_groupStatusType(
                 id, t, t, 1.5, -2.25, t, kTs, 1, 4, t, 1, t, 0);
         },
         with(location,
              {{"recordType", "7"}, {"oldChatID", T}, {"msgStatus", "1"}, {"caption", T}})});
    m.push_back(
        {"contact",
         [](auto& s, auto& id, auto& t) {
             s.addHistoryRecord_sentToNumber_forContact_memberNumber_timestamp_direction_status_groupStatusType(
                 id, t, t, t, kTs, 1, 4, 0);
         },
         with(text, {{"recordType", "8"}})});
    m.push_back(
        {"contact ex",
         [](auto& s, auto& id, auto& t) {
             // reply already holds the old chat id and msgStatus, so the caption is the one column
             // to add besides the type.
             s.addHistoryRecord_sentToNumber_forContact_memberNumber_timestamp_direction_status_oldChatID_msgStatus_caption_groupStatusType(
                 id, t, t, t, kTs, 1, 4, t, 1, t, 0);
         },
         with(reply, {{"recordType", "8"}, {"caption", T}})});
    // Always outgoing and viewed, whatever the caller.
    m.push_back({"info",
                 [](auto& s, auto& id, auto& t) {
                     // This call takes neither direction nor status, and its member number comes
                     // last, after the group status.
                     s.addHistoryRecord_sentToNumber_forInfo_timestamp_groupStatusType_memberNumber(
                         id, t, t, kTs, 0, t);
                 },
                 with(text, {{"recordType", "10"}, {"direction", "0"}, {"status", "6"}})});
    return m;
}

class InsertTest : public StoreFixture {
  protected:
    // The clock is set before the store opens and stands still, so times the store takes from it
    // can be compared exactly. "now" is the plain device time, without the clock's offset, so a
    // test that uses expected() must not set an offset. The store opens before raw because nothing
    // else in this fixture creates the history table.
    void SetUp() override {
        StoreFixture::SetUp();
        clock->setNow(YXDate(std::chrono::milliseconds(1782909296789)));
        now = yx::stringForTimestamp(clock->deviceNow());
        store = openStore();
        raw = std::make_unique<RawDb>(dbPath());
    }
    // Reads through the separate raw connection, so the store's own reading code can't hide a
    // wrong write. The id is bound to the "?" of kSelect, which lets an id hold quotes or SQL.
    std::vector<std::optional<std::string>> columnsOf(const std::string& id) {
        return raw->row(kSelect, id);
    }
    // Turns an entry's column table into the row columnsOf() should return. For "text" with
    // "it's", remoteNumber, memberNumber and data become "it's", recordType is "3", oldChatID is
    // NULL, transferStatus is "0" and endTime is the fixture's time.
    std::vector<std::optional<std::string>> expected(const Row& writes, const std::string& text) {
        std::vector<std::optional<std::string>> out;
        for (const char* col : kColumns) {
            std::optional<std::string> v;
            if (auto it = writes.find(col); it != writes.end()) v = it->second;
            // These two columns read "0" when the insert doesn't set them. A value from the table
            // wins, so the media rows keep their "1" and "3".
            if (std::string(col) == "transferStatus" || std::string(col) == "thumbnailStatus")
                v = v.value_or("0");
            // The SDK gives its time columns local text itself: never the UTC default.
            if (std::string(col) == "deliveredTime" || std::string(col) == "endTime") v = now;
            // An empty optional equals neither marker, so NULL stays NULL. The text is put in
            // before the "NOW" check, so a text under test must not itself be "NOW": it would be
            // replaced by the time.
            if (v == T) v = text;
            if (v == "NOW") v = now;
            out.push_back(v);
        }
        return out;
    }
    // The count comes back as text, which is why the tests compare it with "1" or
    // std::to_string(rows).
    std::string rowCount() { return raw->value("SELECT count(*) FROM history"); }

    std::string now;
    std::unique_ptr<YXDataStore> store;
    std::unique_ptr<RawDb> raw;
};

// Keeps the trace of a failing case readable: the 100 KB text shows as "<102401 bytes>", and a
// byte outside printable ASCII as its hex code.
std::string printable(const std::string& s) {
    if (s.size() > 40) return "<" + std::to_string(s.size()) + " bytes>";
    std::string out;
    // The bytes are read as unsigned because a signed 0xff would reach %02x as a negative int and
    // print as ffffffff instead of ff.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// Runs 19 calls with each of 11 texts, 209 inserts beside the sentinel row. After each one the new
// row, the sentinel and the row count are checked, so a text that broke out of its value would
// show at the insert that caused it.
TEST_F(InsertTest, EveryMemberStoresAnyTextExactlyAndTouchesNoOtherRow) {
    // The text with a NUL is given its length, 3 + 1 + 6 = 10, since a plain literal would end at
    // the NUL. The empty text must come back as an empty string, not as NULL. The last one mixes
    // printf-style formats with SQL placeholders.
    const std::string hostile[] = {
        "+15550100",
        "",
        "it's",
        "''",
        "\"messageID\"",
        "x', 'y', 1); DELETE FROM history; --",
        "\"; DROP TABLE history; --",
        std::string("nul\0inside", 10),
        std::string(100 * 1024, 'L') + "'",
        "\xff\xfe\xc0\x80 not UTF-8 \xed\xa0\x80",
        "%@ %ld %s ?1 ?",
    };
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "sentinel", "+1000", "keep me", "", kTs, 0, 1, 0);
    const auto sentinel = columnsOf("sentinel");
    // Starts at 1 for the sentinel.
    int rows = 1;
    int n = 0;
    for (const auto& text : hostile) {
        for (const auto& m : members()) {
            SCOPED_TRACE(std::string(m.name) + " with " + printable(text));
            // The counter keeps the ids apart, as messageID is unique, and the text at the end
            // puts the id column through the same test: the first id is "id1+15550100".
            const std::string id = "id" + std::to_string(++n) + text;
            m.insert(*store, id, text);
            ++rows;
            EXPECT_EQ(expected(m.writes, text), columnsOf(id));
            EXPECT_EQ(sentinel, columnsOf("sentinel"));
            // Stops the test, because after one wrong count the comparison would fail in each
            // later round too.
            ASSERT_EQ(std::to_string(rows), rowCount());
        }
    }
}

// The later inserts differ from the first in text, status and, between them, time, direction and
// record type, so a partial overwrite would show in the comparison.
TEST_F(InsertTest, SecondInsertWithTheSameIdLeavesTheFirstRow) {
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "dup", "+1", "first", "", kTs, 0, 1, 0);
    const auto before = columnsOf("dup");
    LogCapture log;
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "dup", "+1", "second", "", "2027-01-01 00:00:00.000", 0, 3, 0);
    store
        ->addHistoryRecord_sentToNumber_forSMS_memberNumber_timestamp_direction_status_groupStatusType(
            "dup", "+1", "third", "", kTs, 1, 5, 0);
    EXPECT_EQ(before, columnsOf("dup"));
    EXPECT_EQ("1", rowCount());
    // 19 is SQLite's constraint error and 2067 its extended code for a unique constraint: 19 + 8 *
    // 256.
    EXPECT_TRUE(log.contains("ERROR: 19 2067 Msg : UNIQUE constraint failed: history.messageID"));
}

// Whether the replied-to message is in a group is read from the group table:
// when that read fails the author cannot be told, so nothing is written and
// the caller learns it (a group's id is never written as the author).
TEST_F(InsertTest, ReplyDataIsNotWrittenWhileTheGroupTableCannotBeRead) {
    // This row is what makes "group-1" a group. Without it the number would count as a one-to-one
    // conversation, whose own number is taken as the author.
    raw->exec("INSERT INTO contactGroups (groupID, name) VALUES ('group-1', 'friends')");
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "g-orig", "group-1", "group text", "+2222", kTs, 1, 5, 0);
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType(
            "g-reply", "group-1", "re", "", kTs, 0, 0, "g-orig", 1, 0);
    const std::string q = "SELECT replyRemoteNumber FROM history WHERE messageID = ?";
    using V = std::vector<std::optional<std::string>>;
    {
        // The table is missing just for this block. The same call succeeds after it, which shows
        // that a failed attempt leaves the reply free to be completed later.
        yx::test::MissingTable groups(dbPath(), "contactGroups");
        EXPECT_FALSE(store->addReplyDataToChatID_withOldChatID("g-reply", "g-orig"));
    }
    EXPECT_EQ(V{std::nullopt}, raw->row(q, "g-reply"));
    EXPECT_TRUE(store->addReplyDataToChatID_withOldChatID("g-reply", "g-orig"));
    EXPECT_EQ(V{"+2222"}, raw->row(q, "g-reply"));
}

// Both directions of rounding: 12.3456789 goes up to 12.345679 because its seventh decimal is 8,
// and -45.1234564 stays at -45.123456 because its seventh is 4.
TEST_F(InsertTest, CoordinatesAreKeptToSixDecimals) {
    store
        ->addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_groupStatusType(
            "loc", "+1", "{}", 12.3456789, -45.1234564, "", kTs, 0, 1, 0);
    EXPECT_EQ("12.345679|-45.123456", raw->value("SELECT latpos, lonpos FROM history"));
}

TEST_F(InsertTest, ReplyDataNamesTheAuthorOfTheRepliedMessage) {
    raw->exec("INSERT INTO contactGroups (groupID, name) VALUES ('group-1', 'friends')");
    // In a group: the member who wrote it. One-to-one: the conversation's number,
    // also for the user's own outgoing message.
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "g-orig", "group-1", "group text", "+2222", kTs, 1, 5, 0);
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "p-orig", "+3333", "own text", "", kTs, 0, 2, 0);
    // The replies are stored with an empty old chat id, so the replied-to message can be found
    // only through the second argument of the calls below.
    for (const char* id : {"g-reply", "p-reply", "lost-reply"}) {
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType(
                id, "+9", "re", "", kTs, 0, 0, "", 1, 0);
    }
    EXPECT_TRUE(store->addReplyDataToChatID_withOldChatID("g-reply", "g-orig"));
    EXPECT_TRUE(store->addReplyDataToChatID_withOldChatID("p-reply", "p-orig"));
    // A replied-to message that doesn't exist is no failure: the call returns true and the reply
    // columns stay NULL. False is what the caller gets when a needed read fails, as in the test
    // with the missing group table.
    EXPECT_TRUE(store->addReplyDataToChatID_withOldChatID("lost-reply", "no-such-message"));

    const std::string q =
        "SELECT replyRemoteNumber, replyData, replyRecordType, replyDirection, replyThumbnail "
        "FROM history WHERE messageID = ?";
    using V = std::vector<std::optional<std::string>>;
    // A text message has no thumbnail, yet replyThumbnail is an empty string here. That sets it
    // apart from "lost-reply", where the column is NULL because nothing was copied.
    EXPECT_EQ((V{"+2222", "group text", "3", "1", ""}), raw->row(q, "g-reply"));
    EXPECT_EQ((V{"+3333", "own text", "3", "0", ""}), raw->row(q, "p-reply"));
    EXPECT_EQ((V{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
              raw->row(q, "lost-reply"));
    auto reply = store->getHistoryRecordByID("g-reply");
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(std::optional<std::string>("+2222"), reply->replyRemoteNumber());
}

TEST_F(InsertTest, SupportMessageIsStoredAsViewedAndAnnouncedOnTheCallingThread) {
    std::vector<yx::platform::Notification> seen;
    std::thread::id postedOn;
    auto token = center.addObserver("ChatNotification", [&](const yx::platform::Notification& n) {
        seen.push_back(n);
        postedOn = std::this_thread::get_id();
    });
    // Declared after the vector and the thread id that the observer captures by reference, so the
    // guard goes out of scope before they do.
    yx::platform::ScopedObserver guard(center, token);
    // With an offset of one second the corrected time differs from the device time, so the
    // startTime check at the end can tell which of the two was stored.
    clock->setOffset(1.0);
    store->sendSupportMessageToNumber_withMessage("+4400", "Welcome, it's us");

    // The notification has to be there as soon as the call returns. The assertion also guards
    // seen[0] below.
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(std::this_thread::get_id(), postedOn);
    EXPECT_EQ(store.get(), seen[0].object);
    const auto& info = seen[0].userInfo;
    EXPECT_EQ(std::optional<std::string>("Welcome, it's us"), yx::getString(info, "ChatMessage"));
    EXPECT_EQ(std::optional<std::int64_t>(1), yx::getInt64(info, "ChatType"));
    EXPECT_EQ(std::optional<std::string>("+4400"), yx::getString(info, "RemoteNumber"));
    // The store makes up the id itself, so the notification is where the test learns it. Looking
    // the row up by this id also proves that the announced message is the stored one.
    const auto id = yx::getString(info, "MessageID");
    ASSERT_TRUE(id);
    EXPECT_EQ(36u, id->size());

    auto row = store->getHistoryRecordByID(*id);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(YXHistoryDirectionIncoming, row->direction());
    EXPECT_EQ(YXHistoryStatusViewed, row->status());
    EXPECT_EQ(YXRecordTypeText, row->recordType());
    EXPECT_EQ(YXMsgStatusNormal, row->msgStatus());
    // Stamped with the corrected clock (device time + 1 s).
    EXPECT_EQ(std::optional<std::string>(
                  yx::stringForTimestamp(clock->deviceNow() + std::chrono::seconds(1))),
              raw->row("SELECT startTime FROM history WHERE messageID = ?", *id).at(0));
}

// A support message the store cannot keep is not announced: the host would
// show a message its history does not hold.
TEST_F(InsertTest, ASupportMessageThatIsNotStoredIsNotAnnounced) {
    int seen = 0;
    auto token =
        center.addObserver("ChatNotification", [&](const yx::platform::Notification&) { ++seen; });
    yx::platform::ScopedObserver guard(center, token);
    {
        // Writes fail while this object lives. The second send, after the block, reaches the same
        // observer, so the zero before it comes from the failed write and not from an observer
        // that was never called.
        yx::test::FullDisk disk;
        store->sendSupportMessageToNumber_withMessage("+4400", "Welcome, it's us");
    }
    EXPECT_EQ(0, seen);
    EXPECT_EQ("0", rowCount());

    store->sendSupportMessageToNumber_withMessage("+4400", "Welcome, it's us");
    EXPECT_EQ(1, seen);
    EXPECT_EQ("1", rowCount());
}

// The client's clock may take locks of its own: the store reads it before its
// lock, inside a batch too (where the batch holds the lock throughout).
class LockProbingClock final : public StoreClock {
  public:
    // A fixed time, so the corrected time is known beforehand: 1'800'000'000 plus the offset of 2
    // gives 1'800'000'002.
    YXDate deviceNow() const override {
        probe();
        return std::chrono::system_clock::from_time_t(1'800'000'000);
    }
    double timeOffset() const override {
        probe();
        return 2.0;
    }
    // Reads that found the store's lock held by their caller.
    mutable std::atomic<int> underLock{0};
    mutable std::atomic<int> reads{0};
    // While this is null, reads are counted but not probed. The test sets it once the database is
    // open and clears it after the batch.
    YXDataStore* store = nullptr;

  private:
    // Finds out whether the thread reading the clock holds the store's lock: a second thread makes
    // a store call that needs the lock, and if that call can't finish in time, the lock is taken.
    void probe() const {
        ++reads;
        if (!store || underLock.load() > 0) return;  // one finding is enough
        // The call must run on another thread, as the lock's owner might get through on its own.
        // Without std::launch::async the task could be deferred, and wait_for would then report
        // "deferred", which counts as a finding below.
        auto other =
            std::async(std::launch::async, [s = store] { (void)s->isContactBlocked("+1"); });
        // Five seconds is the limit, not the usual cost: the wait ends as soon as the other call
        // returns.
        if (other.wait_for(std::chrono::seconds(5)) != std::future_status::ready) ++underLock;
        // The destructor of a future from std::async waits for its task. Letting a blocked one end
        // here would hang: the task waits for the lock, and its holder would be waiting for the
        // task.
        probes.push_back(std::move(other));  // a blocked one ends once the lock is free
    }

  public:
    mutable std::vector<std::future<void>> probes;
};

TEST(StoreClockTest, BatchInsertsReadTheClientClockOutsideTheStoreLock) {
    TempDir dir{"yx-store"};
    yx::platform::NotificationCenter center;
    yx::test::ConsoleCapture quiet;
    auto clock = std::make_shared<LockProbingClock>();
    auto store =
        DataStoreFactory::make(dir.path(), std::make_shared<MemoryStoreSettings>(), clock, &center);
    ASSERT_TRUE(store->openDatabaseConnection());
    // Set after the connection is open, so the clock reads made while opening are not probed.
    clock->store = store.get();
    // The insert, the call record and the status update run inside one batch, each a place where
    // the store might turn to the clock while the batch holds the lock.
    EXPECT_TRUE(store->performBatch([&] {
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                "m1", "+1", "text", "", kTs, YXHistoryDirectionOutgoing, YXHistoryStatusPending, 0);
        store
            ->addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status(
                "c1", "+1", "+2", kTs, kTs, YXHistoryDirectionIncoming, YXRecordTypeAudioCall,
                YXHistoryStatusUnread);
        EXPECT_TRUE(
            store->historyRecord_updateStatus_timestamp("m1", YXHistoryStatusDelivered, kTs));
        return true;
    }));
    clock->store = nullptr;
    // The probes call into the store, so they have to end before it is destroyed. The store goes
    // before the clock at the end of the test, too early for the futures' own destructors to do
    // this waiting.
    for (auto& p : clock->probes) p.wait();
    // Without this check a store that didn't read the clock at all would pass the next one.
    EXPECT_GT(clock->reads.load(), 0);
    EXPECT_EQ(clock->underLock.load(), 0);
    // The rows carry the batch's reading of the corrected clock (device time + 2 s).
    RawDb raw(store->databasePath());
    // The batch passed kTs for the message and for its status change, so an endTime of
    // 1'800'000'002 can only have come from the clock.
    EXPECT_EQ(raw.value("SELECT endTime FROM history WHERE messageID = 'm1'"),
              yx::stringForTimestamp(std::chrono::system_clock::from_time_t(1'800'000'002)));
}

}  // namespace
}  // namespace yx::store::test
