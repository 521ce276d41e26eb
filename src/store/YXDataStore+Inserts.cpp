// Message inserts: one history row per message the SDK sends, receives or shows.
//
// Every value is bound, so bodies, captions, names and ids are stored exactly as
// given whatever they hold. The time columns the caller does not give are set
// here to the current corrected local time: the table's defaults are UTC text,
// which must not mix with the local text of every other row.

#include "YXDataStore.h"

#include <YXNotifications.h>

#include <yx/Platform.h>

#include <cstdio>
#include <cstdlib>

#include "proto/WireValues.h"
#include "store/DataStoreImpl.h"
#include "store/StoreWrites.h"
#include "store/HistoryRow.h"
#include "store/TimeText.h"

using yx::store::Sql;

namespace {

// Text-like rows (text, SMS, notices, contact cards, info).
constexpr Sql kInsertText =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "groupStatus, deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Placeholders in these statements are positional. The thirteen columns, the thirteen question
// marks and the argument list of the TextReply case in insertMessage must change together, or a
// value is stored under the wrong column. Here oldChatID and msgStatus come after status and
// before groupStatus.
constexpr Sql kInsertTextReply =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "oldChatID, msgStatus, groupStatus, deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?)";
// The reply insert plus caption, which sits between msgStatus and groupStatus, so fourteen values
// are bound instead of thirteen. A row without a caption goes through a shape whose statement does
// not name the column, which leaves it at the table's default.
constexpr Sql kInsertTextCaption =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "oldChatID, msgStatus, caption, groupStatus, deliveredTime, endTime) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The first eight columns are those of the text rows, the next seven describe the file and its
// thumbnail, and the last three are groupStatus and the two times: 8 + 7 + 3 = 18 placeholders.
constexpr Sql kInsertMedia =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "transferStatus, localPath, fileName, fileSize, contentType, thumbnail, thumbnailStatus, "
    "groupStatus, "
    "deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The eighteen media columns with oldChatID, msgStatus and caption put in after thumbnailStatus,
// which gives 21 placeholders. The three new values go before groupStatus, not at the end, and the
// MediaCaption case binds them in that place.
constexpr Sql kInsertMediaCaption =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "transferStatus, localPath, fileName, fileSize, contentType, thumbnail, thumbnailStatus, "
    "oldChatID, "
    "msgStatus, caption, groupStatus, deliveredTime, endTime) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Names no memberNumber, no status and no file columns, so the database gives those the table's
// defaults. The order also differs from the other inserts: startTime comes after groupStatus, next
// to the other two times, because all three are bound to the same value.
constexpr Sql kInsertBareVideo =
    "insert into history (remoteNumber, recordType, direction, messageID, data, groupStatus, "
    "startTime, "
    "deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The coordinates stand between data and status, unlike in the text rows, so the Location case
// cannot share the argument order of the Text case. Thirteen values are bound.
constexpr Sql kInsertLocation =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, latpos, "
    "lonpos, status, groupStatus, deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?)";
// The location columns up to status, then the reply columns and the caption, then groupStatus and
// the two times: 10 + 3 + 3 = 16 placeholders.
constexpr Sql kInsertLocationCaption =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, latpos, "
    "lonpos, status, oldChatID, msgStatus, caption, groupStatus, deliveredTime, endTime) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The messageID of the reply is bound last, since its placeholder is in the WHERE clause. An
// UPDATE that matches no row is not an SQL error, so the reply's own row has to be inserted before
// this runs; otherwise nothing is changed and nothing fails.
constexpr Sql kUpdateReplyData =
    "UPDATE history SET replyData = ?, replyRecordType = ?, replyRemoteNumber = ?, replyThumbnail "
    "= ?, "
    "replyDirection = ? WHERE messageID = ?";

}  // namespace

// ---- The insert of each message shape

