#pragma once
// What the composition root built besides the client, for the SDK's own tests
// and tools until the host gets public accessors for them.

#include <memory>

class YXContactStore;

namespace yx::sdk {

// The contact store the shared client was built with; null before
// YXClient::sharedInstance() has built the SDK.
std::shared_ptr<YXContactStore> sharedContactStore();

}  // namespace yx::sdk
