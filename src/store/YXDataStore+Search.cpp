// Message search over the chat history.
//
// The text is bound inside the LIKE pattern ('%' || ?1 || '%'), so quotes in it
// stay text; its own "%" and "_" still act as wildcards, as the search has
// always matched them.
//
// Where it can, a search first narrows the rows with the trigram index of the
// searched columns (historyText) and then applies the same LIKE test to what is
// left: the index only saves the scan, the answer stays the LIKE test's. The
// text goes to the index as one quoted phrase built in the statement, so it is
// never read as query syntax either.

#include "YXDataStore.h"

#include <yx/Platform.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <string>
#include <utility>

#include "store/DataStoreImpl.h"
#include "store/Schema.h"
#include "store/SearchPrefilter.h"

using yx::store::Cursor;
using yx::store::Sql;
using yx::store::Statement;

namespace {

#define YX_SEARCH_KINDS "3, 4, 5, 8, 7, 10, 6, 11"
#define YX_LIKE(col) col " LIKE '%' || ?1 || '%'"
// The text in caption, data, file name or remote number; the wider form also
// in the mention text.
#define YX_TEXT4                                                                             \
    "(" YX_LIKE("caption") " OR " YX_LIKE("data") " OR " YX_LIKE("fileName") " OR " YX_LIKE( \
        "remoteNumber")
#define YX_TEXT_NARROW YX_TEXT4 ")"
#define YX_TEXT_WIDE YX_TEXT4 " OR " YX_LIKE("userMentionData") ")"
#define YX_LINK_TERM(p)                                                   \
    "caption LIKE '%" p "%' OR data LIKE '%" p "%' OR fileName LIKE '%" p \
    "%' OR "                                                              \
    "userMentionData LIKE '%" p "%'"
#define YX_LINKS                                                             \
    "(" YX_LINK_TERM(".com") " OR " YX_LINK_TERM("www") " OR " YX_LINK_TERM( \
        "http:") " OR " YX_LINK_TERM("https:") ")"
#define YX_MEDIA_OF(T) "(" T " = 4 OR " T " = 5)"
#define YX_MEDIA YX_MEDIA_OF("recordType")
#define YX_ROWS "SELECT " YX_PAGE_ROW_COLUMNS " FROM history WHERE "
#define YX_IDS "SELECT messageID FROM history WHERE "
#define YX_ALL "groupStatus != 2 AND "
#define YX_ONE "remoteNumber = ?2 AND groupStatus != 2 AND "
#define YX_ORDER " ORDER BY startTime ASC"
// Rows whose indexed columns hold the text as a phrase; the column lists are
// those of the text test that follows.
#define YX_INDEXED(cols)                                                         \
    "recordID IN (SELECT rowid FROM historyText WHERE historyText MATCH '{" cols \
    "} : \"' "                                                                   \
    "|| replace(?1, '\"', '\"\"') || '\"') AND "
#define YX_INDEXED_NARROW YX_INDEXED("caption data fileName remoteNumber")
#define YX_INDEXED_WIDE YX_INDEXED("caption data fileName remoteNumber userMentionData")

// Parameters: ?1 the text, ?2 the conversation, ?3 the record type.
struct SearchSql {
    Sql other, media, mediaMessages, links, gifs;
};

// The statements of each scope; N and W narrow the rows to the index's
// candidates for the narrow and the wide text test, or are empty.
// T names the record type: with the index, the all-scope writes it with a
// unary plus, which keeps it off the (recordType, startTime) index. Without
// statistics SQLite would rather walk every row of the kind in time order and
// test each against the candidates: 0.36 s for a rare word at 1M rows, where
// fetching the few candidates and sorting them takes 4 ms (and a common word
// 1.9 s against 0.6 s).
#define YX_SEARCH_ALL(N, W, T)                                                                     \
    SearchSql {                                                                                    \
        YX_ROWS N YX_ALL T " = ?3 AND " YX_TEXT_NARROW YX_ORDER,                                   \
            YX_ROWS W YX_ALL YX_MEDIA_OF(T) " AND " YX_TEXT_WIDE YX_ORDER,                         \
            YX_ROWS W YX_ALL YX_MEDIA_OF(T) " AND " YX_TEXT_WIDE " AND " T " IN (" YX_SEARCH_KINDS \
                                            ")" YX_ORDER,                                          \
            YX_ROWS W YX_ALL T " IN (" YX_SEARCH_KINDS ") AND " YX_LINKS                           \
                               " AND " YX_TEXT_WIDE YX_ORDER,                                      \
            YX_ROWS W YX_ALL "contentType LIKE '%gif%' AND " YX_TEXT_WIDE YX_ORDER,                \
    }
#define YX_SEARCH_ONE(N, W)                                                                       \
    SearchSql {                                                                                   \
        YX_ROWS W YX_ONE "recordType = ?3 AND " YX_TEXT_WIDE YX_ORDER,                            \
            YX_ROWS W YX_ONE YX_MEDIA " AND " YX_TEXT_WIDE YX_ORDER,                              \
            YX_ROWS W YX_ONE YX_MEDIA " AND " YX_TEXT_WIDE " AND recordType IN (" YX_SEARCH_KINDS \
                                      ")" YX_ORDER,                                               \
            YX_ROWS N YX_ONE "recordType IN (" YX_SEARCH_KINDS ") AND " YX_LINKS                  \
                             " AND " YX_TEXT_NARROW YX_ORDER,                                     \
            YX_ROWS W YX_ONE "contentType LIKE '%gif%' AND " YX_TEXT_WIDE YX_ORDER,               \
    }

constexpr SearchSql kAll = YX_SEARCH_ALL("", "", "recordType");
constexpr SearchSql kAllIndexed = YX_SEARCH_ALL(YX_INDEXED_NARROW, YX_INDEXED_WIDE, "+recordType");
constexpr SearchSql kOne = YX_SEARCH_ONE("", "");
constexpr SearchSql kOneIndexed = YX_SEARCH_ONE(YX_INDEXED_NARROW, YX_INDEXED_WIDE);

// The id search knows no links or GIFs: 14 and 17 are record types there, and
// 15 means any message kind.
struct IdSql {
    Sql other, media, messages;
};
#define YX_SEARCH_IDS(W)                                                                      \
    IdSql {                                                                                   \
        YX_IDS W YX_ONE "recordType = ?3 AND " YX_TEXT_WIDE YX_ORDER,                         \
            YX_IDS W YX_ONE YX_MEDIA " AND " YX_TEXT_WIDE YX_ORDER,                           \
            YX_IDS W YX_ONE "recordType IN (" YX_SEARCH_KINDS ") AND " YX_TEXT_WIDE YX_ORDER, \
    }
constexpr IdSql kIds = YX_SEARCH_IDS("");
constexpr IdSql kIdsIndexed = YX_SEARCH_IDS(YX_INDEXED_WIDE);

// Tests turn the index off to compare the two paths over one file.
std::atomic<bool> prefilterEnabled{true};

// Whether the index finds every row the LIKE test would for `text`: three or
// more characters (the trigram index has nothing to look up for fewer) of valid
// UTF-8 (what broken bytes stand for is left to LIKE's own reading), no NUL (the
// LIKE pattern ends there) and no "%" or "_" (wildcards, which a phrase cannot
// express). Case is no reason: the index folds it wherever LIKE does.
bool prefilterServes(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead == 0 || lead == '%' || lead == '_') return false;
        std::size_t length = 1;
        std::uint32_t code = lead;
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                length = 2;
                code = lead & 0x1Fu;
            } else if ((lead & 0xF0) == 0xE0) {
                length = 3;
                code = lead & 0x0Fu;
            } else if ((lead & 0xF8) == 0xF0) {
                length = 4;
                code = lead & 0x07u;
            } else {
                return false;
            }
            if (text.size() - i < length) return false;
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) return false;
                code = (code << 6) | (next & 0x3Fu);
            }
            constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
            const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
            // Overlong forms and non-characters SQLite reads as U+FFFD.
            if (code < kShortest[length] || code > 0x10FFFF || surrogate ||
                (code & 0xFFFEu) == 0xFFFEu)
                return false;
        }
        i += length;
    }
    return characters >= 3;
}