namespace {

using yx::store::HistoryRow;
using yx::store::RowShape;

// The operation's name in the log, as each specified insert has always logged it.
const char* methodOf(const HistoryRow& r) {
    // Matters only to the two media shapes, which share one inner switch below. The other shapes
    // have a case for their reply form.
    const bool reply = r.shape == RowShape::MediaCaption;
    switch (r.shape) {
        case RowShape::Text:
            // The Text shape serves several record types, so the type picks the name. Contact
            // cards and info notices have their own; the rest, SMS among them, are logged as
            // forMessage.
            if (r.recordType == YXRecordTypeContact)
                return "addHistoryRecord:sentToNumber:forContact:";
            if (r.recordType == YXRecordTypeInfo) return "addHistoryRecord:sentToNumber:forInfo:";
            return "addHistoryRecord:sentToNumber:forMessage:";
        case RowShape::TextReply:
            return "addHistoryRecord:sentToNumber:forMessage:oldChatID:";
        case RowShape::TextCaption:
            return "addHistoryRecord:sentToNumber:forContact:oldChatID:";
        case RowShape::Media:
        case RowShape::MediaCaption:
            // Media and MediaCaption differ in the log only by the oldChatID part of the name, so
            // the record type is looked at first and the reply flag second. A photo with a
            // caption, for example, gives addHistoryRecord:sentPhoto:oldChatID:.
            switch (r.recordType) {
                case YXRecordTypePhoto:
                    return reply ? "addHistoryRecord:sentPhoto:oldChatID:"
                                 : "addHistoryRecord:sentPhoto:";
                case YXRecordTypeVideo:
                    return reply ? "addHistoryRecord:sentVideo:oldChatID:"
                                 : "addHistoryRecord:sentVideo:";
                case YXRecordTypeAudio:
                    return reply ? "addHistoryRecord:sentAudio:oldChatID:"
                                 : "addHistoryRecord:sentAudio:";
                // Documents have no case of their own: they and any record type not listed above
                // take the document names. A new media kind needs a case here, or its log lines
                // read as documents.
                default:
                    return reply ? "addHistoryRecord:sentDocument:oldChatID:"
                                 : "addHistoryRecord:sentDocument:";
            }
        case RowShape::BareVideo:
            return "addHistoryRecord:sentToNumber:forVideo:";
        case RowShape::Location:
            return "addHistoryRecord:sentToNumber:forLocation:";
        // LocationCaption is the message shape that ends up here. The three call shapes have no
        // name in this function, as insertHistoryRow hands them to insertCall.
        default:
            return "addHistoryRecord:sentToNumber:forLocation:oldChatID:";
    }
}

}  // namespace

