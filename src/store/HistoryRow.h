#pragma once
// One row of the history table as the SDK writes it, its columns by name. The
// specified inserts of YXDataStore take their columns as long argument lists;
// each fills a record and forwards here, and the SDK's own callers fill one
// directly. A shape says which columns its insert writes: each has one
// statement, and a column the shape does not list stays as the table makes it.
//
// Texts are views: whoever fills a record keeps what they point to alive until
// the insert returns.

#include <YXDataStore.h>
#include <YXStoreTypes.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Status.h"

namespace yx::store {

enum class RowShape {
    Text,             // text-like rows: texts, SMS, notices, contact cards, info
    TextReply,        // ... with the reply columns (oldChatID, msgStatus)
    TextCaption,      // ... and the caption
    Media,            // a file with its transfer columns
    MediaCaption,     // ... with the reply columns and the caption
    BareVideo,        // a video by its key alone, stamped now
    Location,         // an address with its coordinates
    LocationCaption,  // ... with the reply columns and the caption
    Call,             // a call (answered, or the user's own) and its chat entry
    MissedCall,       // a missed call and its chat entry
    CallEntry,        // a call's entry in the chat alone
};

// The time columns a message row does not give (deliveredTime, endTime) take
// the store's current time. For the three call shapes the record is the call:
// `messageID` is the call's id and `recordType` its call type; the chat entry
// gets an id of its own and keeps the call's id in its data.
struct HistoryRow {
    RowShape shape = RowShape::Text;
    std::string_view remoteNumber;  // the conversation: the peer's number or the group id
    std::string_view memberNumber;  // a group message's sender; a call's from-number
    std::int64_t recordType = YXRecordTypeText;
    std::int64_t direction = YXHistoryDirectionOutgoing;
    std::string_view messageID;
    std::string_view startTime;
    std::string_view endTime;  // calls only
    std::string_view data;
    std::int64_t status = 0;
    std::int64_t groupStatus = 0;
    // The reply shapes.
    std::string_view oldChatID;
    std::int64_t msgStatus = YXMsgStatusNormal;
    std::string_view caption;
    // The location shapes.
    double latpos = 0;
    double lonpos = 0;
    // The media shapes.
    std::int64_t transferStatus = 0;
    std::string_view localPath;
    std::string_view fileName;
    std::int64_t fileSize = 0;
    std::string_view contentType;
    std::string_view thumbnail;
    std::int64_t thumbnailStatus = 0;
    // The call shapes.
    std::optional<std::string_view> destinationDIDNumber;  // NULL without one
    std::int64_t missedCallCountStatus = 0;
};

// Writes `row` by its shape, under the store's lock (inside a running batch,
// as part of it). Ok when the row is in the file, also when its message id
// was stored before (that row then stays as it was) and, for a call, when the
// call is stored already; the failure when the write failed, and the caller
// must then not act as if stored.
[[nodiscard]] Status insertHistoryRow(YXDataStore& store, const HistoryRow& row);

// A call's row as the SDK itself writes it (a live call, a synced one): as
// insertHistoryRow, and a row that could not be stored is logged as an error
// under the call's id. A live call goes on without its row, so the log is
// what is left of it.
[[nodiscard]] Status insertOwnCallRow(YXDataStore& store, const HistoryRow& row);

// A chat message as it comes in, live or on a history page, in the wire's terms.
struct ReceivedMessage {
    std::int64_t chatType = 0;  // the wire's content type
    std::string_view messageID;
    std::string_view conversation;  // the peer's number or the group id
    std::string_view member;
    std::string_view time;  // time-stamp text
    std::int64_t direction = YXHistoryDirectionIncoming;
    std::int64_t status = 0;
    std::int64_t groupStatus = 0;
    std::string_view body;
    std::string_view oldChatID;
    std::int64_t msgStatus = YXMsgStatusNormal;
    std::string_view caption;
    std::string_view fileName;
    std::int64_t fileSize = 0;
    std::string_view contentType;
};

// The row of a received message: the chat type gives its shape and record
// type (a location, a contact card, a photo, video, document or audio, and
// text for any other), and every row keeps the reply columns and, where its
// shape has one, the caption. The row's views point into `m`. What the
// receiver decides on its own is left to it: a location's address and
// coordinates (read from the body) and a media row's transfer columns (where
// its files will live).
[[nodiscard]] HistoryRow receivedRow(const ReceivedMessage& m);

}  // namespace yx::store
