#pragma once
// The error domain of the SDK's client-level errors: the error's code is the
// service's return code. Kept apart from YXClient.h so that every layer that
// reports such errors (history sync, contacts, SMS) names the one constant.

#include <cstdint>

inline constexpr char YXClientErrorDomain[] = "com.DornSDK.YXClientErrorDomain";

// The domain of the error a completion handler gets when its request ended
// without an answer for a reason on this side: the login that made it ended,
// the host cancelled it, or the SDK dropped it uncalled.
inline constexpr char YXRequestEndedErrorDomain[] = "com.DornSDK.YXRequestEndedErrorDomain";
enum YXRequestEndedCode : std::int32_t {
    // The user logged out before the answer came.
    YXRequestEndedLoggedOut = 1,
    // Another account logged in on this installation before the answer came.
    YXRequestEndedAccountSwitched = 2,
    // The host cancelled the operation.
    YXRequestEndedCancelled = 3,
    // The SDK let go of the operation without an answer (an object released
    // with work outstanding).
    YXRequestEndedDropped = 4,
    // A newer login, or a logout, replaced the login (or logout) before its answer came.
    YXRequestEndedSuperseded = 5,
    // No answer can be had any more, and the request may have taken effect
    // at the service (a password change whose answer never came).
    YXRequestEndedOutcomeUnknown = 6,
};

// The service's return codes, as an answer carries them under kQZReturnCode and
// as the code of an error in YXClientErrorDomain. Success is
// YXServiceReturnCode200Ok (1); not to be confused with YXReturnCode (YXClient.h),
// the immediate result of an operation, where 0 is success. Each name follows
// the service's own (E_200_OK, E_401_UNAUTHORIZED, ...); the values are the
// service's and never change.
enum YXServiceReturnCode : std::int32_t {
    YXServiceReturnCodeUnknownReturnCode = 0,
    YXServiceReturnCode200Ok = 1,
    YXServiceReturnCode202Ok = 2,
    YXServiceReturnCode401Unauthorized = 3,
    YXServiceReturnCode409NotAllowed = 4,
    YXServiceReturnCode500InternalErr = 5,
    YXServiceReturnCode204ResendActivationCode = 6,
    YXServiceReturnCode403Forbidden = 7,
    YXServiceReturnCode701InactiveOpcode = 8,
    YXServiceReturnCode702WrongOpcode = 9,
    YXServiceReturnCode703LimitExceeded = 10,
    YXServiceReturnCode499UserAlreadyAttached = 11,
    YXServiceReturnCode800InvalidAppId = 12,
    YXServiceReturnCode801WrongAppCredentials = 13,
    YXServiceReturnCode802AppAlreadyCreated = 14,
    YXServiceReturnCode803UserDeactivated = 15,
    YXServiceReturnCode309AnsweredElseWhere = 16,
    YXServiceReturnCode310PreviousCallInProgress = 17,
    YXServiceReturnCode100020InsufficientBalance = 18,
    YXServiceReturnCode100021OtpExpired = 19,
    YXServiceReturnCode100022WrongOtp = 20,
    YXServiceReturnCode100023InvalidRequiredField = 21,
    YXServiceReturnCode100024NewOtpGenerated = 22,
    YXServiceReturnCode100025SendSmsFailed = 23,
    YXServiceReturnCode100026MdbConnFail = 24,
    YXServiceReturnCode100027MdbGetCreditFail = 25,
    YXServiceReturnCode100028CdbGetAppUserCntFail = 26,
    YXServiceReturnCode100029GetProCostApiFail = 27,
    YXServiceReturnCode100030DeductCreditApiFail = 28,
    YXServiceReturnCode100031MdbUpdateCreditFail = 29,
    YXServiceReturnCode100032HistoryDisabled = 30,
    YXServiceReturnCode402NoCredit = 31,
    YXServiceReturnCode100033MdbInsertFail = 32,
};
