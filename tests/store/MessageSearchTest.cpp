// Message search: kind by searched columns by scope, and texts that would be
// quotes or wildcards in a hand-built statement. Every case runs twice, through
// the text index and through the plain scan, on a new file (rows stored through
// the index's triggers) and on a migrated one (rows there before the index,
// which is filled from them when the store opens).

#include <optional>
#include <string>
#include <vector>

#include "store/SearchPrefilter.h"
#include "store/StoreFixture.h"

namespace yx::store::test {
namespace {

using yx::test::ConsoleCapture;

struct Seed {
    const char* id;
    const char* remote;
    int type;
    const char* data;
    const char* caption;
    const char* fileName;
    const char* mention;
    const char* contentType;
    int groupStatus;
};

// The text is in a different column of each row.
const Seed kSeeds[] = {
    {"text", "+1", 3, "hello world", nullptr, nullptr, nullptr, nullptr, 0},
    {"mention", "+1", 3, "plain", nullptr, nullptr, "hello mention", nullptr, 0},
    {"photo", "+1", 4, nullptr, "hello pic", nullptr, nullptr, "image/jpeg", 0},
    {"video", "+2555", 5, nullptr, nullptr, "hello.mp4", nullptr, "video/mp4", 0},
    {"link", "+1", 3, "see www.example.com hello", nullptr, nullptr, nullptr, nullptr, 0},
    {"linkMention", "+1", 3, "www.x.com", nullptr, nullptr, "zebra", nullptr, 0},
    {"gif", "+1", 6, "hello gif", nullptr, nullptr, nullptr, "image/gif", 0},
    {"post", "+1", 3, "hello", nullptr, nullptr, nullptr, nullptr, 2},
    {"percent", "+1", 3, "50% off_sale it's \"q\"", nullptr, nullptr, nullptr, nullptr, 0},
    {"lookalike", "+1", 3, "5000 offXsale", nullptr, nullptr, nullptr, nullptr, 0},
    {"sms", "+1", 12, "hello sms", nullptr, nullptr, nullptr, nullptr, 0},
    // Letters outside ASCII, whose case LIKE keeps (the index folds it).
    {"accent", "+3", 3,
     "\xC3\x89"
     "cole d'\xC3\xA9t\xC3\xA9",
     nullptr, nullptr, nullptr, nullptr, 0},
    {"lower", "+3", 3,
     "\xC3\xA9"
     "cole",
     nullptr, nullptr, nullptr, nullptr, 0},
    // A stray lead byte: read as U+FFFD by LIKE and by the index alike.
    {"broken", "+3", 3, "bad \xC3(bytes", nullptr, nullptr, nullptr, nullptr, 0},
};

// A value as an SQL literal (the seeds are our own constants).
std::string literal(const char* v) {
    if (!v) return "NULL";
    std::string out = "'";
    for (const char* p = v; *p; ++p) out += *p == '\'' ? std::string("''") : std::string(1, *p);
    return out + "'";
}

void insertSeeds(RawDb& raw) {
    int minute = 0;
    for (const auto& s : kSeeds) {
        raw.exec(
            "INSERT INTO history (remoteNumber, recordType, messageID, data, caption, "
            "fileName, userMentionData, contentType, groupStatus, startTime) VALUES (" +
            literal(s.remote) + ", " + std::to_string(s.type) + ", " + literal(s.id) + ", " +
            literal(s.data) + ", " + literal(s.caption) + ", " + literal(s.fileName) + ", " +
            literal(s.mention) + ", " + literal(s.contentType) + ", " +
            std::to_string(s.groupStatus) + ", '2026-03-01 10:" + (minute < 10 ? "0" : "") +
            std::to_string(minute) + ":00.000')");
        ++minute;
    }
}

enum class Scope { all, one, ids };
struct Case {
    Scope scope;
    std::int64_t kind;
    std::string text;
    std::vector<std::string> expected;
    const char* number = "+1";
};

// Turns the index off for its life.
class PlainSearch {
  public:
    PlainSearch() { setSearchPrefilterEnabled(false); }
    ~PlainSearch() { setSearchPrefilterEnabled(true); }
    PlainSearch(const PlainSearch&) = delete;
    PlainSearch& operator=(const PlainSearch&) = delete;
};

class MessageSearchTest : public StoreFixture, public ::testing::WithParamInterface<Layout> {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        if (GetParam() == Layout::migrated) {
            std::filesystem::create_directories(documents());
            RawDb old(dbPath());
            old.exec("PRAGMA synchronous = OFF");
            for (const char* sql : kMigratedHistory) old.exec(sql);
            insertSeeds(old);
            settings->setDatabaseVersion(DB_VERSION);
            store = openStore();
        } else {
            store = openStore();
            RawDb raw(dbPath());
            raw.exec("PRAGMA synchronous = OFF");
            insertSeeds(raw);
        }
    }
    std::vector<std::string> search(const Case& c) {
        std::vector<std::string> out;
        if (c.scope == Scope::ids)
            return store->searchChatForMessageIdsWithRecordType_withText_forRemoteNumber(
                c.kind, c.text, c.number);
        auto rows = c.scope == Scope::all
                        ? store->searchChatHistoryRecordsWithRecordType_withText(c.kind, c.text)
                        : store->searchChatHistoryRecordsWithRecordType_withText_forRemoteNumber(
                              c.kind, c.text, c.number);
        for (const auto& h : rows) out.push_back(h->messageID().value_or("<nil>"));
        return out;
    }
    // The rows through the index (when the text allows it) and through the plain
    // scan, each checked against the expected ones.
    void expectBothPaths(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            const std::string what = "scope " + std::to_string(static_cast<int>(c.scope)) +
                                     " kind " + std::to_string(c.kind) + " text '" + c.text + "'";
            EXPECT_EQ(search(c), c.expected) << "indexed: " << what;
            PlainSearch plain;
            EXPECT_EQ(search(c), c.expected) << "plain: " << what;
        }
    }

