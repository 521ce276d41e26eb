#pragma once
// The error domain of the SDK's client-level errors: the error's code is the
// service's return code. Kept apart from YXClient.h so that every layer that
// reports such errors (history sync, contacts, SMS) names the one constant.

inline constexpr char YXClientErrorDomain[] = "com.DornSDK.YXClientErrorDomain";