enum SearchKind : std::int64_t {
    kKindMedia = 13,
    kKindLinks = 14,
    kKindMediaMessages = 15,
    kKindGifs = 17,
};

Sql pick(const SearchSql& set, std::int64_t kind) {
    switch (kind) {
        case kKindMedia:
            return set.media;
        case kKindLinks:
            return set.links;
        case kKindMediaMessages:
            return set.mediaMessages;
        case kKindGifs:
            return set.gifs;
        default:
            return set.other;
    }
}

constexpr const char* kRowsMethod = "searchChatHistoryRecordsWithRecordType:withText:";

// Whether the kind's statement tests the record type against ?3.
bool usesKind(std::int64_t kind) {
    return kind != kKindMedia && kind != kKindLinks && kind != kKindMediaMessages &&
           kind != kKindGifs;
}

// With the mutex held: whether this search may go through the index, which
// then holds every row there is.
template <typename Impl>
bool useIndex(Impl& impl, std::string_view text, const char* method) {
    return impl.searchIndex && prefilterEnabled.load(std::memory_order_relaxed) &&
           prefilterServes(text) && impl.foldSearchIndexLocked(method).ok();
}

template <typename Impl>
std::vector<std::shared_ptr<YXHistory>> searchRows(Impl& impl, const SearchSql& plain,
                                                   const SearchSql& indexed, std::string_view text,
                                                   bool scoped, std::string_view number,
                                                   std::int64_t kind) {
    const yx::store::ClockSnapshot clock(*impl.clock);
    std::vector<std::shared_ptr<YXHistory>> out;
    Sql sql = pick(plain, kind);
    {
        yx::log::LockedLogging lock(impl.mutex);
        // One transaction: the look for waiting rows, their folding and the search.
        const yx::store::ReadTransaction read(impl.db);
        if (useIndex(impl, text, kRowsMethod)) sql = pick(indexed, kind);
        if (Statement* st = impl.statement(sql, kRowsMethod)) {
            // The parameters are numbered alike in every statement; a statement
            // binds up to the last one it uses.
            auto row = usesKind(kind) ? st->query(text, number, kind)
                       : scoped       ? st->query(text, number)
                                      : st->query(text);
            while (impl.nextRow(row, kRowsMethod)) out.push_back(impl.readHistoryRow(row, clock));
        }
    }
    // The console is the host's: written to after the unlock.
    yx::platform::console("searchChatHistoryRecordsWithRecordType sql %s", sql.c_str());
    return out;
}

}  // namespace

