#pragma once
// Small helpers that the ClientCore*.cpp files share; not for other code.

#include <YXClient.h>

#include <cstdint>
#include <optional>
#include <string>

namespace yx::client::detail {

// The brand PIN that means "this application has no brand".
inline constexpr char kNoBrandPin[] = "73615";

inline std::string text(const std::optional<std::string>& s) {
    return s.value_or(std::string());
}

[[nodiscard]] inline bool isActiveState(std::int32_t s) {
    return s == YXClientStateActive || s == YXClientStateActiveWithoutSIP ||
           s == YXClientStateActiveWithSIP;
}

// The immediate result of the operations that need a logged-in client.
[[nodiscard]] inline std::optional<YXReturnCode> refusalForState(std::int32_t s) {
    switch (s) {
        case YXClientStateActive:
        case YXClientStateActiveWithoutSIP:
        case YXClientStateActiveWithSIP:
            return std::nullopt;
        case YXClientStateReady:
        case YXClientStateConnecting:
        case YXClientStateDisconnecting:
            return YXReturnCodeClientNotReady;
        case YXClientStateInactive:
            return YXReturnCodeClientInactive;
        default:
            return YXReturnCodeClientNotInitialised;
    }
}

[[nodiscard]] inline YXError clientError(std::int64_t code, const char* description) {
    return YXError{YXClientErrorDomain, code, description};
}

}  // namespace yx::client::detail
