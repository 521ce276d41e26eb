#pragma once
// The texts of a record the store has just made, written into it in place. A
// read hands out many rows of many texts each; through its setter each text
// would be built in a temporary first, then moved in.

#include <YXHistory.h>

#include <optional>
#include <string>

#include "store/Sqlite.h"

namespace yx::store {

class HistoryTexts {
  public:
    using Field = std::optional<std::string> YXHistory::*;
    static constexpr Field remoteNumber = &YXHistory::remoteNumber_;
    static constexpr Field memberNumber = &YXHistory::memberNumber_;
    static constexpr Field data = &YXHistory::data_;
    static constexpr Field messageID = &YXHistory::messageID_;
    static constexpr Field oldChatID = &YXHistory::oldChatID_;
    static constexpr Field captionData = &YXHistory::captionData_;
    static constexpr Field captionContentType = &YXHistory::captionContentType_;
    static constexpr Field fileName = &YXHistory::fileName_;
    static constexpr Field contentType = &YXHistory::contentType_;
    static constexpr Field replyRemoteNumber = &YXHistory::replyRemoteNumber_;
    static constexpr Field replyData = &YXHistory::replyData_;
    static constexpr Field replyThumbnail = &YXHistory::replyThumbnail_;
    static constexpr Field userMentionData = &YXHistory::userMentionData_;
    static constexpr Field mobileNumber = &YXHistory::mobileNumber_;
    static constexpr Field email = &YXHistory::email_;

    // Column `col` of the current row into `field` of `h`, as Cursor::text
    // reads it (NULL: nullopt).
    static void text(YXHistory& h, Field field, const Cursor& row, int col) {
        if (const auto view = row.textView(col)) {
            (h.*field).emplace(*view);
        } else {
            (h.*field).reset();
        }
    }
    // The same as Cursor::textOrEmpty reads it (NULL: "").
    static void textOrEmpty(YXHistory& h, Field field, const Cursor& row, int col) {
        (h.*field).emplace(row.textView(col).value_or(std::string_view()));
    }
};

}  // namespace yx::store