std::vector<std::shared_ptr<YXHistory>>
YXDataStore::searchChatHistoryRecordsWithRecordType_withText(std::int64_t kind,
                                                             std::string_view text) {
    return searchRows(*impl_, kAll, kAllIndexed, text, false, std::string_view(), kind);
}

std::vector<std::shared_ptr<YXHistory>>
YXDataStore::searchChatHistoryRecordsWithRecordType_withText_forRemoteNumber(
    std::int64_t kind, std::string_view text, std::string_view number) {
    return searchRows(*impl_, kOne, kOneIndexed, text, true, number, kind);
}

std::vector<std::string>
YXDataStore::searchChatForMessageIdsWithRecordType_withText_forRemoteNumber(
    std::int64_t kind, std::string_view text, std::string_view number) {
    constexpr const char* kMethod =
        "searchChatForMessageIdsWithRecordType:withText:forRemoteNumber:";
    std::vector<std::string> out;
    auto pickFrom = [kind](const IdSql& set) {
        return kind == kKindMedia           ? set.media
               : kind == kKindMediaMessages ? set.messages
                                            : set.other;
    };
    Sql sql = pickFrom(kIds);
    {
        yx::log::LockedLogging lock(impl_->mutex);
        const yx::store::ReadTransaction read(impl_->db);
        if (useIndex(*impl_, text, kMethod)) sql = pickFrom(kIdsIndexed);
        if (Statement* st = impl_->statement(sql, kMethod)) {
            const bool byType = kind != kKindMedia && kind != kKindMediaMessages;
            auto row = byType ? st->query(text, number, kind) : st->query(text, number);
            while (impl_->nextRow(row, kMethod)) {
                if (auto id = row.text(0)) out.push_back(std::move(*id));
            }
        }
    }
    yx::platform::console("searchChatHistoryRecordsWithRecordType sql %s", sql.c_str());
    return out;
}

