// Message search over the chat history.
//
// The text is bound inside the LIKE pattern ('%' || ?1 || '%'), so quotes in it
// stay text; its own "%" and "_" still act as wildcards, as the search has
// always matched them.

#include "YXDataStore.h"

#include <yx/Platform.h>

#include <string>
#include <utility>

#include "store/DataStoreImpl.h"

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
#define YX_MEDIA "(recordType = 4 OR recordType = 5)"
#define YX_ROWS "SELECT " YX_PAGE_ROW_COLUMNS " FROM history WHERE "
#define YX_IDS "SELECT messageID FROM history WHERE "
#define YX_ALL "groupStatus != 2 AND "
#define YX_ONE "remoteNumber = ?2 AND groupStatus != 2 AND "
#define YX_ORDER " ORDER BY startTime ASC"

// Parameters: ?1 the text, ?2 the conversation, ?3 the record type.
struct SearchSql {
    Sql other, media, mediaMessages, links, gifs;
};

constexpr SearchSql kAll = {
    YX_ROWS YX_ALL "recordType = ?3 AND " YX_TEXT_NARROW YX_ORDER,
    YX_ROWS YX_ALL YX_MEDIA " AND " YX_TEXT_WIDE YX_ORDER,
    YX_ROWS YX_ALL YX_MEDIA " AND " YX_TEXT_WIDE " AND recordType IN (" YX_SEARCH_KINDS
                            ")" YX_ORDER,
    YX_ROWS YX_ALL "recordType IN (" YX_SEARCH_KINDS ") AND " YX_LINKS
                   " AND " YX_TEXT_WIDE YX_ORDER,
    YX_ROWS YX_ALL "contentType LIKE '%gif%' AND " YX_TEXT_WIDE YX_ORDER,
};
constexpr SearchSql kOne = {
    YX_ROWS YX_ONE "recordType = ?3 AND " YX_TEXT_WIDE YX_ORDER,
    YX_ROWS YX_ONE YX_MEDIA " AND " YX_TEXT_WIDE YX_ORDER,
    YX_ROWS YX_ONE YX_MEDIA " AND " YX_TEXT_WIDE " AND recordType IN (" YX_SEARCH_KINDS
                            ")" YX_ORDER,
    YX_ROWS YX_ONE "recordType IN (" YX_SEARCH_KINDS ") AND " YX_LINKS
                   " AND " YX_TEXT_NARROW YX_ORDER,
    YX_ROWS YX_ONE "contentType LIKE '%gif%' AND " YX_TEXT_WIDE YX_ORDER,
};
// The id search knows no links or GIFs: 14 and 17 are record types there, and
// 15 means any message kind.
constexpr Sql kIdsOther = YX_IDS YX_ONE "recordType = ?3 AND " YX_TEXT_WIDE YX_ORDER;
constexpr Sql kIdsMedia = YX_IDS YX_ONE YX_MEDIA " AND " YX_TEXT_WIDE YX_ORDER;
constexpr Sql kIdsMessages =
    YX_IDS YX_ONE "recordType IN (" YX_SEARCH_KINDS ") AND " YX_TEXT_WIDE YX_ORDER;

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

template <typename Impl>
std::vector<std::shared_ptr<YXHistory>> searchRows(Impl& impl, Sql sql, std::string_view text,
                                                   bool scoped, std::string_view number,
                                                   std::int64_t kind) {
    yx::platform::console("searchChatHistoryRecordsWithRecordType sql %s", sql.c_str());
    const yx::store::ClockSnapshot clock(*impl.clock);
    std::vector<std::shared_ptr<YXHistory>> out;
    yx::log::LockedLogging lock(impl.mutex);
    Statement* st = impl.statement(sql, kRowsMethod);
    if (!st) return out;
    // The parameters are numbered alike in every statement; a statement binds
    // up to the last one it uses.
    auto row = usesKind(kind) ? st->query(text, number, kind)
               : scoped       ? st->query(text, number)
                              : st->query(text);
    while (impl.nextRow(row, kRowsMethod)) out.push_back(impl.readHistoryRow(row, clock));
    return out;
}

}  // namespace

std::vector<std::shared_ptr<YXHistory>>
YXDataStore::searchChatHistoryRecordsWithRecordType_withText(std::int64_t kind,
                                                             std::string_view text) {
    return searchRows(*impl_, pick(kAll, kind), text, false, std::string_view(), kind);
}

std::vector<std::shared_ptr<YXHistory>>
YXDataStore::searchChatHistoryRecordsWithRecordType_withText_forRemoteNumber(
    std::int64_t kind, std::string_view text, std::string_view number) {
    return searchRows(*impl_, pick(kOne, kind), text, true, number, kind);
}

std::vector<std::string>
YXDataStore::searchChatForMessageIdsWithRecordType_withText_forRemoteNumber(
    std::int64_t kind, std::string_view text, std::string_view number) {
    constexpr const char* kMethod =
        "searchChatForMessageIdsWithRecordType:withText:forRemoteNumber:";
    const Sql sql = kind == kKindMedia           ? kIdsMedia
                    : kind == kKindMediaMessages ? kIdsMessages
                                                 : kIdsOther;
    yx::platform::console("searchChatHistoryRecordsWithRecordType sql %s", sql.c_str());
    std::vector<std::string> out;
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st = impl_->statement(sql, kMethod);
    if (!st) return out;
    const bool byType = kind != kKindMedia && kind != kKindMediaMessages;
    auto row = byType ? st->query(text, number, kind) : st->query(text, number);
    while (impl_->nextRow(row, kMethod)) {
        if (auto id = row.text(0)) out.push_back(std::move(*id));
    }
    return out;
}
