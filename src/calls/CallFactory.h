#pragma once
// How the SDK's own code and tests make a call over services they gathered (the
// session controller's incoming-call factory, the composition root). A host
// makes its calls with YXCall::init.

#include <YXCall.h>

#include <memory>

namespace yx {
struct CallServices;
}  // namespace yx

namespace yx::calls {

// A new idle call over `services`. Only constructs (safe inside the session
// controller's factory); the call listens to the audio session from its first
// start on.
std::shared_ptr<YXCall> createCall(const CallServices& services);

}  // namespace yx::calls
