#pragma once
// How a part made before the client reads the client's state.

#include <YXClient.h>

#include <functional>

namespace yx {
// Answers None while there is no client.
using ClientStateSource = std::function<YXClientState()>;
}  // namespace yx