// Writes one message row: the shape selects the statement, and the arguments follow that
// statement's columns one by one. A new shape needs a statement, a case here and a name in
// methodOf. The Status of insertRow is returned unchanged, so the caller sees a failed insert.
yx::Status YXDataStore::Impl::insertMessage(const HistoryRow& r) {
    const char* method = methodOf(r);
    // Read once, so deliveredTime and endTime of the row hold the same text. It is taken before
    // the lock, so a wait for the mutex is not counted in it.
    const std::string now = nowText();
    // Held until the function returns, so it covers the whole of insertRow. The name and the time
    // are worked out before it to keep the locked part short.
    yx::log::LockedLogging lock(mutex);
    switch (r.shape) {
        case RowShape::Text:
            return insertRow(method, kInsertText, r.remoteNumber, r.memberNumber, r.recordType,
                             r.direction, r.messageID, r.startTime, r.data, r.status, r.groupStatus,
                             now, now);
        case RowShape::TextReply:
            // oldChatID and msgStatus are bound between status and groupStatus. A caption set on a
            // row of this shape would not be stored, since the statement has no column for it.
            return insertRow(method, kInsertTextReply, r.remoteNumber, r.memberNumber, r.recordType,
                             r.direction, r.messageID, r.startTime, r.data, r.status, r.oldChatID,
                             r.msgStatus, r.groupStatus, now, now);
        case RowShape::TextCaption:
            return insertRow(method, kInsertTextCaption, r.remoteNumber, r.memberNumber,
                             r.recordType, r.direction, r.messageID, r.startTime, r.data, r.status,
                             r.oldChatID, r.msgStatus, r.caption, r.groupStatus, now, now);
        case RowShape::Media:
            return insertRow(method, kInsertMedia, r.remoteNumber, r.memberNumber, r.recordType,
                             r.direction, r.messageID, r.startTime, r.data, r.status,
                             r.transferStatus, r.localPath, r.fileName, r.fileSize, r.contentType,
                             r.thumbnail, r.thumbnailStatus, r.groupStatus, now, now);
        case RowShape::MediaCaption:
            // The same first fifteen values as the Media case, then the three reply values, then
            // groupStatus and the times. A change to the file columns has to be made in both cases
            // and in both statements.
            return insertRow(method, kInsertMediaCaption, r.remoteNumber, r.memberNumber,
                             r.recordType, r.direction, r.messageID, r.startTime, r.data, r.status,
                             r.transferStatus, r.localPath, r.fileName, r.fileSize, r.contentType,
                             r.thumbnail, r.thumbnailStatus, r.oldChatID, r.msgStatus, r.caption,
                             r.groupStatus, now, now);
        case RowShape::BareVideo:
            // The current time stands in for startTime as well, so a startTime set in the record
            // is not used for this shape. The same goes for memberNumber and status, which the
            // statement does not name.
            return insertRow(method, kInsertBareVideo, r.remoteNumber, r.recordType, r.direction,
                             r.messageID, r.data, r.groupStatus, now, now, now);
        case RowShape::Location:
            // Both coordinates go through sixDecimals, here and in the LocationCaption case, so a
            // place is stored in the same form with or without a caption.
            return insertRow(method, kInsertLocation, r.remoteNumber, r.memberNumber, r.recordType,
                             r.direction, r.messageID, r.startTime, r.data,
                             yx::sixDecimals(r.latpos), yx::sixDecimals(r.lonpos), r.status,
                             r.groupStatus, now, now);
        case RowShape::LocationCaption:
            return insertRow(method, kInsertLocationCaption, r.remoteNumber, r.memberNumber,
                             r.recordType, r.direction, r.messageID, r.startTime, r.data,
                             yx::sixDecimals(r.latpos), yx::sixDecimals(r.lonpos), r.status,
                             r.oldChatID, r.msgStatus, r.caption, r.groupStatus, now, now);
        default:
            // Nothing is written for such a row; the caller gets a failed Status with the reason
            // in its text.
            return yx::failure(std::string(method) + ": a call row");  // inserted by insertCall
    }
}

namespace yx::store {

// The single way from the public add methods of this class to the table: each builds a HistoryRow
// and passes it here, and the shape alone decides which insert runs. A shape that is not one of
// the three call shapes is taken as a message, so a new kind of call must be added to the cases
// below.
Status insertHistoryRow(YXDataStore& store, const HistoryRow& row) {
    auto& impl = StoreAccess::of(store);
    switch (row.shape) {
        case RowShape::Call:
        case RowShape::MissedCall:
        case RowShape::CallEntry:
            // insertCall is given the store as well as the row, while insertMessage needs only the
            // row.
            return impl.insertCall(store, row);
        default:
            return impl.insertMessage(row);
    }
}

}  // namespace yx::store

// ---- The specified inserts: each fills its record and forwards. The records
// are laid out a few columns a line, as a table, where the formatter would
// give each column a line of its own.

using yx::store::insertHistoryRow;

// clang-format off
bool YXDataStore::
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType) {
    // A plain text is the general message insert with the record type fixed. The row is built
    // there, so both calls store the same columns.
    return addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType_messageType(
        messageID, number, message, member, timestamp, direction, status, groupStatusType,
        YXRecordTypeText);
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::string_view oldChatID, std::int64_t msgStatus,
        std::int64_t groupStatusType) {
    // The reply form of the same forwarding: oldChatID and msgStatus are passed through, and the
    // record type is fixed to text.
    return addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType_messageType(
        messageID, number, message, member, timestamp, direction, status, oldChatID, msgStatus,
        groupStatusType, YXRecordTypeText);
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forSMS_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view sms,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType) {
    // An SMS is stored like a text, with its body in data; the record type is what tells the two
    // apart when the rows are read back. It is also logged under the forMessage name.
    return addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType_messageType(
        messageID, number, sms, member, timestamp, direction, status, groupStatusType,
        YXRecordTypeSMS);
}

