#pragma once
// The account the SDK's end-to-end tests sign in with on the scripted service.

namespace yx::test {

inline constexpr char kUser[] = "15550001";
inline constexpr char kPassword[] = "Correct-Horse-7";

}  // namespace yx::test
