// The store's chat operations: the peer's edits, disappearing messages,
// mentions, the archive mark and status-post receipts.

#include <YXContact.h>
#include <YXNotifications.h>

#include <random>
#include <regex>
#include <string>

#include "store/ContactDirectory.h"
#include "store/Mentions.h"
#include "store/StoreFixture.h"

namespace yx::store::test {
namespace {

// Text that would break or extend a statement built from it.
const std::string kHostile = "x'); DROP TABLE history; --\"\\%_\xFF";

// Opens a store and a raw connection for seeding and checking, and counts two kinds of
// notification. The counters are plain integers read straight after a store call, without lock or
// wait, so the tests rely on these notifications being delivered before the call returns.
class ChatStoreTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
        raw = std::make_unique<RawDb>(dbPath());
        center.addObserver(kYXReloadChatNotification, [this](const auto&) { ++reloads; });
        center.addObserver(kYXChatEditNotification, [this](const auto&) { ++edits; });
    }
    // A message row; direction 1 is incoming.
    void addRow(const std::string& id, const std::string& remote, int direction = 1,
                int recordType = YXRecordTypeText, std::optional<std::string> member = {},
                int status = 4, int groupStatus = 0) {
        // Only the varying columns are parameters; data starts as 'old' and msgStatus as 0, which
        // later checks use to see whether a row was touched. A missing member is stored as NULL,
        // not as empty text. The id, remote and member are spliced in, so they must contain no
        // single quote.
        raw->exec(
            "INSERT INTO history (remoteNumber, memberNumber, recordType, direction, "
            "messageID, data, status, msgStatus, groupStatus, startTime) VALUES ('" +
            remote + "', " + (member ? "'" + *member + "'" : "NULL") + ", " +
            std::to_string(recordType) + ", " + std::to_string(direction) + ", '" + id +
            "', 'old', " + std::to_string(status) + ", 0, " + std::to_string(groupStatus) +
            ", '2026-01-01 00:00:00.000')");
    }
    // The expression is spliced into the SQL but the id is bound, so ids may hold any text. A
    // missing row and a NULL value give different answers, which lets a test tell a deleted
    // message from an unstamped one.
    std::string column(const std::string& expr, std::string_view id) {
        auto r = raw->row("SELECT " + expr + " FROM history WHERE messageID = ?", id);
        if (r.empty()) return "<no row>";
        return r[0] ? *r[0] : "<null>";
    }
    // SQLite's printf would turn NULL into 0.000000, so the CASE passes NULL through and column()
    // reports it as "<null>". Six fixed decimals let stamps be compared as text.
    std::string stamp(std::string_view id) {
        return column(
            "CASE WHEN dissappearTime IS NULL THEN NULL ELSE "
            "printf('%.6f', dissappearTime) END",
            id);
    }
    // Switches the setting through the store, which also posts a reload, so tests that count
    // reloads must include or reset it. Code 2 is given 604800000 ms; any other code gets 86400000
    // ms, even 0 and 3, where no period applies.
    void setting(const std::string& remote, bool on, std::int64_t code) {
        EXPECT_TRUE(
            store
                ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
                    remote, on, code == 2 ? 604800000 : 86400000, code));
    }

    std::unique_ptr<YXDataStore> store;
    std::unique_ptr<RawDb> raw;
    int reloads = 0;
    int edits = 0;
};

// ---- Edits from the peer

