/*
 * Provides one mock per delegate interface so that a test can set expectations on the record
 * alone. Every operation is a pair of overloads: the override takes the Answer that the dispatch
 * passes and forwards it as a const YXResponse& to the mocked overload of the same name, which
 * gmock records. Expectations must be set before the code under test calls the mock, as gmock
 * requires. An operation called with no expectation only draws a gmock warning, unless the test
 * wraps the mock in StrictMock.
 */
#pragma once
// gmock receivers of the inbound dispatch: each operation hands the mock the
// record (the completion beside it stays uncalled).

#include "dispatch/YXLinkDelegates.h"

#include <gmock/gmock.h>

// When an operation is added, declare both overloads under one name. The override keyword checks
// only the Answer overload against SystemDelegate; the compiler does not compare the mocked one
// with the base.
class MockSystemDelegate : public SystemDelegate {
  public:
    // MOCK_METHOD has no override among its specifiers because it declares an additional overload,
    // not the signature overridden below. EXPECT_CALL on this name reaches the YXResponse overload
    // only, so a plain matcher such as _ is not ambiguous.
    MOCK_METHOD(void, onLoginResponse, (const YXResponse&));
    // The Answer comes by value and ends with this call, so an action that needs the record later
    // should copy it, as SaveArg does, and not keep the reference.
    void onLoginResponse(yx::dispatch::Answer r) override {
        // The cast selects the overload. Passing r as it is would match the Answer parameter
        // exactly, and the override would call itself without end.
        onLoginResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onLogoutResponse, (const YXResponse&));
    void onLogoutResponse(yx::dispatch::Answer r) override {
        onLogoutResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onSignupResponse, (const YXResponse&));
    void onSignupResponse(yx::dispatch::Answer r) override {
        onSignupResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onActivationResponse, (const YXResponse&));
    void onActivationResponse(yx::dispatch::Answer r) override {
        onActivationResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onSIPUserEvent, (const YXResponse&));
    void onSIPUserEvent(yx::dispatch::Answer r) override {
        onSIPUserEvent(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onSIPRegisterResponse, (const YXResponse&));
    void onSIPRegisterResponse(yx::dispatch::Answer r) override {
        onSIPRegisterResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onSIPBrandName, (const YXResponse&));
    void onSIPBrandName(yx::dispatch::Answer r) override {
        onSIPBrandName(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onSIPBrandUrls, (const YXResponse&));
    void onSIPBrandUrls(yx::dispatch::Answer r) override {
        onSIPBrandUrls(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onPendingNotification, (const YXResponse&));
    void onPendingNotification(yx::dispatch::Answer r) override {
        onPendingNotification(static_cast<const YXResponse&>(r));
    }
    // Setting a profile is reported here, but onGetProfileResponse and onProfileUpdatedRequest
    // belong to the contact mock, so a test that covers both sides needs both mocks.
    MOCK_METHOD(void, onSetProfileResponse, (const YXResponse&));
    void onSetProfileResponse(yx::dispatch::Answer r) override {
        onSetProfileResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onCallHistoryResponse, (const YXResponse&));
    void onCallHistoryResponse(yx::dispatch::Answer r) override {
        onCallHistoryResponse(static_cast<const YXResponse&>(r));
    }
    // Chat and SMS history are operations of this interface, not of the chat and SMS mocks further
    // down; an expectation has to be set on this mock to see them.
    MOCK_METHOD(void, onChatHistoryResponse, (const YXResponse&));
    void onChatHistoryResponse(yx::dispatch::Answer r) override {
        onChatHistoryResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onSMSHistoryResponse, (const YXResponse&));
    void onSMSHistoryResponse(yx::dispatch::Answer r) override {
        onSMSHistoryResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onCallSyncInfo, (const YXResponse&));
    void onCallSyncInfo(yx::dispatch::Answer r) override {
        onCallSyncInfo(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onSTUNTURNInfoResponse, (const YXResponse&));
    void onSTUNTURNInfoResponse(yx::dispatch::Answer r) override {
        onSTUNTURNInfoResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onUpdatePasswordResponse, (const YXResponse&));
    void onUpdatePasswordResponse(yx::dispatch::Answer r) override {
        onUpdatePasswordResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onDeleteUserFromDeviceResponse, (const YXResponse&));
    void onDeleteUserFromDeviceResponse(yx::dispatch::Answer r) override {
        onDeleteUserFromDeviceResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onResendActivationCodeResponse, (const YXResponse&));
    void onResendActivationCodeResponse(yx::dispatch::Answer r) override {
        onResendActivationCodeResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onSetCallRecordingFilenameResponse, (const YXResponse&));
    void onSetCallRecordingFilenameResponse(yx::dispatch::Answer r) override {
        onSetCallRecordingFilenameResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onLoginElseWhereNotificationRequest, (const YXResponse&));
    void onLoginElseWhereNotificationRequest(yx::dispatch::Answer r) override {
        onLoginElseWhereNotificationRequest(static_cast<const YXResponse&>(r));
    }
};

// Operations named as requests take the same path as those named as responses: they return void,
// and the mock sends nothing back for them.
class MockContactResponseDelegate : public ContactResponseDelegate {
  public:
    MOCK_METHOD(void, onContactResponse, (const YXResponse&));
    void onContactResponse(yx::dispatch::Answer r) override {
        onContactResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onContactGroupResponse, (const YXResponse&));
    void onContactGroupResponse(yx::dispatch::Answer r) override {
        onContactGroupResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onUserJoinedRequest, (const YXResponse&));
    void onUserJoinedRequest(yx::dispatch::Answer r) override {
        onUserJoinedRequest(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onProfileUpdatedRequest, (const YXResponse&));
    void onProfileUpdatedRequest(yx::dispatch::Answer r) override {
        onProfileUpdatedRequest(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onGetProfileResponse, (const YXResponse&));
    void onGetProfileResponse(yx::dispatch::Answer r) override {
        onGetProfileResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onPresenceUpdateRequest, (const YXResponse&));
    void onPresenceUpdateRequest(yx::dispatch::Answer r) override {
        onPresenceUpdateRequest(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onControlOptionResponse, (const YXResponse&));
    void onControlOptionResponse(yx::dispatch::Answer r) override {
        onControlOptionResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onGroupInfoUpdatedRequest, (const YXResponse&));
    void onGroupInfoUpdatedRequest(yx::dispatch::Answer r) override {
        onGroupInfoUpdatedRequest(static_cast<const YXResponse&>(r));
    }
};

// With a single operation, the method name cannot tell one call record from another. A test that
// cares about the kind has to match on the record, for instance on its kQZMessageType value.
class MockNetworkCallDelegate : public NetworkCallDelegate {
  public:
    MOCK_METHOD(void, onCallResponse, (const YXResponse&));
    void onCallResponse(yx::dispatch::Answer r) override {
        onCallResponse(static_cast<const YXResponse&>(r));
    }
};

// Direct and group chat, and the self variants of each, are separate operations, so an expectation
// on onChatResponse says nothing about onGroupChatResponse. The suffixes are uneven,
// onSelfChatRequest beside onSelfGroupChatResponse, and have to follow the interface exactly or
// the override does not compile.
class MockNetworkChatDelegate : public NetworkChatDelegate {
  public:
    MOCK_METHOD(void, onChatResponse, (const YXResponse&));
    void onChatResponse(yx::dispatch::Answer r) override {
        onChatResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onGroupChatResponse, (const YXResponse&));
    void onGroupChatResponse(yx::dispatch::Answer r) override {
        onGroupChatResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onSelfChatRequest, (const YXResponse&));
    void onSelfChatRequest(yx::dispatch::Answer r) override {
        onSelfChatRequest(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onSelfGroupChatResponse, (const YXResponse&));
    void onSelfGroupChatResponse(yx::dispatch::Answer r) override {
        onSelfGroupChatResponse(static_cast<const YXResponse&>(r));
    }
    MOCK_METHOD(void, onCreateGroupResponse, (const YXResponse&));
    void onCreateGroupResponse(yx::dispatch::Answer r) override {
        onCreateGroupResponse(static_cast<const YXResponse&>(r));
    }
};

// As with the call mock, one operation takes the records, so a test tells them apart by content.
class MockNetworkSMSDelegate : public NetworkSMSDelegate {
  public:
    MOCK_METHOD(void, onSMSResponse, (const YXResponse&));
    void onSMSResponse(yx::dispatch::Answer r) override {
        onSMSResponse(static_cast<const YXResponse&>(r));
    }
};
