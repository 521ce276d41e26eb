#pragma once
// Value codes of the local store's rows, shared by the whole SDK (requests,
// notifications and the host's own logic carry the same numbers).

#include <chrono>
#include <cstdint>

// A point in time. Dates read from the store are made from local-time text
// with millisecond precision.
using YXDate = std::chrono::system_clock::time_point;

// What a history row holds (column recordType). 9, 13 to 15 and 17 are unused.
enum YXRecordType : std::int64_t {
    YXRecordTypeAudioCall = 0,
    YXRecordTypeVideoCall = 1,
    YXRecordTypePSTNCall = 2,
    YXRecordTypeText = 3,  // also the notice that replaces a deleted message
    YXRecordTypePhoto = 4,
    YXRecordTypeVideo = 5,
    YXRecordTypeDocument = 6,
    YXRecordTypeLocation = 7,
    YXRecordTypeContact = 8,
    YXRecordTypeInfo = 10,
    YXRecordTypeAudio = 11,
    YXRecordTypeSMS = 12,
    YXRecordTypeDisappearNotice = 16,
    YXRecordTypeAudioCallLog = 18,
    YXRecordTypeVideoCallLog = 19,
};

// Columns direction and replyDirection.
enum YXHistoryDirection : std::int64_t {
    YXHistoryDirectionOutgoing = 0,
    YXHistoryDirectionIncoming = 1,
    YXHistoryDirectionMissed = 2,
};

// Column status. A row's status only grows; 4 and 5 count as unread.
enum YXHistoryStatus : std::int64_t {
    YXHistoryStatusPending = 0,
    YXHistoryStatusSent = 1,
    YXHistoryStatusDelivered = 2,
    YXHistoryStatusRead = 3,
    YXHistoryStatusReceived = 4,
    YXHistoryStatusUnread = 5,
    YXHistoryStatusViewed = 6,
    // An outgoing SMS the service refused; final (nothing sends it again).
    YXHistoryStatusFailed = 7,
    YXHistoryStatusDeletedByMe = 11,
    YXHistoryStatusDeletedByPeer = 13,
};

// Columns transferStatus and thumbnailStatus. 0 means nothing to transfer; 2 and 6 are unused.
enum YXTransferStatus : std::int64_t {
    YXTransferStatusDownloadPending = 1,
    YXTransferStatusDownloaded = 3,
    YXTransferStatusDownloadFailed = 4,
    YXTransferStatusUploadPending = 5,
    YXTransferStatusUploaded = 7,
    YXTransferStatusUploadFailed = 8,
    YXTransferStatusDownloadSuspended = 9,
    YXTransferStatusUploadSuspended = 10,
};

// Column msgStatus.
enum YXMsgStatus : std::int64_t {
    YXMsgStatusNormal = 0,
    YXMsgStatusReply = 1,
    YXMsgStatusEdited = 2,
    YXMsgStatusForwarded = 3,
};