TEST_F(ChatStoreTest, PeerEditChangesOnlyItsOwnIncomingTextAndKeepsTheStatus) {
    // An edit is accepted only if direction, record type, conversation and member all match the
    // stored row. The first two cases match in full and each of the others breaks exactly one
    // condition, so a refusal points to the condition that caused it.
    struct Case {
        const char* name;
        int direction, recordType;
        std::optional<std::string> storedMember;
        std::string remote;
        std::optional<std::string> member;
        bool edited;
    };
    const Case cases[] = {
        {"one-to-one", 1, YXRecordTypeText, std::nullopt, "+1", std::nullopt, true},
        {"group, same sender", 1, YXRecordTypeText, "+7", "G1", "+7", true},
        {"group, another member", 1, YXRecordTypeText, "+7", "G1", "+8", false},
        {"another conversation", 1, YXRecordTypeText, std::nullopt, "+2", std::nullopt, false},
        {"the user's own message", 0, YXRecordTypeText, std::nullopt, "+1", std::nullopt, false},
        {"not a text", 1, 4, std::nullopt, "+1", std::nullopt, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "E" + std::to_string(n++);
        // A stored member makes it a group row in "G1"; without one it is a one-to-one row in
        // "+1".
        const std::string stored = c.storedMember ? "G1" : "+1";
        addRow(id, stored, c.direction, c.recordType, c.storedMember, /*status=*/6);
        // The counter runs on through the loop, so each case looks at the difference.
        const int before = edits;
        EXPECT_EQ(store->updateIncomingEditedMsgWithText_forMessageID_remoteNumber_memberNumber(
                      kHostile, id, c.remote, c.member),
                  c.edited ? YXRowEdit::Edited : YXRowEdit::NoSuchRow);
        // The accepted text contains quotes, a backslash and a byte that is not UTF-8, and must
        // come back unchanged.
        EXPECT_EQ(column("data", id), c.edited ? kHostile : "old");
        EXPECT_EQ(column("msgStatus", id), c.edited ? "2" : "0");
        EXPECT_EQ(column("status", id), "6");  // never back to pending
        EXPECT_EQ(edits - before, c.edited ? 1 : 0);
    }
}

// A one-to-one message and an unknown id both give nullopt, so callers cannot tell the two apart
// by this answer.
TEST_F(ChatStoreTest, MemberNumberForMessageID) {
    addRow("G", "G1", 1, YXRecordTypeText, "+7");
    addRow("O", "+1");
    EXPECT_EQ(store->memberNumberForMessageID("G"), "+7");
    EXPECT_EQ(store->memberNumberForMessageID("O"), std::nullopt);  // NULL member
    EXPECT_EQ(store->memberNumberForMessageID("none"), std::nullopt);
}

// ---- Disappearing messages

TEST_F(ChatStoreTest, StampFollowsThePeriodCodeAlone) {
    struct Case {
        const char* name;
        std::optional<std::pair<bool, std::int64_t>> setting;  // on, code; nullopt: no row
        std::int64_t sentMs;
        const char* expected;
    };
    // The stamp is the sent time in seconds plus the period: 1700000000123 ms is 1700000000.123 s,
    // and 86400 s for code 1 makes 1700086400.123, or 604800 s for code 2 makes 1700604800.123.
    // The on flag plays no part, while codes 0 and 3 leave the stamp NULL.
    const Case cases[] = {
        {"24 hours, the milliseconds as fraction", {{true, 1}}, 1700000000123, "1700086400.123000"},
        {"7 days", {{true, 2}}, 1700000000123, "1700604800.123000"},
        {"off but code 1 still stamps", {{false, 1}}, 1700000000999, "1700086400.999000"},
        {"code 0", {{true, 0}}, 1700000000123, "<null>"},
        {"code 3", {{true, 3}}, 1700000000123, "<null>"},
        {"no setting", std::nullopt, 1700000000123, "<null>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new conversation per case, "+10", "+11" and so on, keeps one case's setting from
        // reaching the next.
        const std::string remote = "+1" + std::to_string(n);
        const std::string id = "S" + std::to_string(n++);
        addRow(id, remote, 0);
        if (c.setting) setting(remote, c.setting->first, c.setting->second);
        // Only codes 1 and 2 are reported, and also when the setting is off; a stored 0 or 3 reads
        // the same as no setting.
        EXPECT_EQ(store->getChatDisappearValueForRemoteID(remote),
                  c.setting && (c.setting->second == 1 || c.setting->second == 2)
                      ? c.setting->second
                      : 0);
        // The result is true even when no stamp is written, so it must not be read as "this
        // message will disappear".
        EXPECT_TRUE(store->checkAndUpdateTheDisappearTimeForRemoteID_forMessageID_andSentTime(
            remote, id, c.sentMs));
        EXPECT_EQ(stamp(id), c.expected);
    }
}

TEST_F(ChatStoreTest, StampTouchesOnlyTheConversationsRowAndTakesNumericText) {
    // Both conversations have the setting, so if the message stays unstamped it is because its id
    // does not belong to the conversation named in the call.
    setting(kHostile, true, 1);
    setting("+2", true, 1);
    addRow("M", "+2");  // the id belongs to another conversation
    EXPECT_TRUE(store->checkAndUpdateTheDisappearTimeForRemoteID_forMessageID_andSentTime(
        kHostile, "M", std::int64_t{1000}));
    EXPECT_EQ(stamp("M"), "<null>");
    // The odd remote is stored as one exact value, found again by binding the same text.
    EXPECT_EQ(raw->row("SELECT count(*) FROM chatDisappear WHERE remoteID = ?", kHostile)[0], "1");

    struct Case {
        const char* name;
        yx::Value sent;
        const char* expected;
    };
    // The sent time arrives as a loosely typed value. 2000 ms gives 2 + 86400 = 86402, and the
    // text "3000" gives 86403. Text must be numeric to its end, so "3000x" is not taken as 3000,
    // and a flag is not taken as 1.
    const Case cases[] = {
        {"number", yx::Value(std::int64_t{2000}), "86402.000000"},
        {"numeric text", yx::Value(std::string("3000")), "86403.000000"},
        {"text that is no number", yx::Value(std::string("3000x")), "<null>"},
        {"a flag", yx::Value(true), "<null>"},
        {"nothing", yx::Value(), "<null>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "V" + std::to_string(n++);
        addRow(id, "+2", 0);
        EXPECT_TRUE(store->checkAndUpdateTheDisappearTimeForRemoteID_forMessageID_andSentTime(
            "+2", id, c.sent));
        EXPECT_EQ(stamp(id), c.expected);
    }
}

TEST_F(ChatStoreTest, ExpiryDeletesPassedStampsOfConversationsWithTheSetting) {
    clock->setNow(std::chrono::system_clock::time_point(std::chrono::seconds(1000000)));
    for (const char* remote : {"+1", "+2"}) setting(remote, true, 1);
    // The stamp is spliced in as an SQL literal, which lets "NULL" stand for an unstamped message
    // beside the plain numbers.
    const auto add = [&](const std::string& id, const std::string& remote, const char* until) {
        addRow(id, remote, 0, id == "call" ? 0 : int{YXRecordTypeText});
        raw->exec("UPDATE history SET dissappearTime = " + std::string(until) +
                  " WHERE messageID = '" + id + "'");
    };
    add("past", "+1", "999999.5");
    add("call", "+1", "999999.5");  // any record type
    add("future", "+1", "1000000.5");
    add("unstamped", "+1", "NULL");
    add("off", "+3", "999999.5");  // no setting: stays
    // The two settings above have already posted reloads; from here only the calls under test
    // count.
    reloads = 0;
    // The clock stands at 1000000, so stamps half a second before it are passed and one half a
    // second after it is not. The stamp alone is not enough: "off" has passed too but stays,
    // because its conversation has no setting.
    store->deleteAllDisappearChatsAfterExpiry();
    EXPECT_EQ(raw->rows("SELECT messageID FROM history ORDER BY messageID"),
              (std::vector<std::string>{"future", "off", "unstamped"}));
    EXPECT_EQ(reloads, 1);

    // Removing the setting keeps a passed message; switching it on again lets
    // the next run delete it. Every run posts, also when it deletes nothing.
    EXPECT_TRUE(store->removeChatDisappearSettingForRemoteID("+1"));
    // The clock is now beyond 1000000.5, the stamp of "future", so only the removed setting can
    // still keep that message.
    clock->setNow(std::chrono::system_clock::time_point(std::chrono::seconds(2000000)));
    store->deleteAllDisappearChatsAfterExpiry();
    EXPECT_EQ(column("messageID", "future"), "future");
    // The new period is 7 days, yet the message goes in the next run: its old stamp is used as it
    // is and not worked out again.
    setting("+1", true, 2);
    store->deleteAllDisappearChatsAfterExpiry();
    EXPECT_EQ(column("messageID", "future"), "<no row>");
    EXPECT_EQ(reloads, 5);  // remove, two runs, insert, run
}

// A second insert for the same conversation replaces the values in its one row. The code is still
// answered as 2 although the setting is now off, and only removing the row brings it to 0. Two
// inserts and one removal make three reloads.
TEST_F(ChatStoreTest, SettingChangesInPlace) {
    setting("+1", true, 1);
    EXPECT_TRUE(
        store
            ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
                "+1", false, 604800000, 2));
    EXPECT_EQ(raw->rows("SELECT * FROM chatDisappear"),
              (std::vector<std::string>{"+1|0|604800000|2"}));
    EXPECT_EQ(store->getChatDisappearValueForRemoteID("+1"), 2);
    EXPECT_TRUE(store->removeChatDisappearSettingForRemoteID("+1"));
    EXPECT_EQ(store->getChatDisappearValueForRemoteID("+1"), 0);
    EXPECT_EQ(reloads, 3);
}

// ---- Mentions

TEST(MentionScannerTest, MatchesThePatternLeftToRight) {
    struct Case {
        const char* text;
        std::vector<std::string> found;  // "number|name"
    };
    const Case cases[] = {
        {"hi [+123,Alice]", {"+123|Alice"}},
        {"[+1,A] and [22,B C]!", {"+1|A", "22|B C"}},
        {"[abc,Alice] [+,A] [+123 Alice] [1,] [,A]", {}},
        {"[1,a]b] c", {"1|a]b"}},  // the last "]" before the next comma
        {"[1,a],b]", {"1|a"}},     // never past a comma
        {"[1,]]", {"1|]"}},        // a name of one "]"
        {"[[+1,A]", {"+1|A"}},     // the first "[" starts nothing
        {"[1,[2,B]]", {"2|B]"}},   // the outer one runs into a comma
        {"[1,x\ny]", {"1|x\ny"}},  // a name may span lines
        {"[+1,A][+2,B]", {"+1|A", "+2|B"}},
        {"[1,A", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> found;
        for (const auto& m : findMentions(c.text))
            found.push_back(std::string(m.number) + "|" + std::string(m.name));
        EXPECT_EQ(found, c.found);
    }
    // Long names that a backtracking matcher recursed on, character by character.
    const std::string longName = "[1," + std::string(1 << 20, 'a');
    // About a million characters of name with no closing bracket give no mention; adding the
    // bracket gives exactly one. A scanner recursing per character could run out of stack here.
    EXPECT_TRUE(findMentions(longName).empty());
    EXPECT_EQ(findMentions(longName + "]").size(), 1u);
    std::string many;
    // Each opening looks like the start of a mention, but its name meets the next comma after two
    // characters. Because a name stops there, the scan need not run to the end of the text for
    // each of the 100000 openings.
    for (int i = 0; i < 100000; ++i) many += "[1,";
    EXPECT_TRUE(findMentions(many).empty());
}

// The scanner against the pattern itself, on short texts of the characters that
// matter, where a backtracking matcher is safe to run.
TEST(MentionScannerTest, AgreesWithTheRegularExpression) {
    // This is the rule the scanner has to follow: an optional plus, digits, a comma, then a name
    // of at least one character that is not a comma. The name is greedy, so it reaches to the last
    // bracket before the next comma.
    const std::regex pattern(R"(\[(\+?\d+),([^,]+)\])");
    const std::string alphabet = "[],+1a \n";
    // The fixed seed gives the same texts in every run, so a mismatch can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 15, which covers the empty text and keeps the expression's
        // backtracking small.
        std::string text(random() % 16, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        std::vector<std::string> expected, found;
        // The iterator yields matches from left to right without overlap. Start positions are
        // compared too, since equal mentions could otherwise be found at different places
        // unnoticed.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
             it != std::sregex_iterator(); ++it)
            expected.push_back(std::to_string(it->position(0)) + ":" + (*it)[1].str() + "|" +
                               (*it)[2].str());
        for (const auto& m : findMentions(text))
            found.push_back(std::to_string(m.begin) + ":" + std::string(m.number) + "|" +
                            std::string(m.name));
        ASSERT_EQ(found, expected) << "text: " << text;
    }
}

// A directory filled by the test that can answer in three ways: no contact for an unknown number,
// a contact without a name for nullopt, and a contact with a name, which may be empty. Link
// building treats the last two differently.
class NamedContacts final : public ContactDirectory {
  public:
    std::shared_ptr<YXContact> lookupContactsByNumber(std::string_view number) override {
        auto it = names.find(std::string(number));
        if (it == names.end()) return nullptr;
        auto c = std::make_shared<YXContact>();
        c->setName(it->second);
        return c;
    }
    std::shared_ptr<YXGroup> lookupGroupsByID(std::string_view) override { return nullptr; }
    std::map<std::string, std::optional<std::string>> names;
};

TEST_F(ChatStoreTest, MentionsBecomeLinksStoredWithTheRow) {
    auto directory = std::make_shared<NamedContacts>();
    directory->names["+123"] = "Alice Smith";
    directory->names["+9"] = "";            // a set name, even empty
    directory->names["+8"] = std::nullopt;  // no name: the text's own
    directory->names["+7"] = "<b>O'Neil & \"co\"</b>";
    // The store holds the directory only weakly, so the local shared_ptr has to live until the end
    // of the test.
    store->setContactDirectory(directory);
    struct Case {
        std::string text;
        std::string linked;
        std::string display;
    };
    // The directory's name wins over the one in the text, so "[+123,Alice]" becomes "@Alice
    // Smith". With no contact, or a contact without a name, the text's own name is used, as for
    // Bob and Carl. Names from either source are HTML-escaped in the linked form and left as they
    // are in the display form.
    const std::vector<Case> cases = {
        {"hi [+123,Alice]", R"(hi <a href="+123">@Alice Smith</a>)", "hi @Alice Smith"},
        {"[+5,Bob] and [+8,Carl]!", R"(<a href="+5">@Bob</a> and <a href="+8">@Carl</a>!)",
         "@Bob and @Carl!"},
        {"[+9,Dan]", R"(<a href="+9">@</a>)", "@"},
        {"[+7,x]", R"(<a href="+7">@&lt;b&gt;O&#39;Neil &amp; &quot;co&quot;&lt;/b&gt;</a>)",
         "@<b>O'Neil & \"co\"</b>"},
        {"[+6,<i>'x']", R"(<a href="+6">@&lt;i&gt;&#39;x&#39;</a>)", "@<i>'x'"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string id = "N" + std::to_string(n++);
        addRow(id, "+1");
        EXPECT_TRUE(store->checkHasNameMentionWithMessage(c.text));
        // The display form is asked for first, while the column is still NULL; once the linked
        // form has been stored, this check could no longer show that the display form writes
        // nothing.
        EXPECT_EQ(store->getFinalMessageWithMention(c.text), c.display);
        EXPECT_EQ(column("userMentionData", id), "<null>");  // the display form stores nothing
        EXPECT_EQ(store->getFinalMessageWithMention_withMessageId(c.text, id), c.linked);
        EXPECT_EQ(column("userMentionData", id), c.linked);
        // The link goes into its own column and the original message text stays.
        EXPECT_EQ(column("data", id), "old");
    }
}

TEST_F(ChatStoreTest, TextWithoutMentionsIsAnsweredUnchangedAndNotStored) {
    addRow("P", "+1");
    // A bracket without a number, a mention without its comma, odd bytes and an empty text all
    // contain no mention. They share one row, so a single look at the column afterwards covers all
    // three calls.
    for (const std::string& text : {std::string("[abc,Alice] [+1 A]"), kHostile, std::string()}) {
        EXPECT_FALSE(store->checkHasNameMentionWithMessage(text));
        EXPECT_EQ(store->getFinalMessageWithMention_withMessageId(text, "P"), text);
    }
    EXPECT_EQ(column("userMentionData", "P"), "<null>");
    // Written directly, the formatted text is stored as given, without being scanned or escaped.
    EXPECT_TRUE(store->updateUserMentionStringInDBFor_withFormattedMsg("P", kHostile));
    EXPECT_EQ(column("userMentionData", "P"), kHostile);
}

// ---- Archive mark and status posts

TEST_F(ChatStoreTest, ArchiveMarkKeepsTheOtherSettings) {
    raw->exec(
        "INSERT INTO chatAction (remoteNumber, pinChatOption, muteOption) VALUES ('+1', 1, 3)");
    // The row exists with pin 1 and mute 3, and archiving must keep both. For the second
    // conversation the first call creates the row with zeros elsewhere, and the next call changes
    // that same row, leaving one row with archive 0.
    store->setArchiveforChat_withArchiveStatus("+1", 1);
    store->setArchiveforChat_withArchiveStatus(kHostile, 1);
    store->setArchiveforChat_withArchiveStatus(kHostile, 0);
    EXPECT_EQ(raw->rows("SELECT remoteNumber, pinChatOption, muteOption, archiveChatOption FROM "
                        "chatAction ORDER BY rowid"),
              (std::vector<std::string>{"+1|1|3|1", kHostile + "|0|0|0"}));
}

TEST_F(ChatStoreTest, StatusGroupAndPostTests) {
    raw->exec(
        "INSERT INTO contactGroups (groupID, name, groupStatus) VALUES ('S1', 's', 2), ('G1', 'g', "
        "0)");
    // The last argument sets the history row's groupStatus to 2, matching its group "S1"; the
    // message in "G1" has 0 in both places. Unknown groups and unknown ids simply answer false.
    addRow("post", "S1", 1, YXRecordTypeText, "+7", 4, 2);
    addRow("msg", "G1", 1, YXRecordTypeText, "+7", 4, 0);
    EXPECT_TRUE(store->isGroupStatusExist("S1"));
    EXPECT_FALSE(store->isGroupStatusExist("G1"));
    EXPECT_FALSE(store->isGroupStatusExist(kHostile));
    EXPECT_TRUE(store->isMessageIDExistStatusGroup("post"));
    EXPECT_FALSE(store->isMessageIDExistStatusGroup("msg"));
    EXPECT_FALSE(store->isMessageIDExistStatusGroup("none"));
}

TEST_F(ChatStoreTest, StatusReceiptIsStoredOnlyAboveThePostsStatus) {
    struct Case {
        const char* name;
        std::optional<int> postStatus;  // nullopt: no history row
        int status;
        bool stored;
    };
    // Two rules apply together. The status must be one that counts as a receipt: 4 and 7 are
    // refused although the post's 0 is lower, and 1 is refused where 6 is stored without a post
    // row. It must also be higher than the post's own status, so 3 over 3 and 5 over 6 are
    // dropped.
    const Case cases[] = {
        {"receipt 2 over a sent post", 1, 2, true},
        {"read 3 over delivered 2", 2, 3, true},
        {"same status", 3, 3, false},
        {"lower status", 6, 5, false},
        {"no post row", std::nullopt, 6, true},
        {"status 1 is no receipt", std::nullopt, 1, false},
        {"status 4 is no receipt", 0, 4, false},
        {"status 7", 0, 7, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "R" + std::to_string(n++);
        if (c.postStatus) addRow(id, "S1", 0, YXRecordTypeText, "+me", *c.postStatus, 2);
        // A dropped receipt still returns true, so the result does not say whether anything was
        // stored.
        EXPECT_TRUE(
            store->statushistoryRecord_memberNumber_messageID_updateStatus_timestamp_groupStatus(
                "S1", kHostile, id, c.status, "2026-01-01 00:00:01.000", 2));
        const auto stored = raw->rows(
            "SELECT groupID, memberNumber, groupStatus, status, timestamp FROM viewedStatus "
            "WHERE messageID = '" +
            id + "'");
        // Whole row lists are compared, so a second row for the same receipt would fail as well as
        // a missing one.
        EXPECT_EQ(stored, c.stored ? std::vector<std::string>{"S1|" + kHostile + "|2|" +
                                                              std::to_string(c.status) +
                                                              "|2026-01-01 00:00:01.000"}
                                   : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace yx::store::test