// The text, SMS and other text-like messages without a reply end here. messageType is stored as
// given and also affects the log: with YXRecordTypeContact, methodOf returns the forContact name
// although this method was called.
bool YXDataStore::
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType_messageType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType, std::int64_t messageType) {
    // Fields left out of the braces keep the defaults of HistoryRow, and the Text statement does
    // not read them. Taking ok() turns the Status into a bool, so the caller learns that the
    // insert failed but not why.
    return insertHistoryRow(*this, {.shape = RowShape::Text, .remoteNumber = number,
        .memberNumber = member, .recordType = messageType, .direction = direction,
        .messageID = messageID, .startTime = timestamp, .data = message, .status = status,
        .groupStatus = groupStatusType}).ok();
}

// The reply counterpart of the general insert. The TextReply shape makes the difference: with the
// Text shape, oldChatID and msgStatus would be filled in the record but never bound.
bool YXDataStore::
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType_messageType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::string_view oldChatID, std::int64_t msgStatus,
        std::int64_t groupStatusType, std::int64_t messageType) {
    return insertHistoryRow(*this, {.shape = RowShape::TextReply, .remoteNumber = number,
        .memberNumber = member, .recordType = messageType, .direction = direction,
        .messageID = messageID, .startTime = timestamp, .data = message, .status = status,
        .groupStatus = groupStatusType, .oldChatID = oldChatID, .msgStatus = msgStatus}).ok();
}

// The four media kinds: the same two shapes, each with its own record type.

namespace {

// Builds the record that the photo, document, audio and video inserts share, so the mapping from
// arguments to columns is written once. toNumber becomes remoteNumber, fromNumber becomes
// memberNumber, payload becomes data and thumbnailKey becomes thumbnail. Many neighbouring
// parameters have the same type, so two swapped arguments still compile and would be stored in
// each other's columns.
HistoryRow mediaRow(std::int64_t recordType, std::string_view messageID, std::string_view payload,
    std::string_view toNumber, std::string_view fromNumber, std::string_view timestamp,
    std::int64_t direction, std::int64_t status, std::int64_t transferStatus,
    std::string_view localPath, std::string_view fileName, std::int64_t fileSize,
    std::string_view contentType, std::string_view thumbnailKey, std::int64_t thumbnailStatus,
    std::int64_t groupStatusType) {
    // Designated initializers must follow the order in which HistoryRow declares its fields, which
    // is why groupStatus comes before transferStatus here although the statement has it after
    // thumbnailStatus. The binding order is set in insertMessage, not here.
    return {.shape = RowShape::Media, .remoteNumber = toNumber, .memberNumber = fromNumber,
        .recordType = recordType, .direction = direction, .messageID = messageID,
        .startTime = timestamp, .data = payload, .status = status, .groupStatus = groupStatusType,
        .transferStatus = transferStatus, .localPath = localPath, .fileName = fileName,
        .fileSize = fileSize, .contentType = contentType, .thumbnail = thumbnailKey,
        .thumbnailStatus = thumbnailStatus};
}

// The same row with the reply columns and the caption.
HistoryRow captioned(HistoryRow row, std::string_view oldChatID, std::int64_t msgStatus,
    std::string_view caption) {
    // The shape has to change along with the fields: insertMessage binds the three values below
    // only for MediaCaption, and methodOf takes the oldChatID name from the same shape. The row is
    // a copy, so the one passed in stays a plain Media row.
    row.shape = RowShape::MediaCaption;
    row.oldChatID = oldChatID;
    row.msgStatus = msgStatus;
    row.caption = caption;
    return row;
}

}  // namespace

bool YXDataStore::
    addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::int64_t groupStatusType) {
    // The record type is the one value this method adds; the rest goes to mediaRow in that
    // function's own order, where messageID and payload come right after the type.
    return insertHistoryRow(*this, mediaRow(YXRecordTypePhoto, messageID, payload, toNumber, fromNumber,
        timestamp, direction, status, transferStatus, localPath, fileName, fileSize, contentType,
        thumbnailKey, thumbnailStatus, groupStatusType)).ok();
}