    std::unique_ptr<YXDataStore> store;
};

TEST_P(MessageSearchTest, KindColumnAndScope) {
    using V = std::vector<std::string>;
    expectBothPaths({
        // A record type: all conversations leave the mention text out, one conversation searches
        // it.
        {Scope::all, 3, "hello", V{"text", "link"}},
        {Scope::one, 3, "hello", V{"text", "mention", "link"}},
        {Scope::ids, 3, "hello", V{"text", "mention", "link"}},
        {Scope::all, 12, "hello", V{"sms"}},
        // The remote number is searched too.
        {Scope::all, 5, "+2", V{"video"}},
        {Scope::all, 5, "+255", V{"video"}},
        {Scope::all, 5, "5556", V{}},
        // Photos and videos.
        {Scope::all, 13, "hello", V{"photo", "video"}},
        {Scope::one, 13, "hello", V{"photo"}},
        {Scope::ids, 13, "hello", V{"photo"}},
        {Scope::all, 15, "hello", V{"photo", "video"}},
        {Scope::all, 13, "mp4", V{"video"}},
        // 15 in the id search is any message kind.
        {Scope::ids, 15, "hello", V{"text", "mention", "photo", "link", "gif"}},
        // Links: the mention text is part of the text test except in one conversation.
        {Scope::all, 14, "hello", V{"link"}},
        {Scope::all, 14, "zebra", V{"linkMention"}},
        {Scope::one, 14, "zebra", V{}},
        {Scope::one, 14, "example", V{"link"}},
        // GIFs by content type.
        {Scope::all, 17, "hello", V{"gif"}},
        {Scope::one, 17, "gif", V{"gif"}},
        // The id search takes 14 and 17 as record types, which no row has.
        {Scope::ids, 14, "hello", V{}},
        {Scope::ids, 17, "hello", V{}},
        // Quotes are text; "%" and "_" are wildcards.
        {Scope::all, 3, "it's \"q\"", V{"percent"}},
        {Scope::all, 3, "\"q\"", V{"percent"}},
        {Scope::all, 3, "'; DROP TABLE history; --", V{}},
        {Scope::all, 3, "0% off", V{"percent", "lookalike"}},
        {Scope::all, 3, "off_sale", V{"percent", "lookalike"}},
        // Nor is the text ever query syntax for the index.
        {Scope::all, 3, "hello\" OR \"zebra", V{}},
        {Scope::all, 3, "hel*", V{}},
        {Scope::all, 3, "{data} : hello", V{}},
        {Scope::all, 3, "NEAR(hello world)", V{}},
        // The empty text finds every row of the kind (never status posts).
        {Scope::all, 3, "",
         V{"text", "mention", "link", "linkMention", "percent", "lookalike", "accent", "lower",
           "broken"}},
        {Scope::one, 4, "", V{"photo"}},
        // LIKE ignores the case of ASCII letters.
        {Scope::all, 3, "HELLO WORLD", V{"text"}},
        {Scope::all, 3, "hElLo W", V{"text"}},
    });
    // Nothing was dropped by a hostile text.
    EXPECT_EQ(search({Scope::all, 3, "", {}}).size(), 9u);
}

