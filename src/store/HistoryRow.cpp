// The row a received chat message takes, shared by the live receive and the
// history sync so that both store a message of one kind alike.

#include "store/HistoryRow.h"

#include <yx/Log.h>
#include <yx/Value.h>

#include "proto/WireValues.h"

namespace yx::store {

namespace {

namespace chattypes = yx::chattypes;

struct Kind {
    std::int64_t chatType;
    RowShape shape;
    std::int64_t recordType;
};

// The content types the wire names that are not text.
constexpr Kind kKinds[] = {
    {chattypes::kLocation, RowShape::LocationCaption, YXRecordTypeLocation},
    {chattypes::kImage, RowShape::MediaCaption, YXRecordTypePhoto},
    {chattypes::kVideo, RowShape::MediaCaption, YXRecordTypeVideo},
    {chattypes::kContact, RowShape::TextCaption, YXRecordTypeContact},
    {chattypes::kDocument, RowShape::MediaCaption, YXRecordTypeDocument},
    {chattypes::kAudio, RowShape::MediaCaption, YXRecordTypeAudio},
};

// Any content type not listed is text.
Kind kindOf(std::int64_t chatType) {
    for (const Kind& k : kKinds)
        if (k.chatType == chatType) return k;
    return {chatType, RowShape::TextReply, YXRecordTypeText};
}

}  // namespace

HistoryRow receivedRow(const ReceivedMessage& m) {
    const Kind kind = kindOf(m.chatType);
    HistoryRow row;
    row.shape = kind.shape;
    row.remoteNumber = m.conversation;
    row.memberNumber = m.member;
    row.recordType = kind.recordType;
    row.direction = m.direction;
    row.messageID = m.messageID;
    row.startTime = m.time;
    // A location's body is its JSON, never its address.
    if (kind.shape != RowShape::LocationCaption) row.data = m.body;
    row.status = m.status;
    row.groupStatus = m.groupStatus;
    row.oldChatID = m.oldChatID;
    row.msgStatus = m.msgStatus;
    row.caption = m.caption;
    if (kind.shape == RowShape::MediaCaption) {
        row.fileName = m.fileName;
        row.fileSize = m.fileSize;
        row.contentType = m.contentType;
    }
    return row;
}

Status insertOwnCallRow(YXDataStore& store, const HistoryRow& row) {
    Status stored = insertHistoryRow(store, row);
    if (!stored.ok())
        YX_LOG("::VUDEVE:: ERROR: call %s not stored", yx::escapedForLog(row.messageID).c_str());
    return stored;
}

}  // namespace yx::store
