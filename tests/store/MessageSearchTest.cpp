// Message search: kind by searched columns by scope, and texts that would be
// quotes or wildcards in a hand-built statement.

#include <string>
#include <vector>

#include "store/StoreFixture.h"

namespace yx::store::test {
namespace {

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
    {"video", "+2", 5, nullptr, nullptr, "hello.mp4", nullptr, "video/mp4", 0},
    {"link", "+1", 3, "see www.example.com hello", nullptr, nullptr, nullptr, nullptr, 0},
    {"linkMention", "+1", 3, "www.x.com", nullptr, nullptr, "zebra", nullptr, 0},
    {"gif", "+1", 6, "hello gif", nullptr, nullptr, nullptr, "image/gif", 0},
    {"post", "+1", 3, "hello", nullptr, nullptr, nullptr, nullptr, 2},
    {"percent", "+1", 3, "50% off_sale it's \"q\"", nullptr, nullptr, nullptr, nullptr, 0},
    {"lookalike", "+1", 3, "5000 offXsale", nullptr, nullptr, nullptr, nullptr, 0},
    {"sms", "+1", 12, "hello sms", nullptr, nullptr, nullptr, nullptr, 0},
};

enum class Scope { all, one, ids };

struct Case {
    Scope scope;
    std::int64_t kind;
    std::string text;
    std::vector<std::string> expected;
};

class MessageSearchTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
        RawDb raw(dbPath());
        raw.exec("PRAGMA synchronous = OFF");
        int minute = 0;
        for (const auto& s : kSeeds) {
            auto q = [](const char* v) {
                if (!v) return std::string("NULL");
                std::string out = "'";
                for (const char* p = v; *p; ++p)
                    out += *p == '\'' ? std::string("''") : std::string(1, *p);
                return out + "'";
            };
            raw.exec(
                "INSERT INTO history (remoteNumber, recordType, messageID, data, caption, "
                "fileName, userMentionData, contentType, groupStatus, startTime) VALUES (" +
                q(s.remote) + ", " + std::to_string(s.type) + ", " + q(s.id) + ", " + q(s.data) +
                ", " + q(s.caption) + ", " + q(s.fileName) + ", " + q(s.mention) + ", " +
                q(s.contentType) + ", " + std::to_string(s.groupStatus) + ", '2026-03-01 10:" +
                (minute < 10 ? "0" : "") + std::to_string(minute) + ":00.000')");
            ++minute;
        }
    }
    std::vector<std::string> search(const Case& c) {
        std::vector<std::string> out;
        if (c.scope == Scope::ids)
            return store->searchChatForMessageIdsWithRecordType_withText_forRemoteNumber(
                c.kind, c.text, "+1");
        auto rows = c.scope == Scope::all
                        ? store->searchChatHistoryRecordsWithRecordType_withText(c.kind, c.text)
                        : store->searchChatHistoryRecordsWithRecordType_withText_forRemoteNumber(
                              c.kind, c.text, "+1");
        for (const auto& h : rows) out.push_back(h->messageID().value_or("<nil>"));
        return out;
    }

    std::unique_ptr<YXDataStore> store;
};

TEST_F(MessageSearchTest, KindColumnAndScope) {
    using V = std::vector<std::string>;
    const std::vector<Case> cases = {
        // A record type: all conversations leave the mention text out, one conversation searches
        // it.
        {Scope::all, 3, "hello", V{"text", "link"}},
        {Scope::one, 3, "hello", V{"text", "mention", "link"}},
        {Scope::ids, 3, "hello", V{"text", "mention", "link"}},
        {Scope::all, 12, "hello", V{"sms"}},
        // The remote number is searched too.
        {Scope::all, 5, "+2", V{"video"}},
        // Photos and videos.
        {Scope::all, 13, "hello", V{"photo", "video"}},
        {Scope::one, 13, "hello", V{"photo"}},
        {Scope::ids, 13, "hello", V{"photo"}},
        {Scope::all, 15, "hello", V{"photo", "video"}},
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
        {Scope::all, 3, "'; DROP TABLE history; --", V{}},
        {Scope::all, 3, "0% off", V{"percent", "lookalike"}},
        {Scope::all, 3, "off_sale", V{"percent", "lookalike"}},
        // The empty text finds every row of the kind (never status posts).
        {Scope::all, 3, "", V{"text", "mention", "link", "linkMention", "percent", "lookalike"}},
        {Scope::one, 4, "", V{"photo"}},
        // LIKE ignores the case of ASCII letters.
        {Scope::all, 3, "HELLO WORLD", V{"text"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search(c), c.expected) << "scope " << static_cast<int>(c.scope) << " kind "
                                         << c.kind << " text '" << c.text << "'";
    }
    // Nothing was dropped by a hostile text.
    EXPECT_EQ(search({Scope::all, 3, "", {}}).size(), 6u);
}

}  // namespace
}  // namespace yx::store::test
