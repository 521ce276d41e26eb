#pragma once
// gmock receivers of the inbound dispatch.

#include "dispatch/YXLinkDelegates.h"

#include <gmock/gmock.h>

class MockSystemDelegate : public SystemDelegate {
  public:
    MOCK_METHOD(void, onLoginResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onLogoutResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onSignupResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onActivationResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onSIPUserEvent, (const YXResponse&), (override));
    MOCK_METHOD(void, onSIPRegisterResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onSIPBrandName, (const YXResponse&), (override));
    MOCK_METHOD(void, onSIPBrandUrls, (const YXResponse&), (override));
    MOCK_METHOD(void, onPendingNotification, (const YXResponse&), (override));
    MOCK_METHOD(void, onSetProfileResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onCallHistoryResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onChatHistoryResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onSMSHistoryResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onCallSyncInfo, (const YXResponse&), (override));
    MOCK_METHOD(void, onSTUNTURNInfoResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onUpdatePasswordResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onDeleteUserFromDeviceResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onResendActivationCodeResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onSetCallRecordingFilenameResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onLoginElseWhereNotificationRequest, (const YXResponse&), (override));
};

class MockContactResponseDelegate : public ContactResponseDelegate {
  public:
    MOCK_METHOD(void, onContactResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onContactGroupResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onUserJoinedRequest, (const YXResponse&), (override));
    MOCK_METHOD(void, onProfileUpdatedRequest, (const YXResponse&), (override));
    MOCK_METHOD(void, onGetProfileResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onPresenceUpdateRequest, (const YXResponse&), (override));
    MOCK_METHOD(void, onControlOptionResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onGroupInfoUpdatedRequest, (const YXResponse&), (override));
};

class MockNetworkCallDelegate : public NetworkCallDelegate {
  public:
    MOCK_METHOD(void, onCallResponse, (const YXResponse&), (override));
};

class MockNetworkChatDelegate : public NetworkChatDelegate {
  public:
    MOCK_METHOD(void, onChatResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onGroupChatResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onSelfChatRequest, (const YXResponse&), (override));
    MOCK_METHOD(void, onSelfGroupChatResponse, (const YXResponse&), (override));
    MOCK_METHOD(void, onCreateGroupResponse, (const YXResponse&), (override));
};

class MockNetworkSMSDelegate : public NetworkSMSDelegate {
  public:
    MOCK_METHOD(void, onSMSResponse, (const YXResponse&), (override));
};