// Texts the index cannot serve on its own: too short for a trigram, letters whose
// case only the index folds, bytes that are not UTF-8, and a NUL (the LIKE pattern
// ends there, so "hello\0..." finds the rows whose column ends with "hello").
TEST_P(MessageSearchTest, ShortCaseFoldedAndBrokenTexts) {
    using V = std::vector<std::string>;
    const std::string E = "\xC3\x89", e = "\xC3\xA9";
    expectBothPaths({
        {Scope::all, 3, "o",
         V{"text", "link", "linkMention", "percent", "lookalike", "accent", "lower"}},
        {Scope::all, 3, "he", V{"text", "link"}},
        {Scope::all, 3, "LL", V{"text", "link"}},
        {Scope::one, 3, "LL", V{"text", "mention", "link"}},
        {Scope::all, 3, "ww", V{"link", "linkMention"}},
        {Scope::all, 3, E, V{"accent"}},
        {Scope::all, 3, e, V{"accent", "lower"}},
        {Scope::all, 3, E + "cole", V{"accent"}},
        {Scope::all, 3, e + "COLE", V{"lower"}},
        {Scope::all, 3, "d'" + e + "t" + e, V{"accent"}},
        {Scope::all, 3, "D'" + E + "T" + E, V{}},
        {Scope::all, 3, std::string("hello\0zebra", 11), V{"link"}},
        {Scope::all, 3, std::string("\0hello", 6),
         V{"text", "mention", "link", "linkMention", "percent", "lookalike", "accent", "lower",
           "broken"}},
        {Scope::all, 3, "\xC3(b", V{"broken"}},
        {Scope::all, 3, "bad \xEF\xBF\xBD(", V{"broken"}},
        {Scope::all, 3, "hello\xC3", V{}},
        {Scope::all, 3,
         "\xC0\xA8"
         "cole",
         V{}},
        {Scope::all, 3,
         "\xED\xA0\x80"
         "abc",
         V{}},
    });
}