bool YXDataStore::
    addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldchatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType) {
    // The plain media row is built first and then turned into its captioned form, so both photo
    // inserts fill the file columns through the same code.
    return insertHistoryRow(*this, captioned(mediaRow(YXRecordTypePhoto, messageID, payload, toNumber,
        fromNumber, timestamp, direction, status, transferStatus, localPath, fileName, fileSize,
        contentType, thumbnailKey, thumbnailStatus, groupStatusType), oldChatID, msgStatus, caption)).ok();
}

bool YXDataStore::
    addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::int64_t groupStatusType) {
    // YXRecordTypeDocument has no case in methodOf and gets its log name from the default there.
    return insertHistoryRow(*this, mediaRow(YXRecordTypeDocument, messageID, payload, toNumber, fromNumber,
        timestamp, direction, status, transferStatus, localPath, fileName, fileSize, contentType,
        thumbnailKey, thumbnailStatus, groupStatusType)).ok();
}

bool YXDataStore::
    addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType) {
    // oldChatID, msgStatus and caption go to captioned, not to mediaRow, although they stand
    // before groupStatusType in the parameter list. When editing this call, keep groupStatusType
    // as the last argument of the inner one.
    return insertHistoryRow(*this, captioned(mediaRow(YXRecordTypeDocument, messageID, payload, toNumber,
        fromNumber, timestamp, direction, status, transferStatus, localPath, fileName, fileSize,
        contentType, thumbnailKey, thumbnailStatus, groupStatusType), oldChatID, msgStatus, caption)).ok();
}

bool YXDataStore::
    addHistoryRecord_sentAudio_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::int64_t groupStatusType) {
    // Audio uses the thumbnail columns too, since the Media statement names them for each kind.
    // Whatever the caller gives for thumbnailKey and thumbnailStatus is stored.
    return insertHistoryRow(*this, mediaRow(YXRecordTypeAudio, messageID, payload, toNumber, fromNumber,
        timestamp, direction, status, transferStatus, localPath, fileName, fileSize, contentType,
        thumbnailKey, thumbnailStatus, groupStatusType)).ok();
}

bool YXDataStore::
    addHistoryRecord_sentAudio_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType) {
    // An empty caption still gives a MediaCaption row: the shape follows from the method called,
    // not from whether the text is empty.
    return insertHistoryRow(*this, captioned(mediaRow(YXRecordTypeAudio, messageID, payload, toNumber,
        fromNumber, timestamp, direction, status, transferStatus, localPath, fileName, fileSize,
        contentType, thumbnailKey, thumbnailStatus, groupStatusType), oldChatID, msgStatus, caption)).ok();
}

bool YXDataStore::
    addHistoryRecord_sentVideo_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::int64_t groupStatusType) {
    // The full video insert, with the caller's timestamp, status and file details. The forVideo
    // method further down stores a video without them.
    return insertHistoryRow(*this, mediaRow(YXRecordTypeVideo, messageID, payload, toNumber, fromNumber,
        timestamp, direction, status, transferStatus, localPath, fileName, fileSize, contentType,
        thumbnailKey, thumbnailStatus, groupStatusType)).ok();
}

bool YXDataStore::
    addHistoryRecord_sentVideo_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType) {
    // Same record type as the plain video insert; the row differs by the reply columns and the
    // caption, and the log line by its oldChatID name.
    return insertHistoryRow(*this, captioned(mediaRow(YXRecordTypeVideo, messageID, payload, toNumber,
        fromNumber, timestamp, direction, status, transferStatus, localPath, fileName, fileSize,
        contentType, thumbnailKey, thumbnailStatus, groupStatusType), oldChatID, msgStatus, caption)).ok();
}