void YXDataStore::Impl::createSearchIndex() {
    namespace schema = yx::store::schema;
    constexpr const char* kMethod = "createSearchIndex";
    yx::log::LockedLogging lock(mutex);
    searchIndex = false;
    std::unordered_set<std::string> present;
    if (Statement* st = statement(schema::kHistoryTextObjects, kMethod)) {
        auto row = st->query();
        while (nextRow(row, kMethod)) present.insert(row.text(0).value_or(""));
    }
    auto all = [&](const auto& names) {
        return std::all_of(std::begin(names), std::end(names),
                           [&](const char* n) { return present.count(n) != 0; });
    };
    const bool current = all(schema::kHistoryTextCurrent);
    if (current && present.size() == std::size(schema::kHistoryTextCurrent)) {
        searchIndex = true;
        return;
    }
    cache.clear();
    // An index its earlier triggers kept is in step with history (but for the
    // rows that wait): it stays, and only its triggers and its mark change.
    // Anything else is made anew and filled from the rows there are. Either in
    // one transaction, so that a file never holds an index out of step with
    // history.
    const bool keep = all(schema::kHistoryTextRowByRow) || all(schema::kHistoryTextWaiting);
    auto build = [&]() -> yx::Status {
        yx::store::Transaction tx(db);
        YX_RETURN_IF_ERROR(dbStatus(tx.beginResult(), kMethod));
        for (const Sql sql : schema::kDropHistoryTextTriggers)
            YX_RETURN_IF_ERROR(exec(kMethod, sql));
        if (!keep) {
            for (const Sql sql : {schema::kDropHistoryTextPending, schema::kDropHistoryTextTable,
                                  schema::kCreateHistoryText, schema::kRebuildHistoryText})
                YX_RETURN_IF_ERROR(exec(kMethod, sql));
        }
        for (const Sql sql : {schema::kCreateHistoryTextPending, schema::kCreateHistoryTextFolded,
                              schema::kClearHistoryTextFolded, schema::kStartHistoryTextFolded,
                              schema::kCreateHistoryTextDelete, schema::kCreateHistoryTextUpdate})
            YX_RETURN_IF_ERROR(exec(kMethod, sql));  // rolled back by `tx`
        return dbStatus(tx.commit(), kMethod);
    };
    if (build().ok()) {
        searchIndex = true;
        return;
    }
    YX_LOG("%s: message search goes on without its index", kMethod);
    // Triggers left from an index that is gone would fail every write of history.
    for (const Sql sql : schema::kDropHistoryTextTriggers) (void)exec(kMethod, sql);
}

yx::Status YXDataStore::Impl::foldSearchIndexLocked(const char* method) {
    namespace schema = yx::store::schema;
    {
        yx::Status failed;
        Statement* any = statement(schema::kAnyHistoryTextPending, method, &failed);
        if (!any) return failed;
        auto row = any->query();
        if (!nextRow(row, method)) return noRow(row, method);
        if (row.int64(0) == 0) return {};
    }
    // A savepoint, so that it also nests in a batch's transaction.
    YX_RETURN_IF_ERROR(exec(method, "SAVEPOINT historyTextFold"));
    yx::Status folded = [&]() -> yx::Status {
        YX_RETURN_IF_ERROR(run(method, schema::kFoldHistoryTextPending));
        YX_RETURN_IF_ERROR(run(method, schema::kFoldHistoryTextNew));
        YX_RETURN_IF_ERROR(run(method, schema::kClearHistoryTextPending));
        YX_RETURN_IF_ERROR(run(method, schema::kMarkHistoryTextFolded));
        return exec(method, "RELEASE historyTextFold");
    }();
    if (folded.ok()) return folded;
    (void)exec(method, "ROLLBACK TO historyTextFold");  // logged; the rows wait on
    (void)exec(method, "RELEASE historyTextFold");
    return folded;
}

namespace yx::store {

void setSearchPrefilterEnabled(bool on) {
    prefilterEnabled.store(on, std::memory_order_relaxed);
}

}  // namespace yx::store