// The index serves only texts it can answer for; the console line shows the
// statement each search ran.
TEST_P(MessageSearchTest, IndexServesTextsOfThreeCharacters) {
    struct Use {
        std::string text;
        bool indexed;
    };
    const Use uses[] = {
        {"hello", true},
        {"abc", true},
        {"\xC3\xA9t\xC3\xA9", true},
        {"it's \"q\"", true},
        {"ab", false},
        {"\xC3\xA9t", false},
        {"", false},
        {"0% off", false},
        {"off_sale", false},
        {"hello\xC3", false},
        {std::string("abc\0d", 5), false},
    };
    for (const auto& u : uses) {
        for (Scope scope : {Scope::all, Scope::one, Scope::ids}) {
            ConsoleCapture console;
            (void)search({scope, 3, u.text, {}});
            EXPECT_EQ(console.contains("historyText"), u.indexed)
                << "text '" << u.text << "' scope " << static_cast<int>(scope);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MessageSearchTest,
                         ::testing::Values(Layout::fresh, Layout::migrated), [](const auto& info) {
                             return info.param == Layout::fresh ? "New" : "Migrated";
                         });

// ---- The index beside the history table

class SearchIndexTest : public StoreFixture {
  protected:
    std::vector<std::string> find(YXDataStore& s, const std::string& text) {
        std::vector<std::string> out;
        for (const auto& h : s.searchChatHistoryRecordsWithRecordType_withText(3, text))
            out.push_back(h->messageID().value_or("<nil>"));
        return out;
    }
    // The rows the index itself holds the phrase for, stale ones included.
    static std::string indexed(RawDb& raw, const std::string& text) {
        return raw.value("select group_concat(rowid) from historyText where historyText match '\"" +
                         text + "\"'");
    }
    static constexpr const char* kObjects =
        "select group_concat(name) from (select name from sqlite_master where name like "
        "'historyText%' and type in ('table', 'trigger') and name not like 'historyText\\_%' "
        "escape '\\' order by name)";
};

constexpr const char* kCurrentObjects =
    "historyText,historyTextFolded,historyTextOnDelete,historyTextOnUpdate,historyTextPending";

// New rows are above the index's mark and edited ones wait; a search folds both
// in first, so that it finds every row there is. A row leaves the index when it
// is deleted or its text changes; one that never got in leaves nothing behind.
TEST_F(SearchIndexTest, TriggersKeepTheIndexInStepWithHistory) {
    auto store = openStore();
    RawDb raw(dbPath());
    EXPECT_EQ(raw.value(kObjects), kCurrentObjects);
    auto pending = [&] {
        return raw.value("select group_concat(recordID) from historyTextPending");
    };
    auto mark = [&] { return raw.value("select upTo from historyTextFolded"); };
    raw.exec(
        "INSERT INTO history (recordID, remoteNumber, recordType, messageID, data, groupStatus, "
        "startTime) VALUES (7, '+1', 3, 'm', 'alpha beta', 0, '2026-03-01 10:00:00.000')");
    EXPECT_EQ(pending(), "<null>");
    EXPECT_EQ(mark(), "0");
    EXPECT_EQ(indexed(raw, "alpha"), "<null>");
    EXPECT_EQ(find(*store, "alpha"), std::vector<std::string>{"m"});
    EXPECT_EQ(indexed(raw, "alpha"), "7");
    EXPECT_EQ(mark(), "7");

    // A status change leaves the text as it is; an edit moves it.
    raw.exec("UPDATE history SET status = 5 WHERE recordID = 7");
    EXPECT_EQ(pending(), "<null>");
    EXPECT_EQ(find(*store, "alpha"), std::vector<std::string>{"m"});
    raw.exec("UPDATE history SET data = 'gamma', caption = 'delta' WHERE recordID = 7");
    EXPECT_EQ(pending(), "7");
    EXPECT_EQ(indexed(raw, "alpha"), "<null>");
    EXPECT_EQ(find(*store, "gamma"), std::vector<std::string>{"m"});
    EXPECT_EQ(find(*store, "delta"), std::vector<std::string>{"m"});
    EXPECT_TRUE(find(*store, "alpha").empty());
    EXPECT_EQ(pending(), "<null>");

    raw.exec("DELETE FROM history WHERE recordID = 7");
    EXPECT_EQ(indexed(raw, "gamma"), "<null>");
    EXPECT_EQ(indexed(raw, "delta"), "<null>");
    EXPECT_TRUE(find(*store, "gamma").empty());

    // Written, edited (even its id) and deleted before a search: never indexed.
    raw.exec(
        "INSERT INTO history (recordID, remoteNumber, recordType, messageID, data, groupStatus, "
        "startTime) VALUES (8, '+1', 3, 'w', 'epsilon', 0, '2026-03-01 10:00:00.000')");
    raw.exec("UPDATE history SET data = 'zeta' WHERE recordID = 8");
    raw.exec("UPDATE history SET recordID = 9 WHERE recordID = 8");
    EXPECT_EQ(pending(), "<null>");
    raw.exec("DELETE FROM history WHERE recordID = 9");
    EXPECT_TRUE(find(*store, "zeta").empty());
    EXPECT_EQ(raw.value("select count(*) from historyText where historyText match 'zeta OR "
                        "epsilon OR gamma OR alpha'"),
              "0");
    EXPECT_EQ(raw.value("select count(*) from historyText_docsize"), "0");

    // A new row whose id moves under the mark waits there instead.
    raw.exec(
        "INSERT INTO history (recordID, remoteNumber, recordType, messageID, data, groupStatus, "
        "startTime) VALUES (20, '+1', 3, 'moved', 'theta', 0, '2026-03-01 10:00:00.000')");
    raw.exec("UPDATE history SET recordID = 5 WHERE recordID = 20");
    EXPECT_EQ(pending(), "5");
    EXPECT_EQ(find(*store, "theta"), std::vector<std::string>{"moved"});
    EXPECT_EQ(indexed(raw, "theta"), "5");
}

// Ids only grow, so a row written after the newest one was deleted is still
// above the mark, and found.
TEST_F(SearchIndexTest, ARowWrittenAfterTheNewestWasDeletedIsFound) {
    auto store = openStore();
    auto add = [&](const std::string& id, const std::string& text) {
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, "+15550100", text, "", "2026-03-01 10:00:00.000", 0, 0, 0);
    };
    add("a", "first words");
    add("b", "second words");
    EXPECT_EQ(find(*store, "words"), (std::vector<std::string>{"a", "b"}));
    RawDb raw(dbPath());
    raw.exec("DELETE FROM history WHERE messageID = 'b'");
    add("c", "third words");
    EXPECT_EQ(find(*store, "words"), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(raw.value("select count(*) from historyText_docsize"), "2");
}

// Rows written in a transaction are folded in by the next search, which finds
// them inside the transaction as well as after it.
TEST_F(SearchIndexTest, ABurstInATransactionIsFoundInsideAndAfterIt) {
    auto store = openStore();
    auto add = [&](int i) {
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                "b" + std::to_string(i), "+15550100", "burst " + std::to_string(i), "",
                "2026-03-01 10:00:00.000", 0, 0, 0);
    };
    store->performBatch([&] {
        for (int i = 0; i < 25; ++i) add(i);
        EXPECT_EQ(find(*store, "burst 24"), std::vector<std::string>{"b24"});
        for (int i = 25; i < 50; ++i) add(i);
        return true;
    });
    RawDb raw(dbPath());
    EXPECT_EQ(raw.value("select count(*) from historyText_docsize"), "25");
    EXPECT_EQ(find(*store, "burst").size(), 50u);
    EXPECT_EQ(raw.value("select count(*) from historyText_docsize"), "50");
    EXPECT_EQ(raw.value("select upTo from historyTextFolded"), "50");
}

// Indexes of the earlier forms are in step with history: kept row by row by
// their own triggers, or with the rows not yet indexed waiting in
// historyTextPending. Each stays as it is, its waiting rows wait on, and it
// gets the current triggers.
TEST_F(SearchIndexTest, AnIndexOfAnEarlierFormKeepsItsRows) {
    const std::vector<const char*> rowByRow = {
        "create trigger historyTextInsert after insert on history begin insert into "
        "historyText (rowid, caption, data, fileName, remoteNumber, userMentionData) "
        "values (new.recordID, new.caption, new.data, new.fileName, new.remoteNumber, "
        "new.userMentionData); end",
        "create trigger historyTextDelete after delete on history begin select 1; end",
        "create trigger historyTextUpdate after update of data on history begin select "
        "1; end",
    };
    const std::vector<const char*> waiting = {
        "create table historyTextPending (recordID INTEGER PRIMARY KEY)",
        "create trigger historyTextOnInsert after insert on history begin insert or ignore into "
        "historyTextPending values (new.recordID); end",
        "create trigger historyTextOnDelete after delete on history begin select 1; end",
        "create trigger historyTextOnUpdate after update of data on history begin select 1; end",
    };
    for (const auto& form : {rowByRow, waiting}) {
        std::filesystem::remove_all(documents());
        settings = std::make_shared<MemoryStoreSettings>();
        {
            auto store = openStore();
            RawDb raw(dbPath());
            for (const char* sql :
                 {"drop trigger historyTextOnDelete", "drop trigger historyTextOnUpdate",
                  "drop table historyTextPending", "drop table historyTextFolded"})
                raw.exec(sql);
            for (const char* sql : form) raw.exec(sql);
            raw.exec(
                "INSERT INTO history (recordID, remoteNumber, recordType, messageID, data, "
                "groupStatus, startTime) VALUES (3, '+1', 3, 'kept', 'indexed before', 0, "
                "'2026-03-01 10:00:00.000')");
            if (form == waiting) {
                // As that form's search left it: row 3 folded in, row 4 waiting.
                raw.exec(
                    "insert into historyText (rowid, caption, data, fileName, remoteNumber, "
                    "userMentionData) select recordID, caption, data, fileName, remoteNumber, "
                    "userMentionData from history where recordID = 3");
                raw.exec("delete from historyTextPending");
                raw.exec(
                    "INSERT INTO history (recordID, remoteNumber, recordType, messageID, data, "
                    "groupStatus, startTime) VALUES (4, '+1', 3, 'waited', 'indexed later', 0, "
                    "'2026-03-01 10:00:30.000')");
            }
            // A mark only a rebuild would lose: an entry of no history row.
            raw.exec("insert into historyText (rowid, data) values (99, 'mark')");
        }
        auto store = openStore();
        RawDb raw(dbPath());
        EXPECT_EQ(raw.value(kObjects), kCurrentObjects);
        EXPECT_EQ(indexed(raw, "mark"), "99") << "the index was kept";
        EXPECT_EQ(raw.value("select upTo from historyTextFolded"), form == waiting ? "4" : "3");
        EXPECT_EQ(find(*store, "indexed before"), std::vector<std::string>{"kept"});
        raw.exec(
            "INSERT INTO history (remoteNumber, recordType, messageID, data, groupStatus, "
            "startTime) VALUES ('+1', 3, 'new', 'indexed after', 0, '2026-03-01 10:01:00.000')");
        const std::vector<std::string> all = form == waiting
                                                 ? std::vector<std::string>{"kept", "waited", "new"}
                                                 : std::vector<std::string>{"kept", "new"};
        EXPECT_EQ(find(*store, "indexed"), all);
        EXPECT_EQ(raw.value("select count(*) from historyText where historyText match "
                            "'\"indexed\"'"),
                  std::to_string(all.size()))
            << "each row indexed once";
    }
}

// A file missing part of the index (here the update trigger, so an edit left
// the index with the old text) gets it whole again at the next open, filled
// from the rows there are.
TEST_F(SearchIndexTest, APartialIndexIsMadeAnewAtOpen) {
    {
        auto store = openStore();
        RawDb raw(dbPath());
        raw.exec(
            "INSERT INTO history (remoteNumber, recordType, messageID, data, groupStatus, "
            "startTime) VALUES ('+1', 3, 'late', 'first words', 0, '2026-03-01 10:00:00')");
        EXPECT_EQ(find(*store, "first"), std::vector<std::string>{"late"});
        raw.exec("DROP TRIGGER historyTextOnUpdate");
        raw.exec("UPDATE history SET data = 'unindexed words' WHERE messageID = 'late'");
        EXPECT_EQ(indexed(raw, "unindexed"), "<null>");
        EXPECT_EQ(indexed(raw, "first"), "1");
    }
    auto store = openStore();
    RawDb raw(dbPath());
    EXPECT_EQ(raw.value(kObjects), kCurrentObjects);
    EXPECT_EQ(find(*store, "unindexed"), std::vector<std::string>{"late"});
    EXPECT_EQ(indexed(raw, "first"), "<null>");
    raw.exec(
        "INSERT INTO history (remoteNumber, recordType, messageID, data, groupStatus, startTime) "
        "VALUES ('+1', 3, 'next', 'unindexed too', 0, '2026-03-01 10:01:00')");
    EXPECT_EQ(find(*store, "unindexed"), (std::vector<std::string>{"late", "next"}));
}

// A file of the first version: its rows are indexed once the migration steps
// have added the columns the index reads.
TEST_F(SearchIndexTest, AnOldFileIsIndexedAfterItsMigration) {
    std::filesystem::create_directories(documents());
    {
        RawDb old(dbPath());
        old.exec(kMigratedHistory[0]);
        old.exec(
            "INSERT INTO history (remoteNumber, recordType, messageID, data, startTime) VALUES "
            "('+1', 3, 'old', 'from long ago', '2026-03-01 10:00:00')");
    }
    settings->setDatabaseVersion(1.0f);
    auto store = openStore();
    RawDb raw(dbPath());
    EXPECT_EQ(raw.value(kObjects), kCurrentObjects);
    EXPECT_EQ(indexed(raw, "long ago"), "1");
    EXPECT_EQ(find(*store, "LONG AGO"), std::vector<std::string>{"old"});
}

// A file whose index cannot be made (here history lacks a column it reads) keeps
// no trigger of it, so writes go on; searches scan.
TEST_F(SearchIndexTest, AFileThatCannotHoldTheIndexKeepsNoTriggerOfIt) {
    std::filesystem::create_directories(documents());
    {
        RawDb old(dbPath());
        old.exec(kMigratedHistory[0]);
        old.exec(
            "create trigger historyTextInsert after insert on history begin insert into "
            "historyText (rowid, data) values (new.recordID, new.data); end");
    }
    settings->setDatabaseVersion(DB_VERSION);
    LogCapture log;
    auto store = openStore();
    EXPECT_TRUE(log.contains("createSearchIndex: message search goes on without its index"));
    RawDb raw(dbPath());
    EXPECT_EQ(raw.value(kObjects), "<null>");
    raw.exec(
        "INSERT INTO history (remoteNumber, recordType, messageID, data, startTime) VALUES "
        "('+1', 3, 'm', 'still written', '2026-03-01 10:00:00')");
    EXPECT_EQ(raw.value("select count(*) from history"), "1");
}

}  // namespace
}  // namespace yx::store::test