// Takes no timestamp, member or status. insertMessage sets all three time columns of the row to
// the current time, so the video is placed in the conversation at the moment it is stored, not at
// a time the caller knows.
bool YXDataStore::addHistoryRecord_sentToNumber_forVideo_direction_groupStatusType(
    std::string_view messageID, std::string_view number, std::string_view video,
    std::int64_t direction, std::int64_t groupStatusType) {
    return insertHistoryRow(*this, {.shape = RowShape::BareVideo, .remoteNumber = number,
        .recordType = YXRecordTypeVideo, .direction = direction, .messageID = messageID,
        .data = video, .groupStatus = groupStatusType}).ok();
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view location,
        double latpos, double lonpos, std::string_view member, std::string_view timestamp,
        std::int64_t direction, std::int64_t status, std::int64_t groupStatusType) {
    // latpos and lonpos come last in the record, again in the declared order of the fields, while
    // the statement has them straight after data. They stay doubles here and are converted only
    // when bound.
    return insertHistoryRow(*this, {.shape = RowShape::Location, .remoteNumber = number,
        .memberNumber = member, .recordType = YXRecordTypeLocation, .direction = direction,
        .messageID = messageID, .startTime = timestamp, .data = location, .status = status,
        .groupStatus = groupStatusType, .latpos = latpos, .lonpos = lonpos}).ok();
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view location,
        double latpos, double lonpos, std::string_view member, std::string_view timestamp,
        std::int64_t direction, std::int64_t status, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType) {
    // LocationCaption makes insertMessage bind the reply columns and the caption. With the
    // Location shape the same record would be stored without them, and the insert would still
    // succeed.
    return insertHistoryRow(*this, {.shape = RowShape::LocationCaption, .remoteNumber = number,
        .memberNumber = member, .recordType = YXRecordTypeLocation, .direction = direction,
        .messageID = messageID, .startTime = timestamp, .data = location, .status = status,
        .groupStatus = groupStatusType, .oldChatID = oldChatID, .msgStatus = msgStatus,
        .caption = caption, .latpos = latpos, .lonpos = lonpos}).ok();
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forContact_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view contact,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType) {
    // A contact card is a Text row with the card in data. Its record type is fixed here and also
    // gives it the forContact name in the log.
    return insertHistoryRow(*this, {.shape = RowShape::Text, .remoteNumber = number,
        .memberNumber = member, .recordType = YXRecordTypeContact, .direction = direction,
        .messageID = messageID, .startTime = timestamp, .data = contact, .status = status,
        .groupStatus = groupStatusType}).ok();
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forContact_memberNumber_timestamp_direction_status_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view contact,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::string_view oldChatID, std::int64_t msgStatus,
        std::string_view caption, std::int64_t groupStatusType) {
    // TextCaption is the text-like shape with a caption column, and a contact card sent as a reply
    // uses it. A text reply goes through TextReply, which has no caption.
    return insertHistoryRow(*this, {.shape = RowShape::TextCaption, .remoteNumber = number,
        .memberNumber = member, .recordType = YXRecordTypeContact, .direction = direction,
        .messageID = messageID, .startTime = timestamp, .data = contact, .status = status,
        .groupStatus = groupStatusType, .oldChatID = oldChatID, .msgStatus = msgStatus,
        .caption = caption}).ok();
}

// Stores a notice in a conversation as a Text row of type info. The parameter order is different
// from the other inserts: groupStatusType comes before the member, which is last. The caller
// cannot choose the direction or the status.
bool YXDataStore::addHistoryRecord_sentToNumber_forInfo_timestamp_groupStatusType_memberNumber(
    std::string_view messageID, std::string_view number, std::string_view info,
    std::string_view timestamp, std::int64_t groupStatusType, std::string_view member) {
    // Always outgoing and viewed, so that a notice never counts as unread.
    return insertHistoryRow(*this, {.shape = RowShape::Text, .remoteNumber = number,
        .memberNumber = member, .recordType = YXRecordTypeInfo,
        .direction = YXHistoryDirectionOutgoing, .messageID = messageID, .startTime = timestamp,
        .data = info, .status = YXHistoryStatusViewed, .groupStatus = groupStatusType}).ok();
}

// clang-format on

