#pragma once
// The receivers of the inbound dispatch.
//
// The link holds each receiver weakly (std::weak_ptr) and only forward-declares
// these types; the client facade, the session registry and the contact store
// implement them. Calling conventions every implementation relies on:
//  - each operation is called once per received message (the presence answer
//    once per entry), synchronously, on the thread that holds the link's
//    streams, in arrival order; the next message waits until it returns;
//  - the record is built fresh for the call and belongs to the receiver;
//  - a receiver may send requests (that only queues a frame) and may restart
//    the link; the rest of the old connection's read buffer is then dropped;
//  - work for the main queue is moved there by the receiver, not by the link.

#include "dispatch/Answer.h"

#include <yx/Value.h>

// Account, SIP, history and profile records; implemented by the client facade.
class SystemDelegate {
  public:
    virtual ~SystemDelegate() = default;
    virtual void onLoginResponse(yx::dispatch::Answer response) = 0;         // 8
    virtual void onLogoutResponse(yx::dispatch::Answer response) = 0;        // 292
    virtual void onSignupResponse(yx::dispatch::Answer response) = 0;        // 2
    virtual void onActivationResponse(yx::dispatch::Answer response) = 0;    // 4
    virtual void onSIPUserEvent(yx::dispatch::Answer response) = 0;          // 191, register event
    virtual void onSIPRegisterResponse(yx::dispatch::Answer response) = 0;   // 190
    virtual void onSIPBrandName(yx::dispatch::Answer response) = 0;          // 216
    virtual void onSIPBrandUrls(yx::dispatch::Answer response) = 0;          // 236
    virtual void onPendingNotification(yx::dispatch::Answer response) = 0;   // 83
    virtual void onSetProfileResponse(yx::dispatch::Answer response) = 0;    // 64
    virtual void onCallHistoryResponse(yx::dispatch::Answer response) = 0;   // 300
    virtual void onChatHistoryResponse(yx::dispatch::Answer response) = 0;   // 298
    virtual void onSMSHistoryResponse(yx::dispatch::Answer response) = 0;    // 374
    virtual void onCallSyncInfo(yx::dispatch::Answer response) = 0;          // 313
    virtual void onSTUNTURNInfoResponse(yx::dispatch::Answer response) = 0;  // 318
    virtual void onUpdatePasswordResponse(yx::dispatch::Answer response) = 0;             // 310
    virtual void onDeleteUserFromDeviceResponse(yx::dispatch::Answer response) = 0;       // 342
    virtual void onResendActivationCodeResponse(yx::dispatch::Answer response) = 0;       // 346
    virtual void onSetCallRecordingFilenameResponse(yx::dispatch::Answer response) = 0;   // 348
    virtual void onLoginElseWhereNotificationRequest(yx::dispatch::Answer response) = 0;  // 311
};

// Contact, profile, presence-change and group records; implemented by the contact store.
class ContactResponseDelegate {
  public:
    virtual ~ContactResponseDelegate() = default;
    virtual void onContactResponse(yx::dispatch::Answer response) = 0;        // 20, 22, 26, 28, 30
    virtual void onContactGroupResponse(yx::dispatch::Answer response) = 0;   // the group kinds
    virtual void onUserJoinedRequest(yx::dispatch::Answer response) = 0;      // 5
    virtual void onProfileUpdatedRequest(yx::dispatch::Answer response) = 0;  // 81
    virtual void onGetProfileResponse(yx::dispatch::Answer response) = 0;     // 66
    virtual void onPresenceUpdateRequest(yx::dispatch::Answer response) = 0;  // 293
    // Never called by the link.
    virtual void onControlOptionResponse(yx::dispatch::Answer response) = 0;
    virtual void onGroupInfoUpdatedRequest(yx::dispatch::Answer response) = 0;
};

// Call records; implemented by the session registry.
class NetworkCallDelegate {
  public:
    virtual ~NetworkCallDelegate() = default;
    virtual void onCallResponse(yx::dispatch::Answer response) = 0;
};

// Chat, presence-answer and mute-option records; implemented by the session registry.
//
// The chat kinds, by operation (the record keys of each kind are in
// ChatDecoders.cpp; pushed kinds carry the sender's transaction id signed,
// answers and deletions theirs unsigned):
//  - onChatResponse: messages 9, receipts 11 and 13, typing 307 without a group,
//    deletions 361, and the answers 10, 12, 14 and 362 to the user's own requests;
//  - onGroupChatResponse: messages 55, receipts 57 and 59, typing 307 in a group,
//    deletions 375, and the answers 56, 58, 60 and 376;
//  - onSelfChatRequest, onSelfGroupChatResponse: what the user did on another
//    device (message, delivery receipt, read receipt).
// The receiver acknowledges each pushed kind with the next kind up (9 with 10,
// 319 with 320, ...); the link never does.
class NetworkChatDelegate {
  public:
    virtual ~NetworkChatDelegate() = default;
    virtual void onChatResponse(yx::dispatch::Answer response) = 0;  // 9-14, 307, 361, 362, ...
    virtual void onGroupChatResponse(yx::dispatch::Answer response) = 0;  // 55-60, 307, 375, 376
    virtual void onSelfChatRequest(yx::dispatch::Answer response) = 0;    // 319, 321, 323
    virtual void onSelfGroupChatResponse(yx::dispatch::Answer response) = 0;  // 331, 333, 335
    // Never called by the link.
    virtual void onCreateGroupResponse(yx::dispatch::Answer response) = 0;
};

// SMS records; implemented by the session registry.
class NetworkSMSDelegate {
  public:
    virtual ~NetworkSMSDelegate() = default;
    virtual void onSMSResponse(yx::dispatch::Answer response) = 0;  // 365, 366, 369
};

// Channel and stream traffic has no operations: nothing is sent to these.
class ChannelResponseDelegate {
  public:
    virtual ~ChannelResponseDelegate() = default;
};

class StreamDelegate {
  public:
    virtual ~StreamDelegate() = default;
};
