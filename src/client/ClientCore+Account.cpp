// ClientCore: signup, activation and the other account flows (the login, the
// logout and the password change are in ClientCore+Login.cpp).

#include "client/ClientCore.h"
#include "client/ClientCoreSupport.h"

#include <YXConfiguration.h>
#include <YXErrorDomain.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "dispatch/AnswerDoor.h"
#include "link/LoginLife.h"
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "proto/WireValues.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace kinds = yx::kinds;
namespace pendingtypes = yx::pendingtypes;
namespace retcodes = yx::retcodes;

namespace yx::client {

using namespace detail;

// ---------------------------------------------------------------- signup, activation

void ClientCore::signUp(const std::string& loginId, const std::string& password,
                        YXCompletionHandler handler) {
    YXSettings::enablePasswordSHA(true);
    const std::string pin = brandPin();
    YXRequest r;
    r[kQZMessageType] = kinds::kSignupRqt;
    r[kQZLoginId] = loginId;
    r[kQZClientId] = text(c_.configuration->getApplicationName()) + "-iOS";
    r[kQZSendOTP] = pin != kNoBrandPin;
    if (pin != kNoBrandPin) r[kQZBrandPin] = pin;
    r[kQZOSType] = osType();
    r[kQZAppName] = text(c_.configuration->getApplicationName());
    r[kQZAppKey] = text(c_.configuration->getApplicationKey());
    r[kQZPassword] = password;
    r[kQZPasswordHash] = platform::sha256Hex(loginId + password);
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    // The password is stored with the login id once the service accepts the signup.
    logRequest("Signup request", r);
    registerAndSend(std::move(r));
}

void ClientCore::resendActivationCode(const std::string& loginId, bool byVoiceCall,
                                      YXCompletionHandler handler) {
    // The hash proves the stored password: one the keyring did not give out
    // is not hashed as an empty one, which the service would refuse as a
    // wrong credential. The caller hears why and may ask again.
    const auto password = readablePassword("activation code resend");
    if (!password) {
        if (handler)
            deliverOnMain(std::move(handler), kYXResendActivationCodeNotification, {},
                          YXError{YXClientErrorDomain, -1,
                                  "The password could not be read from the keyring"});
        return;
    }
    YXRequest r;
    r[kQZMessageType] = kinds::kResendActivationCodeRqt;
    r[kQZLoginId] = loginId;
    r[kQZOTPFlag] = byVoiceCall;
    r[kQZAppName] = text(c_.configuration->getApplicationName());
    r[kQZAppKey] = text(c_.configuration->getApplicationKey());
    r[kQZPasswordHash] = platform::sha256Hex(loginId + *password);
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::activate(const std::string& loginId, const std::string& otp,
                          YXCompletionHandler handler) {
    const std::string pin = brandPin();
    YXRequest r;
    r[kQZMessageType] = kinds::kActivateRqt;
    r[kQZLoginId] = loginId;
    r[kQZClientId] = text(c_.configuration->getApplicationName()) + "-iOS";
    if (pin != kNoBrandPin) r[kQZBrandPin] = pin;
    r[kQZOSType] = osType();
    r[kQZOTP] = otp;
    r[kQZAppName] = text(c_.configuration->getApplicationName());
    r[kQZAppKey] = text(c_.configuration->getApplicationKey());
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::onSignupResponse(yx::dispatch::Answer response) {
    const auto request = requestAnswered(response, kinds::kSignupRsp);
    // A signup answer that answers no signup of ours changes nothing.
    if (!request) {
        YX_LOG("Error : Signup Request is not logged");
        return;
    }
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    if (rc == retcodes::k200Ok || rc == retcodes::k202Ok ||
        rc == retcodes::k204ResendActivationCode) {
        YXSettings::setPendingActivation(true);
        YXSettings::setVerificationCodeResendCount(0);
        YXSettings::setCallHistorySyncCompleted(false);
        YXSettings::setChatHistorySyncCompleted(false);
        {
            const YXRequest& sent = *request;
            const std::string loginId = text(getString(sent, kQZLoginId));
            // Another account: what the last one started ends before its
            // tables go; this request is answered already, so it is not among it.
            c_.life->loggedIn(loginId);
            // A wipe that fails stays owed: the login empties the store first.
            if (holdsAnotherAccount(loginId) && !wipeForAccount())
                YX_LOG("::VUDEVE:: the last account's rows stay until the next login");
            YXSettings::setLoginId(loginId);
            YXSettings::setSIPUsername(loginId);
            YXSettings::setPassword(getString(sent, kQZPassword));
            if (find(response, kQZPassword)) {
                YXSettings::setSIPUsername(loginId);
                YXSettings::setAutoSIPSignin(true);
            }
        }
    } else if (rc == retcodes::k803UserDeactivated) {
        postOnMain([this] { restartLink(); });
    }
    deliverOnMain(std::move(response.completion), kYXSignupResponseNotification, response,
                  Status());
}

void ClientCore::onResendActivationCodeResponse(yx::dispatch::Answer response) {
    yx::Completion done;
    if (requestAnswered(response, kinds::kResendActivationCodeRsp))
        done = std::move(response.completion);
    deliverOnMain(std::move(done), kYXResendActivationCodeNotification, response, Status());
}

void ClientCore::onActivationResponse(yx::dispatch::Answer response) {
    const auto request = requestAnswered(response, kinds::kActivateRsp);
    // An activation answer that answers no activation of ours changes nothing.
    if (!request) {
        YX_LOG("Error : Activation Request is not logged");
        return;
    }
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    if (rc == retcodes::k200Ok || rc == retcodes::k202Ok) {
        YXSettings::setPendingActivation(false);
        YXSettings::setPullGroupPending(true);
    }
    deliverOnMain(std::move(response.completion), kYXActivationResponseNotification, response,
                  Status());
}

// ---------------------------------------------------------------- the rest

void ClientCore::deleteAccount() {
    YXRequest r;
    r[kQZMessageType] = kinds::kDeactivateUserDeviceRqt;
    r[kQZLoginId] = text(YXSettings::getLoginId());
    // No answer is awaited.
    const std::uint64_t id = c_.registry->generateUnregisteredTransactID();
    r[kQZTransactionId] = id;
    r[kQZBrandPin] = brandPin();
    sendUnregistered(std::move(r));
}

void ClientCore::deleteUserFromDevice(const std::string& deviceId, YXCompletionHandler handler) {
    // The device id is a push token whenever one is stored: never in the log.
    YX_LOG("::VUDEVE:: Device ID to be deleted from the Device is %s",
           deviceId.empty() ? "" : "<redacted>");
    YXRequest r;
    r[kQZMessageType] = kinds::kDeleteDeviceRqt;
    r[kQZDeviceID] = deviceId;
    if (handler) r[kQZCompletionHandler] = std::move(handler);
    registerAndSend(std::move(r));
}

void ClientCore::onDeleteUserFromDeviceResponse(yx::dispatch::Answer response) {
    yx::Completion done;
    if (requestAnswered(response, kinds::kDeleteDeviceRsp)) done = std::move(response.completion);
    const std::int32_t rc = getInt32(response, kQZReturnCode).value_or(0);
    Status error;
    if (rc == retcodes::k200Ok) {
        YX_LOG("::VUDEVE:: Delete User From Device Response SUCCESS ::VUDEVE::");
    } else {
        YX_LOG("::VUDEVE:: Delete User From Device Response ERROR ::VUDEVE::");
        error = clientError(rc, "Delete User Failed");
    }
    // The dispatch forgot the request before the host, told on this thread, goes on.
    std::move(done)(dispatch::withoutRequest(response), error.errorOrNull());
}

void ClientCore::onLoginElseWhereNotificationRequest(yx::dispatch::Answer response) {
    platform::console("LoginElseWhereNotification post notification Req fired %s",
                      describe(response, isPrivateRequestKey).c_str());
    c_.center->post(kYXLoginElseWhereNotification, sender_, response);
    YXRequest ack;
    ack[kQZReturnCode] = std::int32_t{retcodes::k200Ok};
    acknowledge(QuietAck::of<kinds::kLoginElseWhereNotificationRsp>(std::move(ack)));
}

}  // namespace yx::client