yx::Status yx::store::copyReplyData(YXDataStore& store, std::string_view chatID,
                                    std::string_view oldChatID) {
    // Copies what a reply shows of the message it answers into the reply's own row, so the quote
    // can be read from that row alone. chatID is the messageID of the reply and oldChatID that of
    // the answered message; swapping them would write the quote into the wrong row.
    constexpr const char* kMethod = "addReplyDataToChatID:withOldChatID:";
    auto& impl = StoreAccess::of(store);
    // Taken before the lock, as in the history reads, and used to read the answered row.
    const yx::store::ClockSnapshot clock(*impl.clock);
    yx::log::LockedLogging lock(impl.mutex);
    // Read and write under one lock: the replied-to row cannot change in between.
    std::shared_ptr<YXHistory> original = impl.historyRecordByIDLocked(oldChatID, clock);
    // A default Status and not one from failure(): an answered message that is not in the history
    // is not treated as an error, and the reply's row keeps the reply columns it had.
    if (!original) return {};  // nothing to copy
    // A row without a number gives "", and the group lookup below is then made with that.
    std::string number = original->remoteNumber().value_or(std::string());
    // In a group the reply names the member who wrote the message, not the group.
    // A failed read is not "no group": the author is unknown, so nothing is written.
    const std::optional<bool> group = store.groupExists(number);
    // An empty optional means the lookup failed, while false means it worked and found no group.
    // Testing *group without this check would read an optional that holds nothing.
    if (!group) return yx::failure(std::string(kMethod) + " the group lookup failed");
    // For example, a message with remoteNumber "G1" and memberNumber "100" gives "100" if G1 is a
    // group. In a conversation with "200" that is no group, the number stays "200". A group row
    // without a member gives "".
    if (*group) number = original->memberNumber().value_or(std::string());
    YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 21");
    // The arguments follow the SET list (data, record type, number, thumbnail, direction), and
    // chatID comes last for the WHERE clause. Missing data or a missing thumbnail path is written
    // as "", which replaces any earlier value in the column.
    return impl.run(
        kMethod, kUpdateReplyData, original->data().value_or(std::string()), original->recordType(),
        number, original->thumbnailPath().value_or(std::string()), original->direction(), chatID);
}

// The bool form of copyReplyData for callers of the class. Code that needs the reason for a
// failure should call copyReplyData, which returns the Status.
bool YXDataStore::addReplyDataToChatID_withOldChatID(std::string_view chatID,
                                                     std::string_view oldChatID) {
    return yx::store::copyReplyData(*this, chatID, oldChatID).ok();
}

// Puts a message into the conversation with the given number as if it had come from there, without
// anything being sent. It is stored as incoming and already viewed, and then posted to the
// observers of the chat notification. Returns false, with no notification, if the row could not be
// stored.
bool YXDataStore::sendSupportMessageToNumber_withMessage(std::string_view number,
                                                         std::string_view message) {
    // The same id goes into the row and into the notification, so a receiver can find the stored
    // message by it.
    const std::string messageID = yx::platform::newUuid();
    // Becomes startTime. deliveredTime and endTime come from a later reading of the time in
    // insertMessage, so they can differ slightly from it.
    const std::string timestamp = yx::stringForTimestamp(yx::adjustedDate(*impl_->clock));
    // Announced only when stored: the host would show a message its history lacks.
    if (!insertHistoryRow(*this, {.shape = RowShape::TextReply,
                                  .remoteNumber = number,
                                  .recordType = YXRecordTypeText,
                                  .direction = YXHistoryDirectionIncoming,
                                  .messageID = messageID,
                                  .startTime = timestamp,
                                  .data = message,
                                  .status = YXHistoryStatusViewed})
             .ok()) {
        // Logs the new id only, not the number or the text of the message.
        YX_LOG("::VUDEVE:: ERROR: support message %s not stored: not announced", messageID.c_str());
        return false;
    }
    // The number and the message are views of the caller's text, so they are copied into strings
    // that the dictionary can keep after this method returns. ChatType is given as a 32-bit
    // integer, and a receiver should read it as that type.
    yx::Dictionary info{
        {"ChatMessage", yx::Value(std::string(message))},
        {"ChatType", yx::Value(std::int32_t{yx::chattypes::kTextPlain})},
        {"MessageID", yx::Value(messageID)},
        {"RemoteNumber", yx::Value(std::string(number))},
    };
    // Posted after insertHistoryRow has returned, when the lock taken in insertMessage is released
    // and the row is in the table, so an observer that looks the message up will find it. The
    // dictionary is moved out, so info must not be used after this line.
    impl_->notifications().post(kYXChatNotification, this, std::move(info));
    return true;
}
